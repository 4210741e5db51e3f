// Program entry of the control panel.
#include "Application.h"
#include "Maindromifoc.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qz::SetUpApplication();
    // The box for an escaped exception needs the application object: it is
    // shown inside its lifetime, and the program then ends with 1.
    return qz::RunGuarded([] {
        // The driver server registers here and, in a register or unregister
        // start, ends the process before any window exists.
        qz::core::TDromiFoc::Options options;
        options.arguments = QApplication::arguments();
        qz::core::TDromiFoc window(std::move(options));
        if (!window.startupError().isEmpty())
            return 1;
        window.show();
        return QApplication::exec();
    });
}
