// qzsim: the simulated QZ unit as a program, for trying the panel without
// hardware and for driving the protocol by hand from another terminal.

#include "BusLineHandler.h"
#include "CommandLine.h"
#include "Simulator.h"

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
        std::cerr << "qzsim: " << cl.error << "\n" << qzsim::usage();
        return 2;
    }
    if (cl.verbose)
        cl.options.trace = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    // The signals are taken with sigtimedwait on this thread; block them
    // before the serving thread starts so that it inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qzsim::Unit unit(cl.options);
    // Firmware updates: the driver's boot loader and, in transparent mode, the display's.
    unit.setBootLoader(qzsim::bus::makeDriverBootLoader());
    unit.setDisplayBootLoader(qzsim::bus::makeDisplayBootLoader());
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

    if (cl.unplugAfter.count() > 0) {
        timespec wait{static_cast<time_t>(cl.unplugAfter.count() / 1000),
                      static_cast<long>(cl.unplugAfter.count() % 1000) * 1'000'000L};
        if (sigtimedwait(&stopSignals, nullptr, &wait) < 0) {
            unit.unplug();
            std::cerr << "qzsim: unplugged\n";
            int sig = 0;
            sigwait(&stopSignals, &sig);
        }
    } else {
        int sig = 0;
        sigwait(&stopSignals, &sig);
    }

    unit.stop();
    if (!link.empty()) {
        std::error_code ec;
        fs::remove(link, ec);
    }
    return 0;
}
