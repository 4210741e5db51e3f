// qzctl: the unit from the command line, on the same device layer as the panel.
#include "Cli.h"
#include "Ctl.h"

#include <QApplication>
#include <QCoreApplication>

#include <memory>

#include <cstdio>

namespace {
// Errors are qzctl's own one-line texts; Qt's diagnostics would break that.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quiet);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const qzctl::Parsed p = qzctl::parse(arguments);
    const bool firmware = p.error.isEmpty() && !p.help && p.invocation.command == QLatin1String("firmware");
    // The firmware procedures keep their progress in a wait window that is
    // never shown: widgets without a screen. Everything else needs Qt Core only.
    std::unique_ptr<QCoreApplication> app;
    if (firmware) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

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
