#include "PositionHistory.h"

#include "IniFile.h"

#include <QFileInfo>
#include <QUuid>

#include <charconv>

namespace qz::core {

namespace {

const QString KeyDate = QStringLiteral("dt");
const QString KeyFocuser = QStringLiteral("foc");
const QString KeyRotator = QStringLiteral("rot");
const QString KeyComment = QStringLiteral("comment");

float readFloat(const IniFile& ini, const QString& section, const QString& key)
{
    bool ok = false;
    const float v = ini.readString(section, key, QString()).trimmed().toFloat(&ok);
    return ok ? v : 0.0f;
}

} // namespace

QString PositionHistory::numberText(float v)
{
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return QString::fromLatin1(buffer, static_cast<int>(r.ptr - buffer));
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
        if (!e.dt.isValid())
            e.dt = QDateTime::currentDateTime();
        e.foc = readFloat(ini, section, KeyFocuser);
        e.rot = readFloat(ini, section, KeyRotator);
        e.comment = ini.readString(section, KeyComment, QStringLiteral("no comment"));
        entries_.push_back(e);
    }
}

bool PositionHistory::add(const QString& comment, float focMicrometres, float rotDegrees, const QDateTime& when)
{
    // Without a configuration folder there is nowhere to keep positions (an
    // empty name would land in the working folder).
    if (path_.isEmpty()) {
        load();
        return false;
    }
    IniFile ini(path_);
    const QString section = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    const bool ok = ini.writeSection(section, {{KeyDate, when.toString(Qt::ISODate)},
                                               {KeyFocuser, numberText(focMicrometres)},
                                               {KeyRotator, numberText(rotDegrees)},
                                               {KeyComment, comment}});
    load();
    return ok;
}

void PositionHistory::remove(int index)
{
    if (index < 0 || index >= entries_.size())
        return;
    IniFile ini(path_);
    ini.eraseSection(entries_[index].section);
    load();
}

} // namespace qz::core
