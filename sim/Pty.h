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
    std::string path; // /dev/pts/N

    // Creates the pair, raw, 9600 8N1, no flow control. False and `error` on failure.
    bool open(std::string& error);
    void close();
    bool isOpen() const { return master >= 0; }
};

} // namespace qzsim
