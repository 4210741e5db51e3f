#pragma once
// Reading the firmware text line by line, from a file or from text in memory.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qzbus {

// First line of every firmware text, compared without regard to case.
inline constexpr const char* kFirmwareHeader = ">454E435259505445445F4543555F46494C4520562E30322E3030";
// A source text starting with this is the firmware itself, not a file name.
inline constexpr const char* kFirmwareTextMark = ">454E435";

// Result numbers of ProgramFile/ProgramStream for a text that is refused
// before the slave is contacted (documented in bus/QzBus.h).
inline constexpr std::int32_t kProgramNoHeader = 3;
inline constexpr std::int32_t kProgramLineTooLong = 14;
inline constexpr std::int32_t kProgramNulInText = 15;
inline constexpr std::int32_t kProgramNotHex = 16;
inline constexpr std::int32_t kProgramOddDigits = 17;

// Lines of a firmware text. A line ends at LF, at CR, or at a CR LF pair,
// whichever the text uses, from a file and from memory alike: a text written
// on another system must give the same lines.
class LineSource {
public:
    // Nul: the line holds a zero byte (a file, or a stream's content).
    enum class Read { Line, End, TooLong, Nul };

    LineSource() = default;
    ~LineSource() { close(); }
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // text is borrowed and must outlive the source; it ends at its first
    // zero byte, or after size bytes when size is given (zero bytes are then
    // part of the text and read as Nul).
    void openText(const char* text);
    void openText(const char* text, std::size_t size);
    bool openFile(const char* path);
    void close();

    // Reads the next line without its line end. A line longer than the line
    // buffer (254 characters from a file, 255 from memory) gives TooLong, one
    // with a zero byte Nul; either way the whole line is consumed.
    Read next(std::string& line);
    void remember();
    void rewind();

private:
    FILE* file_ = nullptr;
    const char* text_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    long fileMark_ = 0;
    std::size_t textMark_ = 0;
};

bool isFirmwareHeader(const std::string& line);
// The command a data line is sent with (34, 32, 33 for ':', '>', '@'); 0 for
// a line of any other kind, which is skipped.
std::uint8_t dataLineCommand(const std::string& line);
// Reads the whole text once before anything is sent: the header (else 3),
// then every line (14 too long, 15 a zero byte) and every data line's digits
// (16 a character that is not a hexadecimal digit, 17 an odd count). Returns
// 0 with the source back just after the header, else the first refusal.
// dataLines, if given, receives the data lines in order.
std::int32_t checkFirmwareText(LineSource& source, std::vector<std::string>* dataLines = nullptr);
// Decodes the hexadecimal digits after the type character of a checked data
// line in pairs, high digit first; out holds at least line.size() / 2 bytes.
void decodeLine(const std::string& line, std::uint8_t* out, int& count);

} // namespace qzbus
