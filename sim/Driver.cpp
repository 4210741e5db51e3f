/*
 * Simulates the motor driver: handle() takes one checked request and changes the two axes, the
 * alarm flags, the display mailbox or the parameter table, then returns a reply, a refusal or a
 * change of line mode. Every public entry first calls advance(). advance() moves the axes, ends a
 * factory reset, answers a due mailbox request, and copies status, positions and temperature back
 * into the table, so a parameter read sees the model at the given time. The table also supplies
 * speeds, gearing, limits and the idle timeout.
 */
#include "Driver.h"

#include <cmath>

namespace qzsim {
namespace {

// Temperature wanders by one tenth of a degree every few seconds, up to
// 1.5 degrees either side of its starting value, and back.
constexpr auto TemperatureStep = std::chrono::seconds(4);

// Triangle wave in tenths of a degree with a period of 60 steps (240 s). k = 0..15 rises to +15, k
// = 16..45 falls through 0 to -15, and k = 46..59 climbs back to -1. Example: since = 100 s gives
// k = 25 and 30 - 25 = 5.
std::int32_t temperatureDrift(Clock::duration since)
{
    auto k = static_cast<long>(since / TemperatureStep) % 60;
    return static_cast<std::int32_t>(k <= 15 ? k : k <= 45 ? 30 - k : k - 60);
}

// A fixed pseudo-random value in [-1, 1] for each second of model time.
double noiseAt(std::int64_t second)
{
    // Shift-xor-multiply rounds scatter neighbouring seconds into unrelated 64-bit values, and the
    // same second always yields the same noise.
    auto x = static_cast<std::uint64_t>(second) + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The top 53 bits divided by 2^52 lie in [0, 2); subtracting 1 gives [-1, 1).
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

// Exact, case-sensitive match, unlike the table's own name lookups, which ignore case.
bool is(const Parameter& p, const char* name)
{
    return p.name.size() == std::char_traits<char>::length(name) && p.name == name;
}

} // namespace

Driver::Driver(ParameterTable table, const Options& options, Clock::time_point now)
    : table_(std::move(table)), options_(options), displayPresent_(options.displayPresent)
{
    resetModel(now);
}

// Each axis powers up at its column of position_actual_value, or 0 if it is absent. Alarms and any
// pending display request are cleared, and temperature drift restarts from the table's
// temperature, or 200 if absent. Sleep and live values come last because both read what was just
// set.
void Driver::resetModel(Clock::time_point now)
{
    for (int a = 0; a < 2; ++a) {
        axes_[static_cast<std::size_t>(a)].powerUp(table_.get("position_actual_value", a).value_or(0), now);
        diagnosis_[static_cast<std::size_t>(a)] = false;
    }
    pendingRequest_ = 0;
    temperatureBase_ = table_.get("temperature").value_or(200);
    temperatureSince_ = now;
    refreshSleep();
    refreshLiveValues(now);
}

void Driver::powerCycle(Clock::time_point now)
{
    // The table is restored first so that resetModel reads the persistent position and
    // temperature, not the values left in the live cells.
    table_.powerCycle();
    mode_ = LineMode::Driver;
    resetModel(now);
}

// A configured speed above 0 wins. Otherwise the axis's column of the named parameter is used if
// it is positive, and 100 is the last fallback.
double Driver::speed(const char* name, double configured, int axis) const
{
    if (configured > 0)
        return configured;
    auto v = table_.get(name, axis);
    return v && *v > 0 ? *v : 100.0;
}

// Converts the range limits into motor steps: feed = feed_constant_num * gear_ratio_den /
// (gear_ratio_num * feed_constant_den * num_full_steps_motor * microstep_value). With 10000, 1, 1,
// 1, 200 and 10 that is 5 units per step, so limits -12 and 1003 become ceil(-2.4) = -2 and
// floor(200.6) = 200, rounded inward. A missing value, a zero divisor or a non-positive feed
// leaves the axis without limits.
std::optional<Axis::Limits> Driver::limits(int axis) const
{
    // Limits are stored in tenths of a micrometre (focuser) or ten-thousandths
    // of a degree (rotator); the feed per step is in the same unit.
    double feed = 1;
    for (const char* name : {"feed_constant_num", "gear_ratio_den"}) {
        auto v = table_.get(name, axis);
        if (!v)
            return std::nullopt;
        feed *= *v;
    }
    for (const char* name : {"gear_ratio_num", "feed_constant_den", "num_full_steps_motor", "microstep_value"}) {
        auto v = table_.get(name, axis);
        if (!v || *v == 0)
            return std::nullopt;
        feed /= *v;
    }
    auto lo = table_.get("position_range_limit_min", axis);
    auto hi = table_.get("position_range_limit_max", axis);
    if (!lo || !hi || feed <= 0)
        return std::nullopt;
    return Axis::Limits{std::ceil(*lo / feed), std::floor(*hi / feed)};
}

// A non-zero option wins. Otherwise idle_timeout is read in seconds (30 gives 30000 ms), and 0 or
// less gives -1 ms; both axes get the same value.
void Driver::refreshSleep()
{
    Millis idle = options_.sleepAfter;
    if (idle.count() == 0) {
        auto seconds = table_.get("idle_timeout").value_or(0);
        idle = seconds > 0 ? Millis(seconds * 1000L) : Millis(-1);
    }
    for (Axis& a : axes_)
        a.setSleepAfter(idle);
}

// A factory reset ends first, the axes move before a due mailbox answer, and live values are
// copied last so that they reflect the moved axes.
void Driver::advance(Clock::time_point now)
{
    if (mode_ == LineMode::Resetting && now >= resetEnds_)
        mode_ = LineMode::Driver;
    for (Axis& a : axes_)
        a.advance(now);
    if (pendingRequest_ != 0 && now >= answerDue_)
        answerDisplay();
    refreshLiveValues(now);
}

// A PC write to the status or position cells is replaced here by the model's value.
void Driver::refreshLiveValues(Clock::time_point now)
{
    table_.set("status_register", 0, statusRegister());
    for (int a = 0; a < 2; ++a)
        table_.set("position_actual_value", a, static_cast<std::int32_t>(axis(a).position()));
    table_.set("temperature", 0, temperatureAt(now));
}

// With neither drift nor noise configured, the built-in triangle wave applies. Otherwise the
// result is base + round(10 * (drift * minutes + noise * noiseAt(second))). Example: drift 0.5 per
// minute after 3 minutes, with noise 0.2 and noiseAt = -0.5, adds round(10 * (1.5 - 0.1)) = 14
// tenths.
std::int32_t Driver::temperatureAt(Clock::time_point now) const
{
    const Clock::duration since = now - temperatureSince_;
    if (options_.temperatureDriftPerMinute == 0 && options_.temperatureNoise == 0)
        return temperatureBase_ + temperatureDrift(since);
    const double minutes = std::chrono::duration<double, std::ratio<60>>(since).count();
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    const double tenths = 10.0 * (options_.temperatureDriftPerMinute * minutes + options_.temperatureNoise * noiseAt(second));
    return temperatureBase_ + static_cast<std::int32_t>(std::lround(tenths));
}

std::uint16_t Driver::statusRegister() const
{
    std::uint16_t s = 0;
    const std::uint16_t moving[2] = {status::FocuserMoving, status::RotatorMoving};
    const std::uint16_t diag[2] = {status::FocuserDiagnosis, status::RotatorDiagnosis};
    const std::uint16_t origin[2] = {status::FocuserOrigin, status::RotatorOrigin};
    const std::uint16_t awake[2] = {status::FocuserAwake, status::RotatorAwake};
    for (std::size_t a = 0; a < 2; ++a) {
        if (axes_[a].moving())
            s |= moving[a];
        if (diagnosis_[a])
            s |= diag[a];
        if (axes_[a].originAcquired())
            s |= origin[a];
        if (axes_[a].awake())
            s |= awake[a];
    }
    if (displayPresent_)
        s |= status::DisplayConnected;
    return s;
}

// axis & 1 maps any number onto the two axes. The model is advanced first so the axis stops where
// it stands at now; the flag stays set until command 9.
void Driver::raiseDiagnosis(int axis, std::int32_t code, Clock::time_point now)
{
    advance(now);
    auto a = static_cast<std::size_t>(axis & 1);
    diagnosis_[a] = true;
    axes_[a].stop(now); // an alarm stops the motor
    table_.set("error_code", static_cast<int>(a), code);
    refreshLiveValues(now);
}

int Driver::commandCount(std::uint8_t command) const
{
    auto it = counts_.find(command);
    return it == counts_.end() ? 0 : it->second;
}

Response Driver::refuse(DeviceError e) const
{
    Response r;
    r.kind = Response::Kind::Refusal;
    r.error = static_cast<std::uint8_t>(e);
    return r;
}

// Bytes in order: low byte of m, high byte of m, c, version major, version minor, ms, then 1 when
// wrongSocket is set.
Response Driver::identify() const
{
    const Identity& id = options_.identity;
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(id.m & 0xFF),
                                static_cast<std::uint8_t>(id.m >> 8),
                                id.c,
                                id.versionMajor,
                                id.versionMinor,
                                id.ms,
                                static_cast<std::uint8_t>(options_.wrongSocket ? 1 : 0)};
    // Only 3 and 6 shorten the reply (3 keeps the two m bytes and c); any other size gives all 7
    // bytes.
    int size = options_.identitySize == 3 || options_.identitySize == 6 ? options_.identitySize : 7;
    d.resize(static_cast<std::size_t>(size));
    return Response{Response::Kind::Reply, std::move(d), 0, LineMode::Driver};
}

// Commands that break out of the switch get an empty reply, possibly with a new line mode, after
// the live values are refreshed. Unlisted commands are refused.
Response Driver::handle(const Request& r, Clock::time_point now)
{
    advance(now);
    const auto& p = r.payload;
    // The low two bits of a single payload byte: bit 0 focuser, bit 1 rotator. -1 marks a payload
    // of the wrong length.
    auto axisMask = [&]() -> int { return p.size() == 1 ? (p[0] & 3) : -1; };
    Response ok;

    switch (r.command) {
    case 0:
    case 3:
    case 9:
    case 10:
    case 11:
    case 12:
        if (!p.empty())
            return refuse(DeviceError::BadLength);
        // The mode changes only once the reply is on the line, through next.
        if (r.command == 0)
            ok.next = LineMode::Boot;
        if (r.command == 9) {
            for (int a = 0; a < 2; ++a)
                if (diagnosis_[static_cast<std::size_t>(a)]) {
                    diagnosis_[static_cast<std::size_t>(a)] = false;
                    table_.set("error_code", a, 0);
                }
        }
        if (r.command == 10)
            ok.next = LineMode::Transparent;
        if (r.command == 11)
            table_.store();
        // Defaults replace the live and stored values, and the model restarts from them. The line
        // stays in Resetting until advance() sees factoryResetTime pass.
        if (r.command == 12) {
            table_.factoryReset();
            resetModel(now);
            resetEnds_ = now + options_.factoryResetTime;
            ok.next = LineMode::Resetting;
        }
        break;
    case 2:
        if (!p.empty())
            return refuse(DeviceError::BadLength);
        return identify();
    // One payload byte: bits 0-1 select axes, bits 2-3 choose fast speed, bits 4-5 choose negative
    // direction, one bit per axis. Example: 0x25 jogs only the focuser, outward and fast; bit 5
    // belongs to the unselected rotator and is ignored.
    case 4: {
        if (p.size() != 1)
            return refuse(DeviceError::BadLength);
        if ((p[0] & 3) == 0)
            return refuse(DeviceError::BadArgument);
        for (int a = 0; a < 2; ++a) {
            if (!(p[0] & (1 << a)))
                continue;
            bool fast = p[0] & (1 << (2 + a));
            bool negative = p[0] & (1 << (4 + a)); // focuser in, rotator left
            double v = fast ? speed("jog_speed_fast", options_.jogFastSpeed, a)
                            : speed("jog_speed_slow", options_.jogSlowSpeed, a);
            axes_[static_cast<std::size_t>(a)].jog(negative ? -1 : 1, v, limits(a), now);
        }
        break;
    }
    case 5:
    case 6:
    case 7:
    case 8: {
        // Stop, home, release and energise share a one-byte axis mask. 3 acts on both axes and 0
        // is refused.
        int mask = axisMask();
        if (mask < 0)
            return refuse(DeviceError::BadLength);
        if (mask == 0)
            return refuse(DeviceError::BadArgument);
        for (int a = 0; a < 2; ++a) {
            if (!(mask & (1 << a)))
                continue;
            Axis& ax = axes_[static_cast<std::size_t>(a)];
            if (r.command == 5)
                ax.stop(now);
            else if (r.command == 6)
                ax.home(speed("home_speed", options_.homingSpeed, a), now);
            else if (r.command == 7)
                ax.release(now);
            else
                ax.energise(now);
        }
        break;
    }
    case 128:
    case 129:
    case 131:
    case 132:
    case 133: return parameterCommand(r, now);
    default: return refuse(DeviceError::UnknownCommand);
    }
    refreshLiveValues(now);
    return ok;
}

// 133 carries code, row and column. 128 and 129 carry code and column. 131 and 132 carry only the
// code and address cell 0,0. 129 and 131 write and need exactly size value bytes after the head;
// the others read and must end at the head.
Response Driver::parameterCommand(const Request& r, Clock::time_point now)
{
    const auto& p = r.payload;
    // Bytes before the value: code, then row and/or column.
    std::size_t head = r.command == 133 ? 3 : (r.command == 128 || r.command == 129) ? 2 : 1;
    bool isWrite = r.command == 129 || r.command == 131;
    if (p.size() < head)
        return refuse(DeviceError::BadLength);
    Parameter* param = table_.byCode(p[0]);
    if (!param)
        return refuse(DeviceError::UnknownParameter);
    // Example: 129 on a 2-byte parameter must be 4 bytes long: code, column, high byte, low byte.
    if (p.size() != head + (isWrite ? static_cast<std::size_t>(param->size) : 0))
        return refuse(DeviceError::BadLength);
    int row = r.command == 133 ? p[1] : 0;
    int column = r.command == 133 ? p[2] : head == 2 ? p[1] : 0;
    if (!param->has(row, column))
        return refuse(DeviceError::BadIndex);
    auto& cell = param->live[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    // A read answers with size bytes, most significant first.
    if (!isWrite)
        return Response{Response::Kind::Reply, param->encode(cell), 0, LineMode::Driver};
    cell = param->decode(p.data() + head);
    afterWrite(*param, row, column, now);
    return Response{};
}

// Same side effects as a PC write, but the name is matched ignoring case, and the value is first
// cut to the parameter's width: 300 in an unsigned 8-bit cell becomes 44.
bool Driver::write(std::string_view name, int row, int column, std::int32_t value, Clock::time_point now)
{
    advance(now);
    Parameter* p = table_.byName(name);
    if (!p || !p->has(row, column))
        return false;
    p->live[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = p->normalise(value);
    afterWrite(*p, row, column, now);
    return true;
}

// Side effects depend on the exact name and the cell. PC_target and set_position act only in row
// 0, columns 0-1; the mailbox acts only in element 0; temperature and idle_timeout act in any
// cell.
void Driver::afterWrite(const Parameter& p, int row, int column, Clock::time_point now)
{
    std::int32_t value = p.live[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    if (row == 0 && column < 2 && is(p, "PC_target")) {
        axes_[static_cast<std::size_t>(column)].moveTo(value, speed("max_speed", options_.moveSpeed, column),
                                                       limits(column), now);
    } else if (row == 0 && column < 2 && is(p, "set_position")) {
        // Only a non-zero value forces the origin; writing 0 has no effect.
        if (value != 0)
            axes_[static_cast<std::size_t>(column)].forceOrigin(now);
    } else if (row == 0 && column == 0 && is(p, "id_pc_display_comm")) {
        mailboxRequest(value, now);
    } else if (is(p, "temperature")) {
        temperatureBase_ = value;
        temperatureSince_ = now;
    } else if (is(p, "idle_timeout")) {
        refreshSleep();
    }
    refreshLiveValues(now);
}

void Driver::mailboxRequest(std::int32_t code, Clock::time_point now)
{
    // The display only reacts to request codes; its own answers (the
    // complements) and 0 are the PC clearing or reading back.
    if (code == 0 || code >= 252) {
        // A write of 0 or of an answer code also cancels a request still waiting.
        pendingRequest_ = 0;
        return;
    }
    pendingRequest_ = code;
    answerDue_ = now + options_.displayAnswerDelay;
    // A delay of zero or less answers inside this write, so the PC's next read already sees the
    // answer.
    if (answerDue_ <= now)
        answerDisplay();
}

// The request is cleared before the presence check, so with no display it is dropped, not answered
// later.
void Driver::answerDisplay()
{
    std::int32_t code = pendingRequest_;
    pendingRequest_ = 0;
    if (!displayPresent_)
        return; // nobody there to answer: element 0 keeps the request
    const char* box = "id_pc_display_comm";
    switch (code) {
    // A notification is only counted; element 0 keeps code 1.
    case 1: ++notifications_; break;
    case 2: table_.set(box, 0, 253); break;
    // The identity fills elements 1-6 before 252 goes into element 0, so a PC that sees 252 finds
    // the identity already in place.
    case 3: {
        const Identity& id = options_.displayIdentity;
        const std::int32_t cells[6] = {id.m & 0xFF, id.m >> 8, id.c, id.versionMajor, id.versionMinor, id.ms};
        for (int i = 0; i < 6; ++i)
            table_.set(box, i + 1, cells[i]);
        table_.set(box, 0, 252);
        break;
    }
    default: table_.set(box, 0, 255); break; // a request the display does not know
    }
}

} // namespace qzsim
