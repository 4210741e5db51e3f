// Whole-set transfers over a loopback unit. Input: two bytes (big-endian) of
// document length, the document, then the script of the unit's answers: per
// request one byte, 0xFF a refusal, 0xFE silence, otherwise an
// acknowledgement whose data are the next (byte % 6) script bytes. Whatever
// the document and the answers, upload and download end with a result and
// never address an element past what the document holds.
#include "Clock.h"
#include "Communicationobjects.h"
#include "Configmodule.h"
#include "LoopbackUnit.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QTemporaryDir* folder = nullptr;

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
    if (size < 2)
        return 0;
    const std::size_t docLength = std::min<std::size_t>((std::size_t{data[0]} << 8) | data[1], size - 2);
    const QString in = folder->filePath(QStringLiteral("in.xml"));
    {
        QFile f(in);
        require(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(data + 2), static_cast<qint64>(docLength));
    }
    const std::uint8_t* script = data + 2 + docLength;
    const std::uint8_t* end = data + size;
    int highestColumn = -1;
    auto* unit = new qz::fuzz::LoopbackUnit([&](std::uint8_t command, const qz::fuzz::Bytes& payload) {
        if ((command == qz::kCmdReadVectorElement || command == qz::kCmdWriteVectorElement) && payload.size() >= 2)
            highestColumn = std::max<int>(highestColumn, payload[1]);
        const std::uint8_t b = script < end ? *script++ : 0;
        if (b == 0xFF)
            return qz::fuzz::Bytes{0x65, 0x01, 0x07};
        if (b == 0xFE)
            return qz::fuzz::Bytes{};
        qz::fuzz::Bytes reply;
        for (int i = 0; i < b % 6 && script < end; ++i)
            reply.push_back(*script++);
        return qz::fuzz::AckFrame(reply);
    });
    qz::CommObjClass link;
    link.SetPort(unit);
    qz::TConf conf;
    conf.setParameterTable({}); // the transfer mechanics, whatever the parameters
    conf.setCommObject(&link);
    if (!conf.LoadConfiguration(in).isEmpty())
        return 0;
    int longest = 0;
    for (const QString& name : conf.ListProperties(QStringLiteral("QZ"), 0))
        longest = std::max(longest, qz::TConf::VectorLength(conf.FindProperty(QStringLiteral("QZ"), 0, name)));
    conf.UploadAll(QStringLiteral("QZ"));
    conf.DownloadAll(QStringLiteral("QZ"));
    require(highestColumn < longest && highestColumn <= 255);
    return 0;
}
