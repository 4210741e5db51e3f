// Program entry of the control panel: the unit's owner first, then the
// window and the driver server side by side, both attached to it.
#include "Application.h"
#include "Dialogs.h"
#include "DriverServer.h"
#include "HistoryPanel.h"
#include "Maindromifoc.h"
#include "MessageLog.h"
#include "PanelApplication.h"
#include "PanelSettings.h"
#include "SingleInstance.h"
#include "Unit.h"
#include "UnitHost.h"

#include <QTimer>

int main(int argc, char** argv)
{
    qz::installMessageLog();
    qz::core::PanelApplication app(argc, argv);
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

        qz::device::Unit unit;
        qz::device::LineLock& line = unit.line();
        app.setLine(&line);
        qz::setModalHooks([&line] { return line.releaseAll(); }, [&line](int depth) { line.reacquire(depth); });

        qz::core::TDromiFoc::Options options;
        options.arguments = QApplication::arguments();
        options.unit = &unit;
        qz::core::TDromiFoc window(std::move(options));
        if (!window.startupError().isEmpty())
            return 1;

        // The server's view is the window: its call log page, its status bar
        // and its connection settings.
        server.attach(unit);
        server.watchWindow(&window);
        qz::ascom::UnitHost* host = server.host();
        QObject::connect(host, &qz::ascom::UnitHost::logLine, &window, &qz::core::TDromiFoc::AppendClientLog);
        QObject::connect(host, &qz::ascom::UnitHost::clientNotice, &window, &qz::core::TDromiFoc::ShowClientNotice);
        QObject::connect(host, &qz::ascom::UnitHost::axisSettingsChanged, &window,
                         &qz::core::TDromiFoc::RefreshAxisSettings);
        QObject::connect(
            host, &qz::ascom::UnitHost::settingsRequested, &window,
            [&window](bool hideMain, int mode) { window.ShowConnectionSettings(hideMain, mode); }, Qt::QueuedConnection);
        // Temperature compensation runs in this long-lived owner with the
        // operator's settings; the host passes its moves and pauses to the
        // client log, and records clients' focused positions beside the
        // operator's saved ones.
        host->setHistoryFile(qz::core::HistoryPanel::DefaultPath());
        QObject::connect(host, &qz::ascom::UnitHost::savedPositionsChanged, &window,
                         [&window] { window.history().LoadHistory(); });
        if (const QString file = qz::settings::SettingsFilePath(); !file.isEmpty()) {
            const QString error = unit.useTempCompFile(file);
            if (!error.isEmpty())
                window.AppendClientLog(QStringLiteral("Temperature compensation is off: %1").arg(error));
        }
        server.start();
        window.show();
        // Used by the package check: start fully, then leave at once (exit, not
        // quit: quit would ask the closing questions).
        if (QApplication::arguments().contains(QStringLiteral("--quit-after-start")))
            QTimer::singleShot(0, &app, [] { QApplication::exit(0); });
        const int code = QApplication::exec();
        server.detach();
        unit.stopPolling();
        app.setLine(nullptr);
        qz::setModalHooks(nullptr, nullptr);
        return code;
    });
}
