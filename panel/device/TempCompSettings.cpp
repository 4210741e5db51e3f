/*
 * Connects TempCompSettings and the history of saved positions to INI files through IniFile.
 * Loading starts from the defaults, reads each [TEMPCOMP] key with its default as the fallback,
 * then validates the whole set. Saving validates first and then replaces the section. The history
 * side writes each saved position as a new section and reads back the ones carrying a temperature
 * as fit points.
 */
#include "TempCompSettings.h"

#include "IniFile.h"

#include <QUuid>

#include <charconv>
#include <cmath>

namespace qz::device {

namespace {
const QString Section = QStringLiteral("TEMPCOMP");
}

TempCompLoad loadTempCompSettings(const QString& iniPath)
{
    TempCompLoad r;
    const IniFile ini(iniPath);
    // A file error is noted but reading goes on, so the defaults come back together with that
    // message.
    if (!ini.error().isEmpty())
        r.error = ini.error();
    TempCompSettings s;
    s.enabled = ini.readBool(Section, QStringLiteral("enabled"), s.enabled);
    bool ok = false;
    // Read as text so that a missing key, which keeps the default silently, can be told from a
    // malformed one, which keeps the default but sets the error.
    const QString coef = ini.readString(Section, QStringLiteral("coefficient"), QString());
    const double c = coef.toDouble(&ok);
    if (ok)
        s.coefficient = c;
    else if (!coef.isEmpty())
        r.error = QStringLiteral("[TEMPCOMP] coefficient \"%1\" is not a number").arg(coef);
    s.window = std::chrono::seconds(ini.readInteger(Section, QStringLiteral("window"), int(s.window.count())));
    s.deadBand = ini.readInteger(Section, QStringLiteral("dead_band"), s.deadBand);
    s.holdLimit = std::chrono::seconds(ini.readInteger(Section, QStringLiteral("hold_limit"), int(s.holdLimit.count())));
    s.maxMove = ini.readInteger(Section, QStringLiteral("max_move"), s.maxMove);
    // A failing set returns the default-constructed settings in r, and its message replaces any
    // earlier error.
    const std::string why = s.validate();
    if (!why.empty()) {
        r.error = QStringLiteral("[TEMPCOMP] in %1: %2").arg(iniPath, QString::fromStdString(why));
        return r;
    }
    r.settings = s;
    return r;
}

std::vector<TemperaturePoint> historyTemperaturePoints(const QString& historyIni)
{
    std::vector<TemperaturePoint> points;
    const IniFile ini(historyIni);
    for (const QString& section : ini.sections()) {
        bool okT = false, okF = false;
        const double t = ini.readString(section, QStringLiteral("temp"), QString()).trimmed().toDouble(&okT);
        const double f = ini.readString(section, QStringLiteral("foc"), QString()).trimmed().toDouble(&okF);
        // Sections without a readable, finite temp or foc, such as positions saved without a
        // temperature, are skipped.
        if (okT && okF && std::isfinite(t) && std::isfinite(f))
            points.push_back({t, f});
    }
    return points;
}

QString savedPositionNumber(float v)
{
    char buffer[32];
    // to_chars without a format gives the shortest text that reads back to the same float, with
    // "." whatever the locale.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return QString::fromLatin1(buffer, static_cast<int>(r.ptr - buffer));
}

QString recordSavedPosition(const QString& historyIni, const QDateTime& when, float focMicrometres, float rotDegrees,
                            const QString& comment, std::optional<double> temperature)
{
    if (historyIni.isEmpty())
        return QStringLiteral("There is no configuration folder to keep the position in.");
    IniFile ini(historyIni);
    // A fresh upper-case braced UUID on each call puts every save in its own section.
    const QString section = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    QList<QPair<QString, QString>> keys = {{QStringLiteral("dt"), when.toString(Qt::ISODate)},
                                           {QStringLiteral("foc"), savedPositionNumber(focMicrometres)},
                                           {QStringLiteral("rot"), savedPositionNumber(rotDegrees)},
                                           {QStringLiteral("comment"), comment}};
    // An unknown or non-finite temperature leaves the key out, so historyTemperaturePoints skips
    // this entry.
    if (temperature && std::isfinite(*temperature))
        keys.append({QStringLiteral("temp"), QString::number(*temperature, 'f', 2)});
    // When IniFile gives no write error text, this falls back to a generic message naming the
    // path.
    if (!ini.writeSection(section, keys))
        return ini.writeError().isEmpty() ? QStringLiteral("Write error (%1)").arg(historyIni) : ini.writeError();
    return {};
}

QString saveTempCompSettings(const QString& iniPath, const TempCompSettings& s)
{
    const std::string why = s.validate();
    if (!why.empty())
        return QString::fromStdString(why);
    IniFile ini(iniPath);
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("enabled"), s.enabled ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("coefficient"), QString::number(s.coefficient, 'g', 10)},
        {QStringLiteral("window"), QString::number(s.window.count())},
        {QStringLiteral("dead_band"), QString::number(s.deadBand)},
        {QStringLiteral("hold_limit"), QString::number(s.holdLimit.count())},
        {QStringLiteral("max_move"), QString::number(s.maxMove)},
    };
    if (!ini.writeSection(Section, values))
        return ini.writeError().isEmpty() ? (ini.error().isEmpty() ? QStringLiteral("Cannot write %1").arg(iniPath) : ini.error())
                                          : ini.writeError();
    return {};
}

} // namespace qz::device
