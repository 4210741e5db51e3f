// The bus library's firmware text reader against any text: read from memory
// (with its length, as a stream's content is) and from a file, it gives the
// same data lines and the same verdict, and every data line it accepts
// decodes into exactly half its digits.
#include "Firmware.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

struct Verdict {
    std::int32_t result = 0;
    std::vector<std::string> lines;
};

Verdict check(qzbus::LineSource& source)
{
    Verdict v;
    v.result = qzbus::checkFirmwareText(source, &v.lines);
    return v;
}

// The one difference the two sources have on purpose: a line buffer of 255
// characters in memory against 254 from a file.
bool hasLineOf255(const std::uint8_t* data, std::size_t size)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' || data[i] == '\r') {
            if (run == 255)
                return true;
            run = 0;
        } else {
            ++run;
        }
    }
    return run == 255;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Most inputs should get past the header, so it is put in front of
    // inputs that start with '+'.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text[0] == '+')
        text = std::string(qzbus::kFirmwareHeader) + "\r\n" + text.substr(1);

    qzbus::LineSource memory;
    memory.openText(text.data(), text.size());
    const Verdict fromMemory = check(memory);

    static const std::string path = [] {
        char tmpl[] = "/tmp/qzfuzz-fwXXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd >= 0)
            ::close(fd);
        return std::string(tmpl);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    require(f != nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    qzbus::LineSource file;
    require(file.openFile(path.c_str()));
    const Verdict fromFile = check(file);

    const bool results = fromMemory.result == fromFile.result;
    if (!results || fromMemory.lines != fromFile.lines)
        require(hasLineOf255(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) &&
                fromFile.result == qzbus::kProgramLineTooLong);

    const std::int32_t r = fromMemory.result;
    require(r == 0 || r == qzbus::kProgramNoHeader || r == qzbus::kProgramLineTooLong ||
            r == qzbus::kProgramNulInText || r == qzbus::kProgramNotHex || r == qzbus::kProgramOddDigits);
    for (const std::string& line : fromMemory.lines) {
        require(qzbus::dataLineCommand(line) != 0);
        require(line.size() % 2 == 1 && line.size() <= 255);
        std::uint8_t out[128];
        int count = -1;
        qzbus::decodeLine(line, out, count);
        require(count == static_cast<int>(line.size() / 2));
    }
    // A checked source is back after its header: a second pass agrees.
    if (r == 0) {
        std::vector<std::string> again;
        std::string line;
        while (memory.next(line) == qzbus::LineSource::Read::Line) {
            if (qzbus::dataLineCommand(line) != 0)
                again.push_back(line);
        }
        require(again == fromMemory.lines);
    }
    return 0;
}
