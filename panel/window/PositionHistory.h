#pragma once
// The saved positions of the "Coordinate history" group: history.ini in the
// configuration folder, one section per position, named by a new GUID in
// braces. Keys: "dt" (local date and time, ISO 8601), "foc" (focuser,
// micrometres), "rot" (camera angle, degrees), "comment", and "temp" (the
// averaged temperature in degrees C when the position was saved; absent in
// older files and when no temperature was known, and then not used).
//
// The list always mirrors the file as it is on disk: load() rebuilds it, and
// add() and remove() reload it afterwards, so a file edited or deleted while
// the panel runs is taken as it then is. A missing, empty or hand-edited
// file never fails the load: keys that are missing or not numbers read with
// their defaults (now, 0, 0, "no comment"). Each add writes its four keys in
// one replacement of the file, so a failed write leaves the previous file
// whole. Main thread only; no widgets.

#include <QDateTime>
#include <QList>
#include <QString>

#include "TempFit.h"

#include <optional>
#include <vector>

namespace qz::core {

struct TpyHystoryEl {
    QDateTime dt;
    QString comment;
    float foc = 0; // micrometres
    float rot = 0; // degrees
    std::optional<double> temperature; // degrees C; empty: not recorded or not a number
    QString section;
};

// The entries that carry a temperature, as (degrees C, micrometres) points for a fit.
std::vector<qz::device::TemperaturePoint> historyPoints(const QList<TpyHystoryEl>& entries);

class PositionHistory {
public:
    explicit PositionHistory(QString path) : path_(std::move(path)) {}

    const QString& fileName() const { return path_; }

    // Rebuilds the list from the file (empty when the file does not exist).
    void load();
    const QList<TpyHystoryEl>& entries() const { return entries_; }

    // Appends a position under a new section; false ("Write error") when the
    // file could not be written. The list is reloaded either way.
    bool add(const QString& comment, float focMicrometres, float rotDegrees,
             const QDateTime& when = QDateTime::currentDateTime(),
             std::optional<double> temperature = std::nullopt);

    // Erases the section of entry index; a failure is ignored, as an entry
    // that cannot be removed simply stays listed. The list is reloaded.
    void remove(int index);

    // Number text for the file: the shortest form that reads back as the
    // same single-precision value, "." as the decimal point.
    static QString numberText(float v);

private:
    QString path_;
    QList<TpyHystoryEl> entries_;
};

} // namespace qz::core
