/*
 * Turns one Reading into the two forms qzctl prints: aligned text lines for people and a compact
 * one-line JSON object. Every number shown goes through fixed, and the JSON reads its decimals
 * back from that same text (rounded), so both forms give the same digits. axisFlags and axisJson
 * give the focuser and the rotator the same per-axis fields, and each form then adds that axis's
 * own positions and angles.
 */
#include "Report.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qzctl {

namespace {

QString yesNo(bool b)
{
    return b ? QStringLiteral("yes") : QStringLiteral("no");
}

// Follows an axis line. The error code is added only while diagnosis is set, giving for example "
// moving no  origin yes  diagnosis yes (error 7)".
QString axisFlags(const AxisReading& a)
{
    QString t = QStringLiteral("  moving %1  origin %2  diagnosis %3")
                    .arg(yesNo(a.moving), yesNo(a.origin), yesNo(a.diagnosis));
    if (a.diagnosis)
        t += QStringLiteral(" (error %1)").arg(a.errorCode);
    return t;
}

// The value as the text form shows it, so JSON and text agree to the digit.
double rounded(double v, int decimals)
{
    // Going through the text drops the binary tail: 12.3456 at 1 decimal becomes "12.3" and then
    // 12.3.
    return fixed(v, decimals).toDouble();
}

QJsonObject axisJson(const AxisReading& a)
{
    return {{QStringLiteral("steps"), a.steps},
            {QStringLiteral("moving"), a.moving},
            {QStringLiteral("origin"), a.origin},
            {QStringLiteral("diagnosis"), a.diagnosis},
            {QStringLiteral("errorCode"), a.errorCode}};
}

} // namespace

QString fixed(double value, int decimals)
{
    QString t = QString::number(value, 'f', decimals);
    // A negative value that rounds to zero prints as "-0.0". The test compares the zero count with
    // the length minus the sign and the point: "-0.0" has 4 characters and 2 zeros, and 4 - 2 = 2,
    // so the sign goes. With 0 decimals, "-0" has 1 zero and 2 - 1 = 1. "-10.0" has 5 characters
    // but only 2 zeros, so it keeps its sign.
    if (t.startsWith(QLatin1Char('-')) && t.count(QLatin1Char('0')) == t.size() - (decimals > 0 ? 2 : 1))
        t.remove(0, 1);
    return t;
}

QStringList statusBitNames(std::uint32_t reg)
{
    static const struct {
        std::uint32_t bit;
        const char* name;
    } bits[] = {
        {0x0001, "focuser moving"}, {0x0002, "focuser diagnosis"}, {0x0004, "focuser origin"},
        {0x0010, "awake low"},      {0x0100, "rotator moving"},    {0x0200, "rotator diagnosis"},
        {0x0400, "rotator origin"}, {0x1000, "awake high"},        {0x4000, "display connected"},
    };
    QStringList names;
    std::uint32_t known = 0;
    // known gathers every bit in the table while the set ones are named in table order, so 0x0101
    // gives "focuser moving", "rotator moving".
    for (const auto& b : bits) {
        known |= b.bit;
        if (reg & b.bit)
            names << QString::fromLatin1(b.name);
    }
    // Set bits outside the table are reported together in lower-case hex, so 0x8001 gives "focuser
    // moving", "other bits 0x8000".
    if (reg & ~known)
        names << QStringLiteral("other bits 0x%1").arg(reg & ~known, 0, 16);
    if (names.isEmpty())
        names << QStringLiteral("no bit set");
    return names;
}

QString readingText(const Reading& r)
{
    QString t;
    t += QStringLiteral("port         %1\n").arg(r.port);
    t += QStringLiteral("driver       %1\n")
             .arg(r.driver.known ? QString::fromStdString(r.driver.text) : QStringLiteral("?"));
    t += QStringLiteral("display      %1\n")
             .arg(r.displayConnected ? QStringLiteral("connected") : QStringLiteral("not connected"));
    t += QStringLiteral("motors       %1\n").arg(r.awake ? QStringLiteral("on") : QStringLiteral("off"));
    t += QStringLiteral("temperature  %1 C\n").arg(fixed(r.temperatureTenths / 10.0, 1));
    // The register is shown as 8 upper-case hex digits with leading zeros, for example 0x4001 as
    // "00004001", followed by its bit names.
    t += QStringLiteral("status       %1 (%2)\n")
             .arg(QStringLiteral("%1").arg(r.statusRegister, 8, 16, QLatin1Char('0')).toUpper(),
                  statusBitNames(r.statusRegister).join(QStringLiteral(", ")));
    // The first arg fills %1 and %2 together. The second call then fills the remaining %3 with the
    // step count.
    t += QStringLiteral("focuser      %1 %2 (%3 steps)")
             .arg(fixed(r.focuserPosition, 1), r.lengthUnit)
             .arg(r.focuser.steps) +
         axisFlags(r.focuser) + QLatin1Char('\n');
    t += QStringLiteral("rotator      %1 deg camera, %2 deg mechanical (%3 steps, offset %4 steps)")
             .arg(fixed(r.cameraAngle, 3), fixed(r.mechanicalAngle, 3))
             .arg(r.rotator.steps)
             .arg(r.offsetSteps) +
         axisFlags(r.rotator) + QLatin1Char('\n');
    return t;
}

QByteArray readingJson(const Reading& r)
{
    QJsonObject driver;
    // An unknown driver leaves an empty object rather than null, so "driver" is always an object.
    if (r.driver.known) {
        driver = {{QStringLiteral("text"), QString::fromStdString(r.driver.text)},
                  {QStringLiteral("major"), r.driver.major},
                  {QStringLiteral("minor"), r.driver.minor},
                  {QStringLiteral("m"), r.driver.m},
                  {QStringLiteral("c"), r.driver.c},
                  {QStringLiteral("ms"), r.driver.ms}};
    }
    QJsonObject focuser = axisJson(r.focuser);
    focuser.insert(QStringLiteral("position"), rounded(r.focuserPosition, 1));
    focuser.insert(QStringLiteral("unit"), r.lengthUnit);
    QJsonObject rotator = axisJson(r.rotator);
    rotator.insert(QStringLiteral("cameraAngle"), rounded(r.cameraAngle, 3));
    rotator.insert(QStringLiteral("mechanicalAngle"), rounded(r.mechanicalAngle, 3));
    rotator.insert(QStringLiteral("offsetSteps"), r.offsetSteps);
    const QJsonObject o{{QStringLiteral("port"), r.port},
                        {QStringLiteral("driver"), driver},
                        {QStringLiteral("display"), r.displayConnected},
                        {QStringLiteral("awake"), r.awake},
                        {QStringLiteral("statusRegister"), static_cast<qint64>(r.statusRegister)},
                        {QStringLiteral("temperature"), rounded(r.temperatureTenths / 10.0, 1)},
                        {QStringLiteral("focuser"), focuser},
                        {QStringLiteral("rotator"), rotator}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace qzctl
