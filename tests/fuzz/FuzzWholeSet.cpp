// The whole-set write's acceptance by the program's parameter table. Input: a
// configuration document. Whatever it says, a download puts on the wire only
// stored settings under the table's codes, within their elements and their
// ranges, and a refused document puts nothing on the wire at all: no target,
// no command, no unknown code.
#include "Clock.h"
#include "Communicationobjects.h"
#include "Configmodule.h"
#include "LoopbackUnit.h"
#include "ParameterTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QTemporaryDir* folder = nullptr;

const qz::config::ParameterSpec* specOfCode(int code)
{
    for (const qz::config::ParameterSpec& s : qz::config::ProgramParameters())
        if (s.code == code)
            return &s;
    return nullptr;
}

// The value a write carries, read as the table's format reads it.
std::int64_t decode(const qz::fuzz::Bytes& payload, std::size_t at, const qz::config::ParameterSpec& spec)
{
    const int size = std::strchr(spec.format, '8') ? 1 : std::strstr(spec.format, "16") ? 2 : 4;
    require(payload.size() == at + static_cast<std::size_t>(size));
    std::uint64_t raw = 0;
    for (int i = 0; i < size; ++i)
        raw = (raw << 8) | payload[at + static_cast<std::size_t>(i)];
    if (spec.format[0] == 'U')
        return static_cast<std::int64_t>(raw);
    const int bits = size * 8;
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    return static_cast<std::int64_t>(raw ^ sign) - static_cast<std::int64_t>(sign);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    folder = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static qz::ManualClock clock;
    static qz::ScopedClock scoped(clock);
    const QString in = folder->filePath(QStringLiteral("in.xml"));
    {
        QFile f(in);
        require(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    int writes = 0;
    auto* unit = new qz::fuzz::LoopbackUnit([&](std::uint8_t command, const qz::fuzz::Bytes& payload) {
        if (command == qz::kCmdWriteSingle || command == qz::kCmdWriteVectorElement) {
            ++writes;
            const bool vector = command == qz::kCmdWriteVectorElement;
            require(payload.size() >= (vector ? 2u : 1u));
            const qz::config::ParameterSpec* spec = specOfCode(payload[0]);
            require(spec && spec->role == qz::config::ParameterRole::Stored);
            require(vector == (spec->shape == qz::PropShape::Vector));
            require(!vector || payload[1] < spec->elements);
            const std::int64_t value = decode(payload, vector ? 2 : 1, *spec);
            require(value >= spec->min && value <= spec->max);
        }
        return qz::fuzz::AckFrame({});
    });
    qz::CommObjClass link;
    link.SetPort(unit);
    qz::TConf conf;
    conf.setCommObject(&link);
    if (!conf.LoadConfiguration(in).isEmpty())
        return 0;
    const QString result = conf.DownloadAll(QStringLiteral("QZ"));
    // A refused set is refused whole.
    require(result.isEmpty() || writes == 0);
    return 0;
}
