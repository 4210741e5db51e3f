/*
 * Overrides the C library's write and rename-family calls so that a save can be killed at a
 * counted step. armKill sets the target and resets the shared count; each counted call goes
 * through dueNow, and the matching one raises SIGKILL instead of proceeding. While disarmed,
 * dueNow returns without counting and every call goes straight to the real function.
 */
#include "KillSwitch.h"

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Zero means disarmed.
std::atomic<int> armedStep{0};
std::atomic<int> steps{0};
bool half = false;

template <typename F> F next(const char* name)
{
    // RTLD_NEXT finds the C library's definition that these overrides hide.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool regularFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

[[noreturn]] void die()
{
    ::kill(::getpid(), SIGKILL);
    for (;;)
        ::pause();
}

// True when this call is the step to die at.
bool dueNow()
{
    if (armedStep.load() == 0)
        return false;
    // Armed at 3, the third counted call makes the count 3 and returns true.
    return ++steps == armedStep.load();
}

} // namespace

namespace qzsoak {

void armKill(int step, bool halfWrite)
{
    half = halfWrite;
    steps = 0;
    // Set last, after the count is reset, so no counted call pairs the new step with the old
    // count.
    armedStep = step;
}

void disarmKill()
{
    armedStep = 0;
}

int killSteps()
{
    return steps.load();
}

} // namespace qzsoak

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count)
{
    using Fn = ssize_t (*)(int, const void*, size_t);
    static const Fn real = next<Fn>("write");
    // Only writes to regular files are counted, so pipe reports and the pty are not.
    if (armedStep.load() != 0 && regularFile(fd) && dueNow()) {
        // An odd count rounds down: 7 bytes writes 3 before dying.
        if (half && count > 1)
            real(fd, buffer, count / 2);
        die();
    }
    return real(fd, buffer, count);
}

int rename(const char* from, const char* to)
{
    using Fn = int (*)(const char*, const char*);
    static const Fn real = next<Fn>("rename");
    if (dueNow())
        die();
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    using Fn = int (*)(int, const char*, int, const char*);
    static const Fn real = next<Fn>("renameat");
    if (dueNow())
        die();
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    using Fn = int (*)(int, const char*, int, const char*, unsigned int);
    static const Fn real = next<Fn>("renameat2");
    if (dueNow())
        die();
    return real(fromDir, from, toDir, to, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    using Fn = int (*)(int, const char*, int, const char*, int);
    static const Fn real = next<Fn>("linkat");
    if (dueNow())
        die();
    return real(fromDir, from, toDir, to, flags);
}

} // extern "C"
