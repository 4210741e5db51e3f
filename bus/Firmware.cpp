// Firmware text and the programming sequence of the current slave.

#include "Firmware.h"
#include "Protocol.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <thread>

namespace qzbus {

namespace {
constexpr std::size_t kFileLineMax = 254;
constexpr std::size_t kTextLineMax = 255;
// A firmware text is a few hundred KiB; refuse streams far beyond that
// instead of taking all memory.
constexpr std::size_t kStreamLimit = 64u * 1024u * 1024u;
} // namespace

void LineSource::openText(const char* text)
{
    openText(text, text ? std::strlen(text) : 0);
}

void LineSource::openText(const char* text, std::size_t size)
{
    close();
    text_ = text;
    size_ = size;
    pos_ = 0;
}

bool LineSource::openFile(const char* path)
{
    close();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    // Binary: the line ends are ours to read, the same on every system.
    file_ = std::fopen(path, "rb");
    return file_ != nullptr;
}

void LineSource::close()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    text_ = nullptr;
    size_ = 0;
}

LineSource::Read LineSource::next(std::string& line)
{
    line.clear();
    bool nul = false;
    if (file_) {
        int c = std::fgetc(file_);
        if (c == EOF)
            return Read::End;
        while (c != EOF && c != '\n' && c != '\r') {
            nul = nul || c == 0;
            line.push_back(static_cast<char>(c));
            c = std::fgetc(file_);
        }
        if (c == '\r') {
            const int after = std::fgetc(file_);
            if (after != '\n' && after != EOF)
                std::ungetc(after, file_);
        }
        if (nul)
            return Read::Nul;
        return line.size() > kFileLineMax ? Read::TooLong : Read::Line;
    }
    if (!text_ || pos_ >= size_)
        return Read::End;
    while (pos_ < size_ && text_[pos_] != '\n' && text_[pos_] != '\r') {
        nul = nul || text_[pos_] == '\0';
        line.push_back(text_[pos_++]);
    }
    if (pos_ < size_) {
        const bool cr = text_[pos_++] == '\r';
        if (cr && pos_ < size_ && text_[pos_] == '\n')
            ++pos_;
    }
    if (nul)
        return Read::Nul;
    return line.size() > kTextLineMax ? Read::TooLong : Read::Line;
}

void LineSource::remember()
{
    if (file_)
        fileMark_ = std::ftell(file_);
    textMark_ = pos_;
}

void LineSource::rewind()
{
    if (file_) {
        std::clearerr(file_);
        std::fseek(file_, fileMark_, SEEK_SET);
    }
    pos_ = textMark_;
}

bool isFirmwareHeader(const std::string& line)
{
    const std::size_t n = std::strlen(kFirmwareHeader);
    if (line.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(kFirmwareHeader[i])))
            return false;
    }
    return true;
}

std::uint8_t dataLineCommand(const std::string& line)
{
    if (line.empty())
        return 0;
    switch (line[0]) {
    case ':': return kCmdProgramData;
    case '>': return kCmdProgramHigh;
    case '@': return kCmdProgramExtra;
    default: return 0;
    }
}

std::int32_t checkFirmwareText(LineSource& source, std::vector<std::string>* dataLines)
{
    std::string line;
    if (source.next(line) != LineSource::Read::Line || !isFirmwareHeader(line))
        return kProgramNoHeader;
    source.remember();
    for (;;) {
        switch (source.next(line)) {
        case LineSource::Read::End: source.rewind(); return 0;
        case LineSource::Read::TooLong: return kProgramLineTooLong;
        case LineSource::Read::Nul: return kProgramNulInText;
        case LineSource::Read::Line: break;
        }
        if (dataLineCommand(line) == 0)
            continue;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(line[i])))
                return kProgramNotHex;
        }
        if ((line.size() - 1) % 2 != 0)
            return kProgramOddDigits;
        if (dataLines)
            dataLines->push_back(line);
    }
}

namespace {
// The interface's digit rule, for the hexadecimal digits that reach it:
// '0' to '9' their value, a letter its lower-case form minus 'a' plus 10.
int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}
} // namespace

void decodeLine(const std::string& line, std::uint8_t* out, int& count)
{
    // n characters, type character included, give n / 2 bytes.
    count = static_cast<int>(line.size() / 2);
    for (int i = 0; i < count; ++i) {
        const char hi = line[1 + 2 * static_cast<std::size_t>(i)];
        const char lo = line[2 + 2 * static_cast<std::size_t>(i)];
        out[i] = static_cast<std::uint8_t>((digit(hi) << 4) | digit(lo));
    }
}

namespace {
bool startsWithMark(const char* source)
{
    for (std::size_t i = 0; kFirmwareTextMark[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(source[i])) !=
            std::tolower(static_cast<unsigned char>(kFirmwareTextMark[i])))
            return false; // also stops at the terminator of a shorter text
    }
    return true;
}
} // namespace

std::int32_t TVyxMSBusProtocol::ProgramFile(const char* source, bool restart, ProgressCallback callback, void* context)
{
    LineSource src;
    if (!callback) {
        callback = callback_;
        context = callbackContext_;
    }
    ClearError();
    if (!ready(false))
        return 1;
    if (!source)
        return 2;
    // The header is compared without regard to case, so its first characters
    // must be too: a lower-case firmware text is text, not a file name.
    if (startsWithMark(source))
        src.openText(source);
    else if (!src.openFile(source))
        return 2;
    return program(src, restart, callback, context);
}

std::int32_t TVyxMSBusProtocol::program(LineSource& src, bool restart, ProgressCallback callback, void* context)
{
    // The whole text is read once before the slave hears of it: a damaged
    // text must leave the slave's firmware as it is, not half programmed.
    if (const std::int32_t refused = checkFirmwareText(src))
        return refused;
    std::string line;
    if (!IdentifySlave())
        return 5;
    BusSlave* slave = current_;
    if (slave->identity.version != 0) {
        std::uint8_t d = kBootLoaderKey;
        std::int32_t len = 1;
        if (!Command(kCmdToBootLoader, &d, &len, 0))
            return 6;
        pause(std::chrono::milliseconds(restartDelay_));
        if (!RescanSlave())
            return 10;
    }
    // Leaves programming with the slave back in its normal line settings;
    // the error of the failing step is the one kept.
    auto fail = [this](std::int32_t result) {
        programming_ = false;
        SetProgMode(false);
        return result;
    };
    std::uint32_t attempt = 0;
    bool again = true;
    while (again && attempt <= retries_) {
        if (!SetProgMode(true))
            return 12;
        if (attempt > 0 && echoOnRetry_)
            SetBusEcho(true);
        again = false;
        ++attempt;
        src.rewind();
        if (!Command(kCmdProgramBegin, nullptr, nullptr, 0))
            return fail(7);
        std::int32_t k = 0;
        programming_ = true;
        if (callback && !callback(context, 0, 0))
            return fail(9);
        for (;;) {
            const LineSource::Read r = src.next(line);
            if (r == LineSource::Read::End)
                break;
            if (r != LineSource::Read::Line)
                return fail(kProgramLineTooLong); // checked above; the source changed under us
            const std::uint8_t command = dataLineCommand(line);
            if (command == 0)
                continue;
            std::uint8_t data[kTextLineMax / 2 + 1];
            int count = 0;
            decodeLine(line, data, count);
            if (callback && !callback(context, 1, static_cast<std::int32_t>(line.size())))
                return fail(9);
            std::int32_t len = count;
            if (Command(command, data, &len, 0)) {
                ++k;
                continue;
            }
            if (attempt == retries_)
                return fail(100 + k);
            SendBreak();
            pause(std::chrono::milliseconds(1000));
            SetProgMode(false);
            if (!CheckSlave())
                return fail(100 + k);
            again = true;
            break;
        }
    }
    src.close();
    programming_ = false;
    if (!Command(kCmdProgramEnd, nullptr, nullptr, 0)) {
        SetProgMode(false);
        return 8;
    }
    if (!SetProgMode(false))
        return 13;
    if (restart && slave->address != 0) {
        pause(std::chrono::milliseconds(restartDelay_));
        if (!RescanSlave())
            return 11;
    }
    return 0;
}

std::int32_t TVyxMSBusProtocol::ProgramStream(BusReadStream* stream, bool restart, ProgressCallback callback,
                                              void* context)
{
    if (!stream)
        return 2;
    if (!stream->rewindToStart())
        return 2;
    std::vector<char> text;
    std::uint8_t chunk[4096];
    for (;;) {
        const std::int32_t n = stream->readSome(chunk, sizeof chunk);
        if (n < 0)
            return 2;
        if (n == 0)
            break;
        if (text.size() + static_cast<std::size_t>(n) > kStreamLimit)
            return 2;
        text.insert(text.end(), chunk, chunk + std::min<std::int32_t>(n, sizeof chunk));
    }
    const std::size_t size = text.size();
    text.push_back('\0');
    if (!startsWithMark(text.data()))
        return ProgramFile(text.data(), restart, callback, context); // a file name
    // Read with its length, so that a zero byte in the content is seen and
    // refused rather than taken for the end of the text.
    LineSource src;
    if (!callback) {
        callback = callback_;
        context = callbackContext_;
    }
    ClearError();
    if (!ready(false))
        return 1;
    src.openText(text.data(), size);
    return program(src, restart, callback, context);
}

} // namespace qzbus
