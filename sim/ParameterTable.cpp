/*
 * Loads parameters from an XML device description and keeps three copies of each parameter's
 * cells. The defaults come from the file. The stored copy is saved by store() for persistent
 * parameters. The live copy is what gets, sets and protocol commands use. Every value entering a
 * cell passes through normalise(), so cells hold the parameter's 1-, 2- or 4-byte width,
 * sign-extended when signed. powerCycle() and factoryReset() rebuild the live cells from the other
 * copies.
 */
#include "ParameterTable.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace qzsim {
namespace {

bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

} // namespace

// Accepts decimal with an optional sign, or x followed by 1-16 hex digits, with surrounding
// spaces; the whole text must be the number. Examples: "xFF" gives 255 and " +12 " gives 12, while
// "12a" and "x" give nothing. Hex is read unsigned, so values above x7FFFFFFFFFFFFFFF come back
// negative.
std::optional<std::int64_t> parseCell(std::string_view text)
{
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    if (text.front() == 'x' || text.front() == 'X') {
        text.remove_prefix(1);
        if (text.empty() || text.size() > 16)
            return std::nullopt;
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
        if (ec != std::errc() || p != text.data() + text.size())
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (text.front() == '+')
        text.remove_prefix(1);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (ec != std::errc() || p != text.data() + text.size())
        return std::nullopt;
    return v;
}

// Rows may differ in length, so the column is checked against its own row.
bool Parameter::has(int row, int column) const
{
    return row >= 0 && column >= 0 && static_cast<std::size_t>(row) < live.size() &&
           static_cast<std::size_t>(column) < live[static_cast<std::size_t>(row)].size();
}

// Keeps the low 8, 16 or 32 bits and sign-extends the narrow sizes when signed. Example: 200
// becomes -56 in a signed 8-bit parameter, and 300 becomes 44 in an unsigned one.
std::int32_t Parameter::normalise(std::int64_t value) const
{
    auto u = static_cast<std::uint64_t>(value);
    switch (size) {
    case 1: return isSigned ? static_cast<std::int8_t>(u & 0xFF) : static_cast<std::int32_t>(u & 0xFF);
    case 2: return isSigned ? static_cast<std::int16_t>(u & 0xFFFF) : static_cast<std::int32_t>(u & 0xFFFF);
    default: return static_cast<std::int32_t>(static_cast<std::uint32_t>(u & 0xFFFFFFFFu));
    }
}

// Big-endian, exactly size bytes: -2 in a 2-byte parameter encodes as FF FE.
std::vector<std::uint8_t> Parameter::encode(std::int32_t value) const
{
    std::vector<std::uint8_t> out;
    auto u = static_cast<std::uint32_t>(value);
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    return out;
}

// Reads size bytes, most significant first; the caller must supply that many.
std::int32_t Parameter::decode(const std::uint8_t* bytes) const
{
    std::uint32_t u = 0;
    for (int i = 0; i < size; ++i)
        u = (u << 8) | bytes[i];
    return normalise(u);
}

// Looks for devices/device with dev=QZ and then its config element. Each property needs a name, a
// code of 0-255 and a format naming 8, 16 or 32 bits. The format is signed unless it contains U,
// and persistent is "yes" in any case. One bad property or cell fails the whole load, with a
// message in error.
std::optional<ParameterTable> ParameterTable::load(const std::string& file, std::string& error)
{
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_file(file.c_str());
    if (!parsed) {
        error = "cannot read parameter file " + file + ": " + parsed.description();
        return std::nullopt;
    }
    pugi::xml_node config = doc.child("devices").find_child_by_attribute("device", "dev", "QZ").child("config");
    if (!config) {
        error = "no device QZ with a config element in " + file;
        return std::nullopt;
    }
    ParameterTable table;
    for (pugi::xml_node prop : config.children("property")) {
        Parameter p;
        p.name = prop.attribute("mname").as_string();
        auto code = parseCell(prop.attribute("code").as_string());
        std::string format = prop.child("format").text().as_string();
        p.size = format.find('8') != std::string::npos    ? 1
                 : format.find("16") != std::string::npos ? 2
                 : format.find("32") != std::string::npos ? 4
                                                          : 0;
        p.isSigned = format.find('U') == std::string::npos;
        p.persistent = equalNoCase(trim(prop.attribute("persistent").as_string()), "yes");
        if (p.name.empty() || !code || *code < 0 || *code > 255 || p.size == 0) {
            error = "parameter '" + p.name + "' in " + file + " has no usable code or format";
            return std::nullopt;
        }
        p.code = static_cast<std::uint8_t>(*code);
        for (pugi::xml_node r : prop.child("configData").children("r")) {
            std::vector<std::int32_t> row;
            for (pugi::xml_node c : r.children("c")) {
                auto v = parseCell(c.text().as_string());
                if (!v) {
                    error = "parameter '" + p.name + "' in " + file + " has a cell that is not a number";
                    return std::nullopt;
                }
                row.push_back(p.normalise(*v));
            }
            p.defaults.push_back(std::move(row));
        }
        // A parameter without cells gets a single 0, so row 0, column 0 always exists.
        if (p.defaults.empty() || p.defaults.front().empty())
            p.defaults = {{0}};
        p.live = p.stored = p.defaults;
        table.params_.push_back(std::move(p));
    }
    if (table.params_.empty()) {
        error = "no parameters in " + file;
        return std::nullopt;
    }
    return table;
}

Parameter* ParameterTable::byCode(std::uint8_t code)
{
    auto it = std::find_if(params_.begin(), params_.end(), [code](const Parameter& p) { return p.code == code; });
    return it == params_.end() ? nullptr : &*it;
}

// Shares the const lookup: names match ignoring case, and the first match wins.
Parameter* ParameterTable::byName(std::string_view name)
{
    return const_cast<Parameter*>(std::as_const(*this).byName(name));
}

const Parameter* ParameterTable::byName(std::string_view name) const
{
    auto it =
        std::find_if(params_.begin(), params_.end(), [name](const Parameter& p) { return equalNoCase(p.name, name); });
    return it == params_.end() ? nullptr : &*it;
}

// Column comes before row here, unlike the order in Parameter::has.
std::optional<std::int32_t> ParameterTable::get(std::string_view name, int column, int row) const
{
    const Parameter* p = byName(name);
    if (!p || !p->has(row, column))
        return std::nullopt;
    return p->live[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

// The value is cut to the parameter's width; false for an unknown name or cell.
bool ParameterTable::set(std::string_view name, int column, std::int32_t value, int row)
{
    Parameter* p = byName(name);
    if (!p || !p->has(row, column))
        return false;
    p->live[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = p->normalise(value);
    return true;
}

// Only persistent parameters are saved; powerCycle ignores the stored copy of the others.
void ParameterTable::store()
{
    for (Parameter& p : params_)
        if (p.persistent)
            p.stored = p.live;
}

void ParameterTable::powerCycle()
{
    for (Parameter& p : params_)
        p.live = p.persistent ? p.stored : p.defaults;
}

// Stored values are overwritten too, so an earlier store() is lost.
void ParameterTable::factoryReset()
{
    for (Parameter& p : params_)
        p.live = p.stored = p.defaults;
}

} // namespace qzsim
