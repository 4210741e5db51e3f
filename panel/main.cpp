// Program entry of the control panel.
#include "DriverServer.h"
#include "Maindromifoc.h"
#include "SingleInstance.h"
#include "Translator.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <exception>

int main(int argc, char** argv)
{
    try {
        QApplication app(argc, argv);
        // The driver server registers here and, in a register or unregister
        // start, ends the process before any window exists.
        qz::ascom::DriverServer server(QApplication::arguments());
        if (server.finished())
            return server.exitCode();
        QApplication::setApplicationName(qz::ApplicationTitle);
        QApplication::setApplicationDisplayName(qz::ApplicationTitle);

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
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, qz::ApplicationTitle, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, qz::ApplicationTitle, QString());
    }
    return 0;
}
