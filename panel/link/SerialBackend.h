#pragma once
// The operating-system side of MyCOM. One implementation per OS, chosen by
// the build; nothing above this file knows what a handle is made of.
// All functions are safe to call with any handle value and never throw.

#include "Mycom.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace qz::serial {

// System calls made by transfers, purges, liveness tests and input queue
// queries so far, in all threads; for measurements only.
std::uint64_t systemCallCount();

// True for the rates the line driver accepts.
bool isSupportedBaud(int baud);

// Opens an existing device node for exclusive use (no other program may open
// it while we hold it). Returns 0 on failure, and then why names the cause in
// words for a log (missing, dangling link, directory, not a serial line, in
// use, no permission...).
// A refusal because the line is in use names the holder when it left its
// note: "is in use by qzserver (pid 812)".
PortHandle openExclusive(const std::string& path, std::string& why);

// The program that holds the line at path, "name (pid N)", or "" when no
// live program of ours holds it (or it is this process).
std::string portHolder(const std::string& path);

// Raw 8N1, no flow control, DTR and RTS on, given rate. False on failure.
bool configure(PortHandle h, int baud);

// Cheap liveness test of the line (its settings can still be read).
bool alive(PortHandle h);

// Writes count bytes, waiting at most total. Returns the bytes written (which
// may be fewer than count) or -1 on an OS error.
int write(PortHandle h, const std::uint8_t* buffer, int count, std::chrono::milliseconds total);

// Reads up to count bytes. Waits at most total overall; once a byte has
// arrived, stops when the line stays silent for longer than interval.
// waiting is what inputQueueCount() reported just before (0 when unknown);
// when it covers the whole request the bytes are taken without a wait.
// Returns the bytes read or -1 on an OS error or a vanished line.
int read(PortHandle h, std::uint8_t* buffer, int count, std::chrono::milliseconds total,
         std::chrono::milliseconds interval, int waiting);

bool setBreak(PortHandle h, bool on);
// Bytes received and not yet read, -1 on failure. A line whose other end has
// gone (hung up) fails this just as it fails alive(), at no greater cost, so
// a reader may take it as its liveness test.
int inputQueueCount(PortHandle h);
bool purge(PortHandle h, bool input, bool output);
// Clear-to-send; false where the line has no modem signals.
bool cts(PortHandle h);
// Releases exclusivity and closes.
void close(PortHandle h);

} // namespace qz::serial
