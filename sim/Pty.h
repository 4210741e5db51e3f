#pragma once
// A raw pseudo-terminal pair for the simulated line.
//
// The master is the unit's end (non-blocking). The unit also keeps a slave
// descriptor of its own open, so that the PC side closing its end never
// leaves the master reporting a hang-up in a loop.

#include <string>

namespace qzsim {

struct Pty {
    int master = -1;
    int keepSlave = -1;
    // After unplug(): the old slave, kept so that the old terminal's number
    // stays taken (see unplug()); released by the next open() or close().
    int reserved = -1;
    std::string path; // /dev/pts/N

    // Creates the pair, raw, 9600 8N1, no flow control. False and `error` on failure.
    bool open(std::string& error);
    void close();
    // Pulls the cable: closes the master, so the PC side's descriptors fail
    // and the path disappears, but keeps the old number taken until the next
    // open(). Otherwise the kernel hands the number to the next terminal made
    // on the machine, and a PC side that reopens the same path (as a link
    // repair does) would reach another program's line.
    void unplug();
    bool isOpen() const { return master >= 0; }
};

} // namespace qzsim
