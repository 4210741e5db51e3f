// The child side of one episode: a simulated unit on a pty, the device
// session over it as the panel wires it, one operation with one fault, then
// the fault cleared and the session brought back.
//
// The fault is applied on this thread, before a counted step of the
// operation: every transaction attempt of the link (the frame layer purges
// the port once per attempt) and every line the bus library reports while it
// programs. The simulated unit's clock advances by a fixed step per
// transaction attempt, so motion, like the fault, follows the requests and
// not the machine's speed.
//
// It reports on a pipe, one line each: "phase <name> <bound ms>" when a
// phase starts (the parent's watchdog holds it to that bound) and at the end
// "result op=<0|1> hit=<0|1> back=<0|1> wrong=<0|1> ms=<operation ms> note=<text>".
// A save episode may end in SIGKILL instead, by design (KillSwitch.h).

#include "Plan.h"

#include "KillSwitch.h"

#include "BusLineHandler.h"
#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Mycom.h"
#include "Mycrypt.h"
#include "PanelSettings.h"
#include "PositionHistory.h"
#include "ProgramFolder.h"
#include "Session.h"
#include "Simulator.h"
#include "bus/QzBus.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <dlfcn.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qz::device::Axis;
using qz::device::Outcome;

namespace qzsoak {

namespace {

const QString Device = QStringLiteral("QZ");
const std::string Port = "COM3";

void report(int fd, const std::string& line)
{
    const std::string text = line + "\n";
    [[maybe_unused]] auto r = ::write(fd, text.data(), text.size());
}

// The bus library as the panel uses it: loaded by file name beside the
// program, each operation called by its slot in the table.
class BusLibrary {
public:
    BusLibrary()
    {
        const std::string path = (qz::programFolder() + "/libQZBUS.so").toStdString();
        handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) {
            create_ = reinterpret_cast<BusCreateFn>(::dlsym(handle_, kBusCreateExport));
            destroy_ = reinterpret_cast<BusDestroyFn>(::dlsym(handle_, kBusDestroyExport));
        }
    }
    bool ok() const { return create_ && destroy_; }
    BusCreateFn create_ = nullptr;
    BusDestroyFn destroy_ = nullptr;

private:
    void* handle_ = nullptr; // stays loaded, as in the panel
};

enum Slot : int {
    BusConnectSlot = 1,
    BusDisconnectSlot = 2,
    IdentifySlaveSlot = 5,
    SetPortNameSlot = 8,
    SetReadTimeoutSlot = 16,
    SetIntervalTimeoutSlot = 18,
    SetRetriesSlot = 24,
    SetListenTimeSlot = 28,
    SetLastAddressSlot = 32,
    SelectSlaveAddressSlot = 38,
    ProgramFileSlot = 54,
    SetRestartDelaySlot = 63,
    SetScanTimeoutSlot = 82,
};

// Line settings of the programming run; the watchdog bound is made from them.
constexpr int kBusReadTimeoutMs = 300;
constexpr int kBusIntervalMs = 50;
constexpr int kBusScanTimeoutMs = 100;
constexpr int kBusRetries = 3;
constexpr int kBusListenMs = 200;
constexpr int kBusRestartDelayMs = 10;
const std::vector<std::string> kFirmwareLines = {":0A1B2C3D", ":0C0D0E0F", ":10203040", ":50607080",
                                                 ":90A0B0C0", ":D0E0F001"};

template <typename R, typename... A> R call(TVyxMSBus* bus, int slot, A... args)
{
    void** table = *reinterpret_cast<void***>(bus);
    return reinterpret_cast<R (*)(void*, A...)>(table[slot])(bus, args...);
}

std::string firmwareText()
{
    std::string text = ">454E435259505445445F4543555F46494C4520562E30322E3030\r\n";
    for (const auto& l : kFirmwareLines)
        text += l + "\r\n";
    return text;
}

// The most one programming run may take: every bus transaction its attempts
// of a read time-out with the retry pause and the scan time-out, for the
// connect, identify, mode changes and every line, plus the listen time.
std::chrono::milliseconds firmwareBound()
{
    const int perTransaction = (kBusRetries + 1) * (kBusReadTimeoutMs + 100 + kBusScanTimeoutMs + kBusIntervalMs);
    const int transactions = 12 + static_cast<int>(kFirmwareLines.size());
    return std::chrono::milliseconds(perTransaction * transactions + kBusListenMs + kBusRestartDelayMs);
}

// The panel's serial port, with a hook before every transaction attempt.
class CountingPort : public qz::MyCOM {
public:
    explicit CountingPort(std::function<void()> onAttempt) : MyCOM(std::string()), onAttempt_(std::move(onAttempt)) {}
    bool PurgeInput() override
    {
        onAttempt_();
        return MyCOM::PurgeInput();
    }

private:
    std::function<void()> onAttempt_;
};

// Model time per transaction attempt: about what a short request and its
// reply take at 9600 baud.
constexpr auto kModelStep = 20ms;

class Episode {
public:
    Episode(const Plan& plan, const std::string& folder, int fd) : plan_(plan), folder_(folder), fd_(fd) {}
    int run();

private:
    bool setUp(std::string& why);
    void relink();
    std::chrono::milliseconds transactionBound() const;
    int cells(bool persistentOnly) const;
    std::chrono::milliseconds operationBound() const;
    bool runOperation(std::string& note);
    bool program(std::string& note);
    bool saveFile(std::string& note);
    bool waitForDriver(std::chrono::milliseconds limit);
    void step();
    static bool programmed(void* context, std::int32_t phase, std::int32_t amount);
    void applyFault();
    void endFault();
    void clearFaults();
    bool bringBack(std::string& note);
    bool savedMatchesUnit(std::string& note);

    Plan plan_;
    std::string folder_;
    int fd_;
    std::unique_ptr<qzsim::Unit> unit_;
    qz::CommObjClass comm_;
    qz::TConf conf_;
    std::unique_ptr<qz::device::Session> session_;
    qz::settings::PanelSettings settings_;
    BusLibrary bus_;

    std::atomic<long> modelSteps_{0};
    const std::chrono::steady_clock::time_point modelStart_ = std::chrono::steady_clock::now();
    bool operating_ = false;
    int steps_ = 0; // steps of the operation so far
    bool hit_ = false;
    bool ended_ = false;
    bool wrong_ = false;
};

void Episode::step()
{
    ++modelSteps_;
    if (!operating_)
        return;
    const int n = steps_++;
    if (n == plan_.at && plan_.op != Operation::Save) {
        hit_ = true;
        applyFault();
    } else if (hit_ && !ended_ && n == plan_.at + plan_.lasting) {
        ended_ = true;
        endFault();
    }
}

bool Episode::programmed(void* context, std::int32_t, std::int32_t)
{
    static_cast<Episode*>(context)->step();
    return true;
}

void Episode::relink()
{
    // A new link renamed over the old one: whoever opens the port meanwhile
    // finds either node, never none.
    const fs::path ports = fs::path(folder_) / "ports";
    const fs::path temp = ports / "COM3.new";
    std::error_code ec;
    fs::remove(temp, ec);
    fs::create_symlink(unit_->portPath(), temp, ec);
    fs::rename(temp, ports / Port, ec);
}

bool Episode::setUp(std::string& why)
{
    qzsim::Options o;
    o.configFile = qz::programFile(QStringLiteral("config/default/config.xml")).toStdString();
    o.sleepAfter = qzsim::Millis(-1);
    o.factoryResetTime = qzsim::Millis(200);
    o.now = [this] { return modelStart_ + kModelStep * modelSteps_.load(); };
    unit_ = std::make_unique<qzsim::Unit>(o);
    unit_->setBootLoader(qzsim::bus::makeDriverBootLoader());
    unit_->setDisplayBootLoader(qzsim::bus::makeDisplayBootLoader());
    if (!unit_->start()) {
        why = "the simulated unit did not start: " + unit_->lastError();
        return false;
    }
    fs::create_directories(fs::path(folder_) / "ports");
    relink();

    comm_.SetPort(new CountingPort([this] { step(); }));
    conf_.setCommObject(&comm_);
    const QString error = conf_.LoadConfiguration(QString::fromStdString(folder_ + "/saved.xml"));
    if (!error.isEmpty()) {
        why = "the configuration did not load: " + error.toStdString();
        return false;
    }
    session_ = std::make_unique<qz::device::Session>(comm_, conf_);
    settings_.setStartupComplete();
    if (plan_.op == Operation::Connect)
        return true;
    if (!session_->Connect(Port, true).ok()) {
        why = "the connection before the fault failed";
        return false;
    }
    settings_.savePort(QString::fromStdString(Port));
    return true;
}

std::chrono::milliseconds Episode::transactionBound() const
{
    const auto b = comm_.TransactionBound();
    // Before the first open the port has no settings yet; the line's rate and
    // time-out are the session's, for which the link documents 10.9 s.
    return b.count() > 0 ? b : 10900ms;
}

int Episode::cells(bool persistentOnly) const
{
    int n = 0;
    for (const QString& mname : conf_.ListProperties(Device, persistentOnly ? 1 : 0)) {
        const qz::XmlNode p = conf_.FindProperty(Device, -1, mname);
        const qz::PropertyInfo info = qz::TConf::DescribeProperty(p);
        n += info.shape == qz::PropShape::Single ? 1 : std::max(1, qz::TConf::VectorLength(p));
    }
    return n;
}

constexpr int kPollCycles = 30;
constexpr int kMoveCycles = 300;

std::chrono::milliseconds Episode::operationBound() const
{
    const auto t = transactionBound();
    // A polling cycle: up to four reads, then one repair (identify and the
    // reads again), plus the pauses of the repair.
    const auto cycle = t * 9 + qz::device::Session::RepairPause + qz::device::Session::OpenSettle;
    // A transfer: three tries of every cell, an identification and the store.
    const auto upload = t * (3 * cells(false) + 1);
    const auto download = t * (3 * cells(true) + 2);
    const auto connect = qz::device::Session::OpenSettle + t + upload + t + qz::device::Session::WakeSettle;
    switch (plan_.op) {
    case Operation::Connect: return connect;
    case Operation::Poll: return cycle * kPollCycles;
    case Operation::Move: return t * 3 + qz::device::Session::WakeSettle + cycle * kMoveCycles;
    case Operation::Upload: return upload;
    case Operation::Download: return download;
    case Operation::Firmware: return t + firmwareBound() + 2000ms + connect;
    case Operation::Save: return 60s; // the archiver packs one small file
    }
    return connect;
}

bool Episode::waitForDriver(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (unit_->lineMode() != qzsim::LineMode::Driver && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    return unit_->lineMode() == qzsim::LineMode::Driver;
}

// The update as the panel runs it: the driver into its boot loader, the
// panel's port closed, the library on the same port name, then reconnect.
bool Episode::program(std::string& note)
{
    if (!bus_.ok()) {
        note = "libQZBUS.so not loaded";
        return false;
    }
    TVyxMSBus* bus = bus_.create_();
    if (!bus) {
        note = "no bus object";
        return false;
    }
    call<bool>(bus, SetReadTimeoutSlot, std::int32_t{kBusReadTimeoutMs});
    call<bool>(bus, SetIntervalTimeoutSlot, std::uint32_t{kBusIntervalMs});
    call<void>(bus, SetScanTimeoutSlot, std::int32_t{kBusScanTimeoutMs});
    call<void>(bus, SetRetriesSlot, std::uint32_t{kBusRetries});
    call<void>(bus, SetRestartDelaySlot, std::uint32_t{kBusRestartDelayMs});
    call<bool>(bus, SetPortNameSlot, Port.c_str());
    call<void>(bus, SetLastAddressSlot, std::uint32_t{0});
    call<void>(bus, SetListenTimeSlot, std::uint32_t{kBusListenMs});
    int result = -1;
    if (!call<bool>(bus, BusConnectSlot))
        note = "bus connect failed";
    else if (!call<bool>(bus, SelectSlaveAddressSlot, std::int32_t{0}) || !call<bool>(bus, IdentifySlaveSlot))
        note = "boot loader not identified";
    else {
        const std::string text = firmwareText();
        result = call<std::int32_t>(bus, ProgramFileSlot, text.c_str(), true, static_cast<ProgressCallback>(&programmed),
                                    static_cast<void*>(this));
        if (result != 0)
            note = "programming result " + std::to_string(result);
    }
    call<void>(bus, BusDisconnectSlot);
    bus_.destroy_(bus);
    return result == 0;
}

bool Episode::runOperation(std::string& note)
{
    using qz::device::StatusSnapshot;
    switch (plan_.op) {
    case Operation::Connect: {
        const auto r = session_->Connect(Port, true);
        if (r.ok())
            settings_.savePort(QString::fromStdString(Port));
        else
            note = "connect outcome " + std::to_string(static_cast<int>(r.outcome));
        return r.ok();
    }
    case Operation::Poll: {
        bool ok = true;
        for (int i = 0; i < kPollCycles; ++i)
            ok = session_->Poll().outcome == Outcome::Ok && ok;
        return ok;
    }
    case Operation::Move: {
        const Axis axis = plan_.rotator ? Axis::Rotator : Axis::Focuser;
        const int index = plan_.rotator ? 1 : 0;
        // Inside the travel limits (the lower one is 0), so that the axis can arrive.
        const std::int32_t from = session_->snapshot().position[index];
        const std::int32_t target = from + plan_.steps >= 0 ? from + plan_.steps : from - plan_.steps;
        const auto m = session_->MoveTo(axis, target);
        if (!m.ok()) {
            note = "move refused or unanswered";
            return false;
        }
        for (int i = 0; i < kMoveCycles; ++i) {
            if (session_->Poll().outcome != Outcome::Ok) {
                note = "polling failed during the move";
                return false;
            }
            const StatusSnapshot s = session_->snapshot();
            if (s.position[index] == target && s.knownStill(axis))
                return true;
        }
        note = "the axis did not arrive";
        return false;
    }
    case Operation::Upload: {
        const auto t = session_->UploadConfiguration();
        if (!t.ok()) {
            note = t.error.isEmpty() ? "upload outcome " + std::to_string(static_cast<int>(t.outcome))
                                     : t.error.toStdString();
            return false;
        }
        // The operator saves what was read; the panel records the file in cfg.ini.
        const QString file = QString::fromStdString(folder_ + "/saved.xml");
        const QString error = conf_.SaveConfiguration(file);
        if (!error.isEmpty()) {
            note = error.toStdString();
            return false;
        }
        settings_.recordConfigurationFile(file);
        return true;
    }
    case Operation::Download: {
        const auto t = session_->DownloadConfiguration();
        if (!t.ok())
            note = t.error.isEmpty() ? "download outcome " + std::to_string(static_cast<int>(t.outcome))
                                     : t.error.toStdString();
        return t.ok();
    }
    case Operation::Save: return saveFile(note);
    case Operation::Firmware: {
        if (!comm_.Transact(qz::kCmdStartFirmwareUpdate)) {
            note = "no answer to the firmware-update command";
            return false;
        }
        session_->Disconnect();
        const bool programmed = program(note);
        waitForDriver(2s);
        const auto r = session_->Connect(Port, true);
        if (r.ok())
            settings_.savePort(QString::fromStdString(Port));
        else if (note.empty())
            note = "reconnect after programming failed";
        return programmed && r.ok();
    }
    }
    return false;
}

// One of the panel's saves, with the kill switch armed: the process dies at
// the plan's step, or the save completes when it has fewer steps.
bool Episode::saveFile(std::string& note)
{
    const QString folder = QString::fromStdString(folder_);
    bool ok = false;
    switch (plan_.file) {
    case SavedFile::Settings:
        armKill(plan_.killStep, plan_.halfWrite);
        ok = settings_.recordConfigurationFile(folder + QStringLiteral("/saved.xml")).isEmpty();
        break;
    case SavedFile::History: {
        qz::core::PositionHistory history(folder + QStringLiteral("/config/history.ini"));
        armKill(plan_.killStep, plan_.halfWrite);
        ok = history.add(QStringLiteral("soak"), 12.5f, 33.25f,
                         QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05"), Qt::ISODate));
        break;
    }
    case SavedFile::Configuration:
        armKill(plan_.killStep, plan_.halfWrite);
        ok = conf_.SaveConfiguration(folder + QStringLiteral("/saved.xml")).isEmpty();
        break;
    case SavedFile::Archive: {
        const QString source = folder + QStringLiteral("/tmp/source.xml");
        ok = conf_.SaveConfiguration(source).isEmpty();
        armKill(plan_.killStep, plan_.halfWrite);
        ok = ok && qz::firmware::Pack(source, folder + QStringLiteral("/saved.xmlc"),
                                      qz::firmware::ArchiveKind::Configuration);
        break;
    }
    }
    disarmKill();
    if (!ok)
        note = std::string("saving ") + name(plan_.file) + " failed";
    return ok;
}

void Episode::applyFault()
{
    switch (plan_.fault) {
    case Fault::Drop: unit_->dropNextReplies(plan_.count); break;
    case Fault::Corrupt: unit_->corruptNextReplies(plan_.count); break;
    case Fault::Refuse: unit_->refuseNextRequests(plan_.count); break;
    case Fault::Silence: unit_->setSilent(true); break;
    case Fault::Unplug: unit_->unplug(); break;
    case Fault::PowerCycle: unit_->powerCycle(); break;
    case Fault::NoDisplay: unit_->setDisplayPresent(false); break;
    case Fault::NoEcho: unit_->setEcho(false); break;
    }
}

void Episode::endFault()
{
    switch (plan_.fault) {
    case Fault::Silence: unit_->setSilent(false); break;
    case Fault::Unplug:
        if (unit_->portPath().empty() && unit_->replug())
            relink();
        break;
    case Fault::NoDisplay: unit_->setDisplayPresent(true); break;
    case Fault::NoEcho: unit_->setEcho(true); break;
    default: break; // counted faults end by themselves
    }
}

void Episode::clearFaults()
{
    unit_->setSilent(false);
    unit_->setEcho(true);
    unit_->dropNextReplies(0);
    unit_->corruptNextReplies(0);
    unit_->refuseNextRequests(0);
    unit_->setDisplayPresent(true);
    if (unit_->portPath().empty() && unit_->replug())
        relink();
}

// After the fault: what the operator does. A unit left in its boot loader
// gets the update again; one left in transparent mode gets the break. Then
// the session either still polls (repairing the link itself) or is
// connected again with "Connetti", and must poll cleanly.
bool Episode::bringBack(std::string& note)
{
    if (unit_->lineMode() == qzsim::LineMode::Boot) {
        std::string again;
        if (!program(again)) {
            note += (note.empty() ? "" : "; ") + std::string("second programming failed: ") + again;
            unit_->restartFromBoot();
        }
    }
    if (unit_->lineMode() == qzsim::LineMode::Transparent)
        unit_->leaveTransparentMode();
    waitForDriver(3s);

    bool polling = session_->IsLinked() && session_->Poll().outcome == Outcome::Ok;
    if (!polling) {
        const auto r = session_->Connect(Port, true);
        if (!r.ok()) {
            note += (note.empty() ? "" : "; ") + std::string("reconnect outcome ") +
                    std::to_string(static_cast<int>(r.outcome));
            return false;
        }
        settings_.savePort(QString::fromStdString(Port));
    }
    for (int i = 0; i < qz::device::Session::Phases; ++i) {
        if (session_->Poll().outcome != Outcome::Ok) {
            note += (note.empty() ? "" : "; ") + std::string("polling after reconnect failed");
            return false;
        }
    }
    const auto s = session_->snapshot();
    return s.linked && !s.stale;
}

// After a successful upload and save: the file holds what the unit holds.
bool Episode::savedMatchesUnit(std::string& note)
{
    qz::TConf saved;
    if (!saved.LoadConfiguration(QString::fromStdString(folder_ + "/saved.xml")).isEmpty()) {
        note = "the saved file does not load";
        return false;
    }
    for (const QString& mname : saved.ListProperties(Device, 1)) {
        const qz::XmlNode p = saved.FindProperty(Device, -1, mname);
        const qz::PropertyInfo info = qz::TConf::DescribeProperty(p);
        if (info.shape == qz::PropShape::Matrix)
            continue;
        const int n = info.shape == qz::PropShape::Single ? 1 : qz::TConf::VectorLength(p);
        for (int c = 0; c < n; ++c) {
            const auto onUnit = unit_->parameter(mname.toStdString(), c, 0);
            const QVariant inFile = saved.GetDeviceValue(Device, mname, 0, c);
            bool ok = false;
            const qlonglong v = inFile.toLongLong(&ok);
            if (onUnit && (!ok || static_cast<std::uint32_t>(v) != static_cast<std::uint32_t>(*onUnit))) {
                note = "saved " + mname.toStdString() + "[" + std::to_string(c) + "] = " + inFile.toString().toStdString() +
                       ", the unit has " + std::to_string(*onUnit);
                return false;
            }
        }
    }
    return true;
}

int Episode::run()
{
    std::string note;
    report(fd_, "phase setup 60000");
    if (!setUp(note)) {
        report(fd_, "setup-failed " + note);
        return 2;
    }

    // The watchdog's own check (qzsoak --inject): a child that hangs, crashes
    // or half-writes cfg.ini must be reported as such.
    const std::string inject = qEnvironmentVariable("QZSOAK_INJECT").toStdString();
    if (!inject.empty()) {
        report(fd_, "phase operation 300");
        if (inject == "hang") {
            for (;;)
                ::pause();
        }
        if (inject == "crash")
            std::raise(SIGSEGV);
        if (inject == "damage") {
            const QString cfg = qz::settings::SettingsFilePath();
            QFile f(cfg);
            if (f.open(QIODevice::ReadWrite))
                f.resize(f.size() / 2);
        }
    }

    // After a save episode's kill the parent starts the panel again on the
    // files that kill left: it must load them and connect.
    if (!qEnvironmentVariableIsEmpty("QZSOAK_AFTER_KILL")) {
        report(fd_, "phase recovery " + std::to_string((transactionBound() * (3 * cells(false) + 30)).count()));
        const bool back = bringBack(note);
        report(fd_, "result op=1 hit=1 back=" + std::to_string(back) + " wrong=0 ms=0 note=" + note);
        session_.reset();
        unit_.reset();
        return 0;
    }

    // A download sends the document's values: make two of them new, one
    // written early and one late, so that the unit can be checked for a
    // whole set afterwards.
    std::int32_t sent = 0, sentLate = 0;
    const auto setConfig = [this](const char* name, std::int32_t value) {
        qz::XmlNode p = conf_.FindProperty(Device, -1, QString::fromLatin1(name));
        qz::XmlNode cell = qz::TConf::FindRow(p.child("configData"), 0).find_child([](qz::XmlNode n) {
            return std::string(n.name()) == "c";
        });
        cell.text().set(std::to_string(value).c_str());
    };
    const auto storedOnUnit = [this](const char* name) {
        unit_->powerCycle(); // stored means it survives the unit's next restart
        return unit_->parameter(name, 0, 0);
    };
    std::optional<std::int32_t> oldValue, oldLate;
    if (plan_.op == Operation::Download) {
        sent = 100 + (plan_.steps < 0 ? -plan_.steps : plan_.steps);
        sentLate = 10 + sent % 80;
        setConfig("backlash_steps", sent);
        setConfig("display_brightness", sentLate);
        oldValue = unit_->parameter("backlash_steps", 0, 0);
        oldLate = unit_->parameter("display_brightness", 0, 0);
    }

    report(fd_, "phase operation " + std::to_string(operationBound().count()));
    const auto start = std::chrono::steady_clock::now();
    operating_ = true;
    const bool ok = runOperation(note);
    operating_ = false;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    clearFaults();

    std::string wrongNote;
    if (ok && plan_.op == Operation::Upload)
        wrong_ = !savedMatchesUnit(wrongNote);
    if (plan_.op == Operation::Download) {
        const auto v = storedOnUnit("backlash_steps");
        const auto late = unit_->parameter("display_brightness", 0, 0);
        const bool whole = v == sent && late == sentLate;
        const bool old = v == oldValue && late == oldLate;
        const auto text = [](const std::optional<std::int32_t>& x) { return x ? std::to_string(*x) : std::string("missing"); };
        const std::string values = "backlash_steps[0] " + text(v) + " and display_brightness " + text(late) +
                                   " after a restart, sent " + std::to_string(sent) + " and " + std::to_string(sentLate);
        if (ok && !whole) {
            wrong_ = true;
            wrongNote = "download reported done, " + values;
        } else if (!ok && !whole && !old) {
            wrong_ = true;
            wrongNote = "download failed but stored half of the set: " + values;
        }
    }
    if (!wrongNote.empty())
        note += (note.empty() ? "" : "; ") + wrongNote;

    const auto recoverBound = transactionBound() * (3 * cells(false) + 30) + firmwareBound() + 5s;
    report(fd_, "phase recovery " + std::to_string(recoverBound.count()));
    const bool back = bringBack(note);
    for (char& c : note) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    report(fd_, "result op=" + std::to_string(ok) + " hit=" + std::to_string(hit_) + " back=" +
                    std::to_string(back) + " wrong=" + std::to_string(wrong_) + " ms=" + std::to_string(took.count()) +
                    " note=" + note);
    session_.reset();
    unit_.reset();
    return 0;
}

} // namespace

int runEpisode(const Plan& plan, const std::string& folder, int fd)
{
    Episode e(plan, folder, fd);
    return e.run();
}

} // namespace qzsoak
