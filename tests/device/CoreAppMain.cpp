// main() for tests of the device layer: a QCoreApplication only, so nothing
// here can lean on a window or a widget (see CMakeLists.txt for the one
// exception while the configuration document still needs a GUI object).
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
