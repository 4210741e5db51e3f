// qzsim: the simulated QZ unit as a program, for trying the panel without
// hardware and for driving the protocol by hand from another terminal.

#include "BusLineHandler.h"
#include "CommandLine.h"
#include "Simulator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    qzsim::CommandLine cl = qzsim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.help) {
        std::cout << qzsim::usage();
        return 0;
    }
    if (!cl.error.empty()) {
        std::cerr << "qzsim: " << cl.error << " (qzsim --help lists the options)\n";
        return 2;
    }
    if (cl.verbose)
        cl.options.trace = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    // The signals are taken with sigtimedwait on this thread; block them
    // before the serving thread starts so that it inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    qzsim::Unit unit(cl.options);
    // Firmware updates: the driver's boot loader and, in transparent mode, the display's.
    unit.setBootLoader(qzsim::bus::makeDriverBootLoader());
    unit.setDisplayBootLoader(qzsim::bus::makeDisplayBootLoader(true));
    if (!unit.start()) {
        std::cerr << "qzsim: " << unit.lastError() << "\n";
        return 1;
    }

    fs::path link;
    if (!cl.registerName.empty()) {
        std::error_code ec;
        fs::path folder = qzsim::portsFolder();
        fs::create_directories(folder, ec);
        link = folder / cl.registerName;
        fs::remove(link, ec); // a link left by an earlier run
        fs::create_symlink(unit.portPath(), link, ec);
        if (ec) {
            std::cerr << "qzsim: cannot create " << link << ": " << ec.message() << "\n";
            unit.stop();
            return 1;
        }
    }

    std::cout << unit.portPath() << std::endl;
    if (!link.empty())
        std::cerr << "qzsim: " << link.string() << " -> " << unit.portPath() << "\n";

    // SIGUSR1 plugs the hand display in or out, SIGUSR2 cycles the power;
    // anything else in the set ends the program.
    bool display = cl.options.displayPresent;
    bool unplugged = false;
    auto unplugAt = std::chrono::steady_clock::now() + cl.unplugAfter;
    for (;;) {
        int sig = 0;
        if (cl.unplugAfter.count() > 0 && !unplugged) {
            auto left =
                std::max(std::chrono::steady_clock::duration::zero(), unplugAt - std::chrono::steady_clock::now());
            auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
            timespec wait{static_cast<time_t>(s.count()),
                          static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - s).count())};
            sig = sigtimedwait(&signals, nullptr, &wait);
            if (sig < 0) {
                if (errno == EAGAIN) {
                    unit.unplug();
                    unplugged = true;
                    std::cerr << "qzsim: unplugged\n";
                }
                continue;
            }
        } else if (sigwait(&signals, &sig) != 0) {
            continue;
        }
        if (sig == SIGUSR1) {
            display = !display;
            unit.setDisplayPresent(display);
            std::cerr << "qzsim: hand display " << (display ? "plugged in" : "unplugged") << "\n";
        } else if (sig == SIGUSR2) {
            unit.powerCycle();
            std::cerr << "qzsim: power cycled\n";
        } else {
            break;
        }
    }

    unit.stop();
    if (!link.empty()) {
        std::error_code ec;
        fs::remove(link, ec);
    }
    return 0;
}
