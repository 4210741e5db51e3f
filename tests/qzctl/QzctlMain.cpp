// main() for the qzctl tests: a core application (the tests start qzctl
// with QProcess and read configuration files with the document).
#include <gtest/gtest.h>

#ifdef QZ_CONFIG_NEEDS_GUI
#include <QGuiApplication>
using App = QGuiApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

int main(int argc, char** argv)
{
#ifdef QZ_CONFIG_NEEDS_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    App app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
