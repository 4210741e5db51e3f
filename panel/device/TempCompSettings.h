#pragma once
// Temperature compensation settings kept in cfg.ini, section [TEMPCOMP].
// Missing or malformed keys read as the defaults; a set of values that does
// not validate reads as the defaults too, with the reason in error.

#include "TempComp.h"
#include "TempFit.h"

#include <QString>

#include <optional>

namespace qz::device {

struct TempCompLoad {
    TempCompSettings settings;
    QString error; // "" when the section was read as it is
};

TempCompLoad loadTempCompSettings(const QString& iniPath);
// Validates first; writes the whole section in one replacement of the file.
// "" on success, else why nothing was written.
QString saveTempCompSettings(const QString& iniPath, const TempCompSettings& settings);

// The saved positions of the panel's history file (history.ini: one section
// per position, "foc" in micrometres, "temp" in degrees C) that carry a
// temperature, as points for a fit. Entries without one are left out.
std::vector<TemperaturePoint> historyTemperaturePoints(const QString& historyIni);

// A position a client marked as focused, kept in the history file like one
// the operator saved: a new section with "dt" (now), "foc" (micrometres),
// "rot" (camera angle, degrees), "comment" and, when known, "temp" (the
// averaged temperature), in one replacement of the file. "" on success,
// else why nothing was written.
QString recordFocusedPosition(const QString& historyIni, float focMicrometres, float rotDegrees,
                              std::optional<double> temperature, const QString& comment);

} // namespace qz::device
