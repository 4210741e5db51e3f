#pragma once
// What /proc tells of a process that a bench measures: its CPU time and its
// resident memory.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace qz::bench {

// User and system CPU time of process pid in seconds; 0 when it is gone.
inline double cpuSeconds(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    for (size_t pos = close + 2; pos < all.size();) {
        const size_t next = all.find(' ', pos);
        fields.push_back(all.substr(pos, next - pos));
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    // utime and stime are fields 14 and 15 of the file, 12 and 13 after the name.
    if (fields.size() < 13)
        return 0;
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / sysconf(_SC_CLK_TCK);
}

// Resident memory in KiB of "self" or of a process number; -1 when unknown.
inline long residentKiB(const std::string& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

} // namespace qz::bench
