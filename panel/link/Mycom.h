#pragma once
// The serial port of the panel. Names resolve through resolvePortPath()
// (Paths.h): "COM<n>" via the ports folder, "/..." as a path. The line is
// opened exclusively, raw, 8N1, no flow control, DTR and RTS on, at the
// configured rate (standard rates only; another rate fails the open).
//
// Read timing: a read of k bytes waits at most k ms + read time-out in total
// and gives up after 10 ms of silence between two bytes. A write of k bytes
// may take at most k ms + 100 ms. Before each read and write the line is
// tested for liveness, so a port whose other end vanished fails at once.

#include "Mydevice.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qz {

// An operating-system port handle (a file descriptor here). 0 means none and
// kInvalidPortHandle (all bits set) is invalid; anything else counts as open.
using PortHandle = std::intptr_t;
inline constexpr PortHandle kInvalidPortHandle = -1;

class MyCOM : public TMyDevice {
public:
    explicit MyCOM(const std::string& name = {});
    ~MyCOM() override;

    bool IsOpen() const override;
    void SetOpen(bool open) override;
    // Stores the rate; an open port is closed and reopened so it applies at once.
    void SetBaudRate(int rate) override;
    // Stores the time-out; an open port uses it from the next read on.
    void SetReadTimeout(int ms) override;
    bool GetCts() override;
    int Write(const std::uint8_t* buffer, int count) override;
    int Read(std::uint8_t* buffer, int count) override;
    void SendBreak() override;
    int InputQueueCount() override;
    bool PurgeAll() override;
    bool PurgeInput() override;

    // Adopts an open handle that someone else owns: ClosePort and destruction
    // leave it open.
    virtual void AttachHandle(PortHandle handle);
    virtual PortHandle GetHandle() const;

    // Opens the port numbered n (through the ports folder). True on success;
    // on failure status is -1 and the port is closed.
    bool OpenPortNumber(int n);
    // Opens a device node by path; same contract as OpenPortNumber.
    bool OpenPath(const std::string& path);
    void ClosePort();

    // The path the last open tried, for error messages.
    const std::string& GetLastPath() const { return lastPath_; }

private:
    PortHandle handle_ = 0;
    bool ownsHandle_ = true;
    std::string lastPath_;
};

} // namespace qz
