#pragma once
// Reading the firmware text line by line, from a file or from text in memory.

#include <cstdint>
#include <cstdio>
#include <string>

namespace qzbus {

// First line of every firmware text, compared without regard to case.
inline constexpr const char* kFirmwareHeader = ">454E435259505445445F4543555F46494C4520562E30322E3030";
// A source text starting with this is the firmware itself, not a file name.
inline constexpr const char* kFirmwareTextMark = ">454E435";

class LineSource {
public:
    enum class Read { Line, End, TooLong };

    LineSource() = default;
    ~LineSource() { close(); }
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // text is borrowed and must outlive the source; zero-terminated.
    void openText(const char* text);
    bool openFile(const char* path);
    void close();

    // Reads the next line without its line end. A line longer than the line
    // buffer (254 characters from a file, 255 from memory) gives TooLong.
    Read next(std::string& line);
    void remember();
    void rewind();

private:
    FILE* file_ = nullptr;
    const char* text_ = nullptr;
    std::size_t pos_ = 0;
    long fileMark_ = 0;
    std::size_t textMark_ = 0;
};

bool isFirmwareHeader(const std::string& line);
// Decodes the characters after the type character in pairs, high digit first.
void decodeLine(const std::string& line, std::uint8_t* out, int& count);

} // namespace qzbus
