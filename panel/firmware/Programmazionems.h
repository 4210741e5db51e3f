#pragma once
// MSComm: the panel's side of the bus library QZBUS for one firmware update.
// It loads the library at run time (by file name: the program folder first,
// then the system's library search), resolves the two factory exports,
// creates one protocol object and drives it only through the operation table
// of include/bus/QzBus.h. It finds the boot loader on the bus, checks its
// kind and programs a firmware file while the wait window shows progress.
//
// The library opens the serial port by name; the caller must have closed its
// own port before Run and reopens it afterwards. The library module stays
// loaded once loaded (objects are destroyed through its export only).
//
// Window thread only. During programming the wait window repaints and
// pending window events run from inside the progress callback; the caller
// keeps the rest of the panel from taking input (RunFirmwareUpdate disables
// the main window).

#include "bus/QzBus.h"

#include <QString>

#include <cstdint>

class QWidget;

namespace qz {
class TFormWait;
}

namespace qz::firmware {

// File name of the bus library.
inline constexpr const char* kBusLibraryName = "libQZBUS.so";
// identity kind that a boot loader reports.
inline constexpr std::uint8_t kBootLoaderKind = 250;

class MSComm {
public:
    // wait: the progress window (not owned; may be null in tests without one).
    explicit MSComm(TFormWait* wait);
    ~MSComm();
    MSComm(const MSComm&) = delete;
    MSComm& operator=(const MSComm&) = delete;

    // Line settings of the update.
    QString portName;
    std::int32_t baudRate = 9600;
    bool scanAll = false;
    std::uint32_t slaveAddress = 0;
    QString firmwareFile;
    std::uint8_t expectedBootLoader = kBootLoaderKind;
    // Library file name; a bare name is looked for in the program folder, then
    // by the system's search. Tests name a missing or a broken library here.
    QString libraryName = QString::fromLatin1(kBusLibraryName);

    // Loads the library and creates the bus object.
    bool Bind();
    // Configures the object and finds the slave, falling back to the echoing
    // programming line settings.
    bool OpenBus();
    // Programs firmwareFile into the current slave; true for result 0.
    bool Program();
    // The whole sequence with the wait window; "" on success, else one of
    // "Programming initialization error", "Connection error. Device not found!",
    // "Invalid bootloader!", "Programming error".
    QString Run();

    // The ProgressCallback that Program registers (context: the MSComm).
    static bool ProgressStep(void* context, std::int32_t phase, std::int32_t amount);

    // The last ProgramStream result (-1 before any), for diagnostics.
    std::int32_t lastProgramResult() const { return programResult_; }
    TVyxMSBus* busObject() const { return bus_; }

private:
    bool FindSlave();
    void setProgress(int position);

    TFormWait* wait_;
    void* module_ = nullptr;
    BusCreateFn create_ = nullptr;
    BusDestroyFn destroy_ = nullptr;
    TVyxMSBus* bus_ = nullptr;
    std::int32_t programResult_ = -1;
};

// The update window and hooks RunFirmwareUpdate needs from its caller.
struct FirmwareRunContext {
    QWidget* mainWindow = nullptr; // disabled while programming
    TFormWait* wait = nullptr;
    QString portName; // the panel's port, as its port object names it
    QString libraryName = QString::fromLatin1(kBusLibraryName);
};

// Programs file through a new MSComm at 9600 baud, address 0, with the main
// window disabled; "" on success, else Run's text or "Unexpected ERROR!".
QString RunFirmwareUpdate(const FirmwareRunContext& context, const QString& file, std::uint8_t expectedBootLoader);

} // namespace qz::firmware
