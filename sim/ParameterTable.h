#pragma once
// The driver's parameter set, loaded from a config.xml file: for each
// parameter its serial code, format and three copies of its cells: the file's
// defaults, the live values the driver works with, and the values kept by
// the store command (what survives a power cycle).
//
// Not thread-safe: the unit guards it with its lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzsim {

using Cells = std::vector<std::vector<std::int32_t>>; // rows of cells

struct Parameter {
    std::string name;
    std::uint8_t code = 0;
    int size = 0;          // value bytes on the line: 1, 2 or 4
    bool isSigned = false; // formats without "U"
    bool persistent = false;
    Cells defaults;
    Cells live;
    Cells stored;

    bool has(int row, int column) const;
    // Brings a value into the range of the format, as the bytes on the line would carry it.
    std::int32_t normalise(std::int64_t value) const;
    // Big-endian bytes of a value, `size` long.
    std::vector<std::uint8_t> encode(std::int32_t value) const;
    // Value from exactly `size` big-endian bytes.
    std::int32_t decode(const std::uint8_t* bytes) const;
};

class ParameterTable {
public:
    // Reads a config.xml file: devices/device[dev="QZ"]/config/property, cells
    // of configData. Parameters with a format of no known size or a code
    // outside 0-255 make the load fail. On failure returns nothing and sets error.
    static std::optional<ParameterTable> load(const std::string& file, std::string& error);

    Parameter* byCode(std::uint8_t code);
    Parameter* byName(std::string_view name); // without regard to case
    const Parameter* byName(std::string_view name) const;
    const std::vector<Parameter>& all() const { return params_; }

    // Live value of a cell, or nothing when the parameter or the cell is missing.
    std::optional<std::int32_t> get(std::string_view name, int column = 0, int row = 0) const;
    // Sets a live cell if present (value normalised); false otherwise.
    bool set(std::string_view name, int column, std::int32_t value, int row = 0);

    void store();        // persistent live values become the stored ones
    void powerCycle();   // live := stored for persistent parameters, defaults otherwise
    void factoryReset(); // stored and live := defaults

private:
    std::vector<Parameter> params_;
};

// Reads one cell text: "x" followed by hexadecimal (a 16-digit value is a
// 64-bit two's complement) or a plain decimal integer. Nothing on bad text.
std::optional<std::int64_t> parseCell(std::string_view text);

} // namespace qzsim
