// Compiled into every test program: the environment the tests rely on, set
// before main() so that it holds however the program is started (by CTest, by
// hand, or while CTest lists the tests).
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR, 0);
    }
};

const TestEnvironment environment;

} // namespace
