// Program entry of the control panel.
#include "Application.h"
#include "DriverServer.h"
#include "Maindromifoc.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qz::SetUpApplication();
    // The box for an escaped exception needs the application object: it is
    // shown inside its lifetime, and the program then ends with 1.
    return qz::RunGuarded([&app] {
        // The driver server registers here and, in a register or unregister
        // start, ends the process before any window exists.
        qz::ascom::DriverServer server(QApplication::arguments());
        if (server.finished())
            return server.exitCode();
        const auto instance = qz::core::claimSingleInstance();
        if (!instance)
            return 1;
        qz::core::TDromiFoc::Options options;
        options.arguments = QApplication::arguments();
        qz::core::TDromiFoc window(std::move(options));
        if (!window.startupError().isEmpty())
            return 1;
        server.attach(window);
        window.show();
        // Used by the package check: start fully, then leave at once (exit, not
        // quit: quit would ask the closing questions).
        if (QApplication::arguments().contains(QStringLiteral("--quit-after-start")))
            QTimer::singleShot(0, &app, [] { QApplication::exit(0); });
        return QApplication::exec();
    });
}
