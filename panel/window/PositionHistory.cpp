/*
 * Reads and changes the saved-position file through IniFile. load() turns every section into one
 * entry, and add() and remove() change the file and then call load(), so entries_ only ever holds
 * what was just read back. historyPoints picks from those entries the ones a temperature fit can
 * use.
 */
#include "PositionHistory.h"

#include "IniFile.h"
#include "TempCompSettings.h"

#include <QFileInfo>

#include <cmath>

namespace qz::core {

namespace {

const QString KeyDate = QStringLiteral("dt");
const QString KeyFocuser = QStringLiteral("foc");
const QString KeyRotator = QStringLiteral("rot");
const QString KeyComment = QStringLiteral("comment");
const QString KeyTemperature = QStringLiteral("temp");

// A missing key reads as an empty string, which toFloat rejects, so missing and non-numeric values
// both give 0; blanks are trimmed first, so " 12.5 " reads as 12.5.
float readFloat(const IniFile& ini, const QString& section, const QString& key)
{
    bool ok = false;
    const float v = ini.readString(section, key, QString()).trimmed().toFloat(&ok);
    return ok ? v : 0.0f;
}

} // namespace

std::vector<qz::device::TemperaturePoint> historyPoints(const QList<TpyHystoryEl>& entries)
{
    std::vector<qz::device::TemperaturePoint> points;
    // The points keep the order of the entries; with three entries of which only one has a
    // temperature, the result holds one point.
    for (const TpyHystoryEl& e : entries)
        if (e.temperature)
            points.push_back({*e.temperature, e.foc});
    return points;
}

QString PositionHistory::numberText(float v)
{
    return qz::device::savedPositionNumber(v);
}

void PositionHistory::load()
{
    entries_.clear();
    if (!QFileInfo::exists(path_))
        return;
    const IniFile ini(path_);
    for (const QString& section : ini.sections()) {
        TpyHystoryEl e;
        e.section = section;
        e.dt = QDateTime::fromString(ini.readString(section, KeyDate, QString()), Qt::ISODate);
        // A missing or unreadable date takes the time of this load, so such an entry shows a new
        // time at every reload.
        if (!e.dt.isValid())
            e.dt = QDateTime::currentDateTime();
        e.foc = readFloat(ini, section, KeyFocuser);
        e.rot = readFloat(ini, section, KeyRotator);
        e.comment = ini.readString(section, KeyComment, QStringLiteral("no comment"));
        bool ok = false;
        const double t = ini.readString(section, KeyTemperature, QString()).trimmed().toDouble(&ok);
        // A value that parses but is not finite is dropped as well, so temperature stays empty
        // rather than carrying it into a fit.
        if (ok && std::isfinite(t))
            e.temperature = t;
        entries_.push_back(e);
    }
}

bool PositionHistory::add(const QString& comment, float focMicrometres, float rotDegrees, const QDateTime& when,
                          std::optional<double> temperature)
{
    // Without a configuration folder there is nowhere to keep positions (an
    // empty name would land in the working folder).
    if (path_.isEmpty()) {
        load();
        return false;
    }
    // recordSavedPosition reports success with an empty text; any other text means the file was
    // not written.
    const bool ok =
        qz::device::recordSavedPosition(path_, when, focMicrometres, rotDegrees, comment, temperature).isEmpty();
    load();
    return ok;
}

void PositionHistory::remove(int index)
{
    // An index outside the list changes nothing and does not reload.
    if (index < 0 || index >= entries_.size())
        return;
    IniFile ini(path_);
    // The entry is found by its stored section name, so the index is only used to look that name
    // up.
    ini.eraseSection(entries_[index].section);
    load();
}

} // namespace qz::core
