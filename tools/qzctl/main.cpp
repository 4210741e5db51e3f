// qzctl: the unit from the command line, on the same device layer as the panel.
#include "Cli.h"
#include "Ctl.h"

#ifdef QZ_CONFIG_NEEDS_GUI
#include <QGuiApplication>
using App = QGuiApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

#include <cstdio>

namespace {
// Errors are qzctl's own one-line texts; Qt's diagnostics would break that.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

int main(int argc, char** argv)
{
#ifdef QZ_CONFIG_NEEDS_GUI
    // The configuration document still makes its file actions when created;
    // they need a GUI object, never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    qInstallMessageHandler(quiet);
    App app(argc, argv);
    QStringList arguments = App::arguments();
    arguments.removeFirst();

    const qzctl::Parsed p = qzctl::parse(arguments);
    if (p.help) {
        std::fputs(p.help->toUtf8().constData(), stdout);
        return qzctl::ExitOk;
    }
    if (!p.error.isEmpty()) {
        std::fprintf(stderr, "qzctl: %s\n", p.error.simplified().toUtf8().constData());
        return qzctl::ExitUsage;
    }
    qzctl::installInterruptHandler();
    qzctl::Ctl ctl(p.invocation);
    return ctl.run();
}
