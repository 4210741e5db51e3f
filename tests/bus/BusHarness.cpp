/*
 * Loads the bus library once per process and calls every operation through the object's function
 * table by slot number. The fixtures give each test a ports folder named in the environment, a
 * simulated line linked as COM1, and a scan over a small address range with short timeouts.
 * firmwareText joins a fixed header and the given lines into firmware text.
 */
#include "BusHarness.h"

#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <stdexcept>

namespace qzbustest {

Library& Library::get()
{
    // The function-local static is initialised on first use. If dlopen fails the initialiser
    // throws, so the static stays unset and the next get() tries again. A missing export leaves
    // its pointer null, and the contract test checks all three.
    static Library lib = [] {
        Library l;
        const char* dir = std::getenv("QZ_PROGRAM_DIR");
        // A non-empty QZ_PROGRAM_DIR in the environment overrides the folder fixed at build time.
        const std::string path = std::string(dir && *dir ? dir : QZ_PROGRAM_DIR) + "/libQZBUS.so";
        l.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!l.handle)
            throw std::runtime_error("cannot load " + path);
        l.create = reinterpret_cast<BusCreateFn>(::dlsym(l.handle, kBusCreateExport));
        l.destroy = reinterpret_cast<BusDestroyFn>(::dlsym(l.handle, kBusDestroyExport));
        l.version = reinterpret_cast<BusVersionFn>(::dlsym(l.handle, kBusVersionExport));
        return l;
    }();
    return lib;
}

Bus::Bus()
{
    obj_ = Library::get().create();
    if (!obj_)
        throw std::runtime_error("no bus object");
}

Bus::~Bus()
{
    Library::get().destroy(static_cast<TVyxMSBus*>(obj_));
}

void Bus::quick()
{
    call<bool>(SetReadTimeout, 300);
    call<bool>(SetIntervalTimeout, 50u);
    call<void>(SetScanTimeout, 100);
    call<void>(SetListenTime, 0u);
    call<void>(SetRestartDelay, 10u);
}

PortsFolder::PortsFolder()
{
    ::setenv("QZ_PORTS_DIR", temp_.str().c_str(), 1);
}

PortsFolder::~PortsFolder()
{
    ::unsetenv("QZ_PORTS_DIR");
}

void PortsFolder::link(const qzsim::bus::SimBusLine& line, int number)
{
    line.linkAs(temp_.str(), "COM" + std::to_string(number));
}

std::shared_ptr<qzsim::bus::SimBusSlave> Rig::addSlave(const qzsim::bus::SlaveConfig& c)
{
    auto s = std::make_shared<qzsim::bus::SimBusSlave>(c);
    line.addNode(s);
    return s;
}

bool Rig::connect(std::uint32_t first, std::uint32_t last)
{
    bus.quick();
    // SetFirstAddress ignores a first above the current last, so last is set before first. It is
    // set again afterwards in case the first attempt did not take effect under the old first.
    bus.call<void>(SetLastAddress, last);
    bus.call<void>(SetFirstAddress, first);
    bus.call<void>(SetLastAddress, last);
    return bus.call<bool>(BusConnect);
}

std::string firmwareText(const std::vector<std::string>& lines, bool lowerHeader)
{
    std::string header = ">454E435259505445445F4543555F46494C4520562E30322E3030";
    // Lowering changes only the letters of the fixed header, and every line, the last one
    // included, ends in CRLF.
    if (lowerHeader) {
        for (char& c : header)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string text = header + "\r\n";
    for (const auto& l : lines)
        text += l + "\r\n";
    return text;
}

} // namespace qzbustest
