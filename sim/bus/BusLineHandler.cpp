/*
 * Puts one SimBusSlave behind the unit's line interface, with a mutex so that the thread feeding
 * bytes and the callers reading results never touch the slave at the same time. begin() swaps in a
 * fresh slave built from the stored config. onBytes() feeds each byte and sends the collected
 * answer. The two factories build address-0 boot loaders that differ in serial, identity kind byte
 * and whether command 35 finishes them.
 */
#include "BusLineHandler.h"

namespace qzsim::bus {

void BusLineHandler::begin()
{
    std::lock_guard lock(mutex_);
    // Rebuilding from config_ instead of calling reset() also drops counters, records, injected
    // faults and any changed identity or echo setting.
    slave_ = SimBusSlave(config_);
}

void BusLineHandler::onBytes(const std::uint8_t* data, std::size_t size, const Send& send)
{
    Bytes out;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < size; ++i)
            slave_.hear(data[i], out);
    }
    // send runs outside the lock and once per chunk, so every answer a chunk brought leaves in one
    // call.
    if (!out.empty())
        send(out.data(), out.size());
}

bool BusLineHandler::finished() const
{
    std::lock_guard lock(mutex_);
    return slave_.finished();
}

std::vector<ProgrammedLine> BusLineHandler::programmed() const
{
    std::lock_guard lock(mutex_);
    return slave_.programmed();
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> BusLineHandler::programmedVersion() const
{
    std::optional<std::pair<std::uint8_t, std::uint8_t>> version;
    // programmed() hands back a copy taken under the lock, so this scan runs unlocked; a later
    // matching line overwrites an earlier one.
    for (const ProgrammedLine& line : programmed()) {
        const Bytes& d = line.data;
        if (d.size() >= 5 && d[0] == 'Q' && d[1] == 'Z' && d[2] == 'V')
            version = std::make_pair(d[3], d[4]);
    }
    return version;
}

std::shared_ptr<BusLineHandler> makeDriverBootLoader()
{
    SlaveConfig c;
    c.address = 0;
    c.serial = 0x0101;
    c.identity = {250, 0, 1, 0, 0};
    c.finishOnEnd = true;
    return std::make_shared<BusLineHandler>(c);
}

std::shared_ptr<BusLineHandler> makeDisplayBootLoader(bool endTransparentAfterProgramming)
{
    SlaveConfig c;
    c.address = 0;
    c.serial = 0x0202;
    c.identity = {250, 0, 2, 0, 0};
    c.finishOnEnd = endTransparentAfterProgramming;
    return std::make_shared<BusLineHandler>(c);
}

} // namespace qzsim::bus
