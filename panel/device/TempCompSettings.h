#pragma once
// Temperature compensation settings kept in cfg.ini, section [TEMPCOMP].
// Missing or malformed keys read as the defaults; a set of values that does
// not validate reads as the defaults too, with the reason in error.

#include "TempComp.h"
#include "TempFit.h"

#include <QDateTime>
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

// One saved position appended to the history file under a new section (a
// GUID in braces): "dt" (when, ISO 8601), "foc" (micrometres), "rot" (camera
// angle, degrees), "comment" and, when known, "temp" (the averaged
// temperature, degrees C), in one replacement of the file. The operator's
// saves and the positions clients mark as focused both land here. "" on
// success, else why nothing was written (the file is then as it was).
QString recordSavedPosition(const QString& historyIni, const QDateTime& when, float focMicrometres, float rotDegrees,
                            const QString& comment, std::optional<double> temperature);

// A number as the history file keeps it: the shortest text that reads back
// as the same single-precision value, "." as the decimal point.
QString savedPositionNumber(float v);

} // namespace qz::device
