#pragma once
// The unit's parameter set as this program knows it: every parameter's name,
// serial code, shape, format and element count, what it is to the unit (a
// stored setting, a live reading, a target, a command), and for the stored
// settings the values they may take.
//
// A whole-set write (TConf::DownloadAll) sends only what this table calls a
// stored setting, under the table's code, shape and format, with values in
// the table's range; AcceptStoredParameter says why a property of a document
// is refused. A configuration file is never trusted to say which code moves
// a motor.
//
// Pure: no link, no files. Any thread.

#include "Configmodule.h"

#include <QString>

#include <cstdint>
#include <span>

namespace qz::config {

enum class ParameterRole {
    Stored,  // part of the stored configuration: a whole-set write may send it
    Reading, // the unit's own state (status, position, temperature, ...)
    Target,  // sets a move going
    Command, // acts when written (position preset, display mailbox)
};

struct ParameterSpec {
    const char* mname;
    int code;
    PropShape shape;
    const char* format; // "U8", "I16", ... as the file spells it
    int elements;       // 1 for a single value
    ParameterRole role;
    // Values a stored setting may take, read as the format reads them (a U32
    // above 2^31 as its unsigned value). Ignored for the other roles.
    std::int64_t min;
    std::int64_t max;
    // The step conversions divide by it.
    bool divisor = false;
};

using ParameterTable = std::span<const ParameterSpec>;

// The table of the unit this program drives.
ParameterTable ProgramParameters();

// The entry whose mname equals mname without regard to case; nullptr when none.
const ParameterSpec* FindSpec(ParameterTable table, const QString& mname);

// Empty when property may go to the unit in a whole-set write: its mname is
// a stored setting of table, and code, type, format, element count and every
// configData value agree with the table. Otherwise the reason, naming the
// parameter. A configData cell that holds no number is left to the
// transfer's own check (it is refused there with its own message).
QString AcceptStoredParameter(XmlNode property, ParameterTable table);

} // namespace qz::config
