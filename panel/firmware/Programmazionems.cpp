/*
 * Runs one firmware update over the bus library: MSComm loads the library with dlopen, takes its
 * create and destroy exports, makes one bus object and drives it. Run goes Bind, OpenBus, a
 * boot-loader kind check, then Program, and the first failure sets the one error text returned
 * while the wait window shows the steps. RunFirmwareUpdate builds an MSComm for the panel's port,
 * disables the main window around Run and turns any exception into "Unexpected ERROR!".
 * ProgressStep is the library's callback and pumps window events while programming holds the
 * thread.
 */
#include "Programmazionems.h"

#include "ProgramFolder.h"
#include "Waitform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QWidget>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qz::firmware {

namespace {

// The firmware file as the library reads it: from its first byte, whole.
class FileStream final : public BusReadStream {
public:
    // Holds a reference only: the QFile must outlive the stream, which Program ensures by
    // declaring the file before the stream.
    explicit FileStream(QFile& file) : file_(file) {}
    bool rewindToStart() override { return file_.seek(0); }
    std::int32_t readSome(std::uint8_t* buffer, std::int32_t count) override
    {
        // A read error gives -1; at the end of the file read returns 0.
        const qint64 got = file_.read(reinterpret_cast<char*>(buffer), count);
        return got < 0 ? -1 : static_cast<std::int32_t>(got);
    }

private:
    QFile& file_;
};

// A name with a slash is used as a path as it stands; a bare name is tried beside the program
// first, then through the system's search. RTLD_NOW resolves every symbol at load, so a library
// missing one fails here and not in the middle of programming.
void* loadLibrary(const QString& name)
{
    const int flags = RTLD_NOW | RTLD_LOCAL;
    if (name.contains(QLatin1Char('/')))
        return dlopen(QFile::encodeName(name).constData(), flags);
    const QString beside = programFile(name);
    if (QFileInfo(beside).isFile())
        if (void* m = dlopen(QFile::encodeName(beside).constData(), flags))
            return m;
    return dlopen(QFile::encodeName(name).constData(), flags);
}

} // namespace

MSComm::MSComm(TFormWait* wait) : wait_(wait) {}

MSComm::~MSComm()
{
    // The bus is disconnected before the object is freed, and the object is freed only through the
    // library's own destroy export.
    if (bus_)
        bus_->BusDisconnect();
    if (bus_ && destroy_)
        destroy_(bus_);
    // The module stays loaded: the loader counts the references, and an
    // unload while the library still holds anything would cost more than it saves.
}

bool MSComm::Bind()
{
    if (!module_)
        module_ = loadLibrary(libraryName);
    if (!module_)
        return false;
    create_ = reinterpret_cast<BusCreateFn>(dlsym(module_, kBusCreateExport));
    destroy_ = reinterpret_cast<BusDestroyFn>(dlsym(module_, kBusDestroyExport));
    // An object that could not be destroyed through its own library is never made.
    if (!create_ || !destroy_)
        return false;
    bus_ = create_();
    if (!bus_)
        return false;
    // Defaults for a fresh object; OpenBus later sets the port, the real baud rate and the address
    // range.
    bus_->SetBaudRate(9600);
    bus_->SetLastAddress(0);
    bus_->SetIntervalTimeout(500);
    bus_->SetReadTimeout(3000);
    bus_->SetScanTimeout(100);
    bus_->SetListenTime(200);
    return true;
}

// With scanAll the first slave index is selected, otherwise the configured address; success needs
// both a completed identification and at least one slave counted.
bool MSComm::FindSlave()
{
    if (!bus_->BusConnect())
        return false;
    if (scanAll)
        bus_->SelectSlaveIndex(0);
    else
        bus_->SelectSlaveAddress(static_cast<std::int32_t>(slaveAddress));
    return bus_->IdentifySlave() && bus_->GetSlaveCount() != 0;
}

bool MSComm::OpenBus()
{
    if (!bus_ && !Bind())
        return false;
    bool found = false;
    // An exception from the library during the plain-mode search counts as not found, so the
    // programming-mode fallback below still runs.
    try {
        bus_->SetPortName(portName.toLocal8Bit().constData());
        bus_->SetBaudRate(static_cast<std::uint32_t>(baudRate));
        bus_->SetProgMode(false);
        if (scanAll) {
            bus_->SetFirstAddress(0);
            bus_->SetLastAddress(128);
        } else {
            // Last first: neither call may be refused by the first-not-above-last rule.
            bus_->SetLastAddress(slaveAddress);
            bus_->SetFirstAddress(slaveAddress);
        }
        found = FindSlave();
        if (!found)
            bus_->BusDisconnect();
    } catch (...) {
        found = false;
    }
    // Set before the fallback so the programming-mode search runs at the same baud rate as the
    // plain one.
    bus_->SetProgBaudRate(static_cast<std::uint32_t>(baudRate));
    if (found)
        return true;
    // A boot loader may answer only in the programming line settings, on a
    // line that echoes.
    bus_->SetProgMode(true);
    bus_->SetProgEcho(true);
    if (FindSlave())
        return true;
    // If the first programming-mode search fails, a second one is made with the same settings.
    bus_->SetProgEcho(true);
    return FindSlave();
}

void MSComm::setProgress(int position)
{
    if (wait_)
        wait_->setPosition(position);
}

bool MSComm::Program()
{
    const bool exists = QFileInfo(firmwareFile).isFile();
    if (wait_) {
        // The bar starts at 0 to 0 and, once the file opens, spans its size in bytes, capped at
        // the int maximum; a 70000-byte file gives 0 to 70000, which ProgressStep amounts advance.
        wait_->setRange(0, 0);
        wait_->setPosition(0);
        wait_->show();
    }
    bool failed = !exists;
    QFile file(firmwareFile);
    if (exists) {
        if (!file.open(QIODevice::ReadOnly))
            failed = true;
        else if (wait_) // the bar counts characters of the file
            wait_->setRange(0, static_cast<int>(std::min<qint64>(file.size(), std::numeric_limits<int>::max())));
    }
    if (wait_)
        wait_->setInfo(QStringLiteral("Programming..."));
    bus_->SetProgressCallback(&MSComm::ProgressStep, this);
    bool ok = false;
    if (!failed) {
        FileStream stream(file);
        // Result kept for lastProgramResult; only 0 counts as success.
        programResult_ = bus_->ProgramStream(&stream, true, nullptr, nullptr);
        ok = programResult_ == 0;
    }
    if (wait_) {
        wait_->hide();
        if (ok)
            wait_->setPosition(wait_->MyProgressBar()->maximum());
    }
    return ok;
}

bool MSComm::ProgressStep(void* context, std::int32_t phase, std::int32_t amount)
{
    auto* self = static_cast<MSComm*>(context);
    if (self && self->wait_) {
        QProgressBar* bar = self->wait_->MyProgressBar();
        // Phase 0 resets the bar to 0; any other phase adds amount to the bar's present value.
        self->wait_->setPosition(phase == 0 ? 0 : bar->value() + amount);
    }
    // Keeps the window alive while the library holds the thread: the wait
    // window repaints, the disabled main window refuses input.
    QCoreApplication::processEvents();
    return true;
}

QString MSComm::Run()
{
    QString error;
    if (wait_) {
        // Range 0 to 2 covers the two preparation steps; setProgress still advances after a
        // failure, and each later step runs only while no error is set.
        wait_->setRange(0, 2);
        wait_->setPosition(0);
        wait_->setInfo(QStringLiteral("Preparing..."));
        wait_->show();
        wait_->repaint();
    }
    if (!Bind())
        error = QStringLiteral("Programming initialization error");
    setProgress(1);
    if (error.isEmpty() && !OpenBus())
        error = QStringLiteral("Connection error. Device not found!");
    setProgress(2);
    if (error.isEmpty()) {
        const BusSlave* slave = bus_->GetSlave();
        if (!slave)
            error = QStringLiteral("Connection error. Device not found!");
        else if (slave->identity.kind != expectedBootLoader)
            error = QStringLiteral("Invalid bootloader!");
    }
    if (error.isEmpty() && !Program())
        error = QStringLiteral("Programming error");
    if (wait_)
        wait_->hide();
    return error;
}

QString RunFirmwareUpdate(const FirmwareRunContext& context, const QString& file, std::uint8_t expectedBootLoader)
{
    QString error;
    {
        MSComm programmer(context.wait);
        programmer.portName = context.portName;
        programmer.baudRate = 9600;
        programmer.scanAll = false;
        programmer.slaveAddress = 0;
        programmer.expectedBootLoader = expectedBootLoader;
        programmer.firmwareFile = file;
        programmer.libraryName = context.libraryName;
        if (context.mainWindow)
            context.mainWindow->setEnabled(false);
        try {
            error = programmer.Run();
        } catch (...) {
            error = QStringLiteral("Unexpected ERROR!");
        }
        // Reached after an exception too, because the catch above swallows everything.
        if (context.mainWindow)
            context.mainWindow->setEnabled(true);
    }
    if (context.wait)
        context.wait->hide();
    return error;
}

} // namespace qz::firmware
