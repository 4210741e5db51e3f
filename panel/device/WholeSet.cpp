/*
 * Compares an incoming parameter set with what the unit holds, keeps timestamped backups of the
 * unit's set, and writes a whole set. compareSets builds rows grouped as refused, changed and
 * same, which table() and refusalText() render. WriteWholeSet first compares with no present set
 * to catch refusals without line traffic. It then reads the unit into a separate document, asks,
 * backs up, and only then downloads. ReadPresentSet points a document at the session's link and
 * progress receiver for one read and restores both afterwards.
 */
#include "WholeSet.h"

#include "Communicationobjects.h"
#include "ConfigText.h"
#include "Configmodule.h"
#include "DocumentValues.h"
#include "Mycrypt.h"
#include "ParameterTable.h"
#include "ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace qz::device {

namespace {

// Maps a stored parameter name to the label the operator sees, with an optional unit.
struct Description {
    const char* mname;
    const char* text;
    const char* unit; // "" when the value is a plain number or a code
};

// What the operator knows each stored setting as. Limits carry no unit here:
// their values are converted to the display units.
constexpr Description kDescriptions[] = {
    {"semiCircle_rotator", "Rotator semicircle", ""},
    {"offset_rotatore", "Camera angle offset", "rotator steps"},
    {"position_range_limit_min", "Lower travel limit", ""},
    {"position_range_limit_max", "Upper travel limit", ""},
    {"backlash_steps", "Backlash", "steps"},
    {"feed_constant_num", "Feed constant, numerator", ""},
    {"feed_constant_den", "Feed constant, denominator", ""},
    {"gear_ratio_num", "Gear ratio, numerator", ""},
    {"gear_ratio_den", "Gear ratio, denominator", ""},
    {"num_full_steps_motor", "Full steps per motor turn", ""},
    {"microstep_value", "Microsteps per full step", ""},
    {"max_speed", "Maximum speed", "steps/s"},
    {"min_speed", "Minimum speed", "steps/s"},
    {"acceleration", "Acceleration", "steps/s2"},
    {"deceleration", "Deceleration", "steps/s2"},
    {"motor_current", "Motor current", "mA"},
    {"hold_current", "Holding current", "mA"},
    {"hold_current_delay", "Delay before the holding current", "ms"},
    {"jog_speed_slow", "Jog speed, slow", "steps/s"},
    {"jog_speed_fast", "Jog speed, fast", "steps/s"},
    {"home_speed", "Homing speed", "steps/s"},
    {"home_offset", "Homing offset", "steps"},
    {"home_direction", "Homing direction", ""},
    {"motor_direction", "Motor direction", ""},
    {"driver_options", "Driver options", ""},
    {"display_brightness", "Display brightness", "%"},
    {"temperature_compensation", "Temperature compensation", ""},
    {"idle_timeout", "Idle time-out", "s"},
};

// A linear, case-insensitive search; null for unknown names, in which case describe falls back to
// the raw name.
const Description* findDescription(const QString& mname)
{
    for (const Description& d : kDescriptions)
        if (mname.compare(QLatin1String(d.mname), Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

bool isLimit(const QString& mname)
{
    return mname.compare(QLatin1String("position_range_limit_min"), Qt::CaseInsensitive) == 0 ||
           mname.compare(QLatin1String("position_range_limit_max"), Qt::CaseInsensitive) == 0;
}

QString describe(const QString& mname, int column, int elements)
{
    const Description* d = findDescription(mname);
    QString text = d ? QLatin1String(d->text) : mname;
    // Two elements read as focuser (column 0) and rotator; more as numbered elements; one gets no
    // suffix. For example, backlash_steps at column 1 of 2 gives "Backlash, rotator (steps)".
    if (elements == 2)
        text += column == 0 ? QStringLiteral(", focuser") : QStringLiteral(", rotator");
    else if (elements > 2)
        text += QStringLiteral(", element %1").arg(column);
    if (d && *d->unit)
        text += QStringLiteral(" (%1)").arg(QLatin1String(d->unit));
    return text;
}

// The number a cell holds, as its format reads it (a four-byte unsigned
// value kept as its two's-complement reading comes back unsigned).
std::optional<qint64> cellValue(XmlNode property, const char* data, int column)
{
    const XmlNode row = TConf::FindRow(property.child(data), 0);
    const auto cell = !row ? std::nullopt : TConf::FindCell(row, column);
    if (!cell)
        return std::nullopt;
    auto v = config::cellToNumber(TConf::TextOf(cell->cell), cell->hex);
    const PropertyInfo info = TConf::DescribeProperty(property);
    // The reading is corrected only for unsigned four-byte properties: a stored -1 becomes
    // 4294967295.
    if (v && !info.isSigned && info.size == 4 && *v < 0)
        *v += 0x100000000LL;
    return v;
}

// Elements of a property as its deviceData holds them.
int elementCount(XmlNode property)
{
    // The present document's vector length comes from VectorLength, while an incoming set's length
    // comes from cellCount's count of configData cells.
    return TConf::DescribeProperty(property).shape == PropShape::Vector ? TConf::VectorLength(property) : 1;
}

int cellCount(XmlNode property)
{
    // With no row, the loop never runs and the count is 0.
    const XmlNode row = TConf::FindRow(property.child("configData"), 0);
    int n = 0;
    for (XmlNode c = row.child("c"); c; c = c.next_sibling("c"))
        ++n;
    return n;
}

QString valueText(const QString& mname, int column, qint64 value, const LengthText& length)
{
    // Only the two travel limits are converted. Column 0 is the focuser: 12345 gives 1234.5 um
    // unless the length callback formats it. Other columns use degrees: 1800000 gives 180.0000
    // deg.
    if (!isLimit(mname))
        return QString::number(value);
    if (column == 0) {
        const double micrometres = static_cast<double>(value) / 10.0; // stored in tenths of a micrometre
        return length ? length(micrometres) : QStringLiteral("%1 um").arg(micrometres, 0, 'f', 1);
    }
    // stored in ten-thousandths of a degree
    return QStringLiteral("%1 deg").arg(static_cast<double>(value) / 10000.0, 0, 'f', 4);
}

QString padded(const QString& s, int width)
{
    return s.leftJustified(width, QLatin1Char(' '));
}

const QRegularExpression& backupName()
{
    // Compiled once. Only names of the form date_time_driver-version with an optional _n suffix
    // count as backups, so listing and trimming never touch other files in the folder.
    static const QRegularExpression re(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}_\d{6}_driver-[0-9.]+(_\d+)?\.xmlc$)"));
    return re;
}

QString driverVersion(const CommObjClass& comm)
{
    return QStringLiteral("%1.%2").arg(comm.version_major).arg(comm.version_minor);
}

} // namespace

// ---- The difference ----

bool SetDifference::refused() const
{
    return std::any_of(rows.begin(), rows.end(), [](const SetRow& r) { return !r.refusal.isEmpty(); });
}

QString SetDifference::countText() const
{
    return QStringLiteral("%1 of %2 values change").arg(changed).arg(total());
}

QString SetDifference::refusalText() const
{
    QStringList lines;
    // Duplicates are dropped and order is kept, since every element row of a refused vector
    // carries the same reason.
    for (const SetRow& r : rows)
        if (!r.refusal.isEmpty() && !lines.contains(r.refusal))
            lines << r.refusal;
    return lines.join(QLatin1Char('\n'));
}

QString SetDifference::table() const
{
    // An empty present cell shows "-" after a read and "(not read)" when no present set was given.
    const QString notRead = presentRead ? QStringLiteral("-") : QStringLiteral("(not read)");
    // The minimum widths are the lengths of the header words name, present and new.
    int wName = 4, wPresent = 7, wNext = 3;
    for (const SetRow& r : rows) {
        wName = std::max(wName, static_cast<int>(r.name.size()));
        wPresent = std::max(wPresent, static_cast<int>((r.present.isEmpty() ? notRead : r.present).size()));
        wNext = std::max(wNext, static_cast<int>(r.next.size()));
    }
    QString out = countText() + QLatin1Char('\n');
    out += QStringLiteral("  ") + padded(QStringLiteral("name"), wName) + QStringLiteral("  ") +
           padded(QStringLiteral("present"), wPresent) + QStringLiteral("  ") + padded(QStringLiteral("new"), wNext) +
           QStringLiteral("  description\n");
    QString lastRefusal;
    for (const SetRow& r : rows) {
        // The marks are ! for a refused row, * for a changed row and a blank for an unchanged one.
        const QChar mark = !r.refusal.isEmpty() ? QLatin1Char('!') : r.changed ? QLatin1Char('*') : QLatin1Char(' ');
        out += QString(mark) + QLatin1Char(' ') + padded(r.name, wName) + QStringLiteral("  ") +
               padded(r.present.isEmpty() ? notRead : r.present, wPresent) + QStringLiteral("  ") +
               padded(r.next, wNext) + QStringLiteral("  ") + r.description + QLatin1Char('\n');
        // A reason is printed once under the first of consecutive rows sharing it. lastRefusal
        // follows every row, so the same reason after a different row prints again.
        if (!r.refusal.isEmpty() && r.refusal != lastRefusal)
            out += QStringLiteral("    ") + r.refusal + QLatin1Char('\n');
        lastRefusal = r.refusal;
    }
    return out;
}

SetDifference compareSets(const TConf* present, const TConf& incoming, const LengthText& length)
{
    SetDifference d;
    // Without a present set, no row has a present value, so every row counts as changed.
    d.presentRead = present != nullptr;
    std::vector<SetRow> refused, changed, same;
    const config::ParameterTable table = incoming.parameterTable();
    for (const QString& mname : incoming.ListProperties(DeviceName, 1)) {
        const XmlNode property = incoming.FindProperty(DeviceName, 0, mname);
        if (!property)
            continue;
        const PropertyInfo info = TConf::DescribeProperty(property);
        // An incoming document without a parameter table skips that check; matrices are refused
        // either way.
        QString why = table.empty() ? QString() : config::AcceptStoredParameter(property, table);
        if (why.isEmpty() && info.shape == PropShape::Matrix)
            why = QStringLiteral("Parameter %1 refused: a matrix, which is never written; nothing was sent").arg(mname);
        // A vector with no cells still gets one row through std::max(n, 1); its value is empty, so
        // that row is refused as holding no number.
        const int n = info.shape == PropShape::Vector ? cellCount(property) : 1;
        const XmlNode was = present ? present->FindProperty(DeviceName, 0, mname) : XmlNode();
        // Columns beyond the present element count have no present value and count as changed.
        const int wasCount = was ? elementCount(was) : 0;
        for (int column = 0; column < std::max(n, 1); ++column) {
            SetRow r;
            r.name = info.shape == PropShape::Vector ? QStringLiteral("%1[%2]").arg(mname).arg(column) : mname;
            r.description = describe(mname, column, n);
            const auto next = cellValue(property, "configData", column);
            r.refusal = why;
            if (!next && r.refusal.isEmpty())
                r.refusal = QStringLiteral("Parameter %1 refused: element %2 holds no number; nothing was sent")
                                .arg(mname)
                                .arg(column);
            r.next = next ? valueText(mname, column, *next, length) : QStringLiteral("?");
            const auto now = column < wasCount ? cellValue(was, "deviceData", column) : std::nullopt;
            if (now)
                r.present = valueText(mname, column, *now, length);
            // A row is changed when either value is missing or the two differ.
            r.changed = !now || !next || *now != *next;
            if (r.changed)
                ++d.changed;
            (!r.refusal.isEmpty() ? refused : r.changed ? changed : same).push_back(std::move(r));
        }
    }
    // Refused rows come first, then changed, then same; within each group the property order is
    // kept.
    d.rows = std::move(refused);
    d.rows.insert(d.rows.end(), changed.begin(), changed.end());
    d.rows.insert(d.rows.end(), same.begin(), same.end());
    return d;
}

// ---- Backups ----

QString backupFolder(const QString& configFolder)
{
    return configFolder + QStringLiteral("/backups");
}

QStringList listBackups(const QString& configFolder)
{
    const QDir dir(backupFolder(configFolder));
    QStringList files;
    // The names begin with the date and time: by name is by age.
    for (const QString& name : dir.entryList({QStringLiteral("*.xmlc")}, QDir::Files, QDir::Name))
        if (backupName().match(name).hasMatch())
            files << dir.filePath(name);
    return files;
}

QString newestBackup(const QString& configFolder)
{
    const QStringList files = listBackups(configFolder);
    // The last name is the newest.
    return files.isEmpty() ? QString() : files.last();
}

QString saveBackup(TConf& doc, const QString& configFolder, const QString& version, const QDateTime& when,
                   QString* file)
{
    using namespace qz::firmware;
    const QString folder = backupFolder(configFolder);
    // mkpath can report success for an existing path, so isDir confirms that a folder is there.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return QStringLiteral("The backup folder %1 cannot be made").arg(folder);
    const QString base = folder + QLatin1Char('/') + when.toString(QStringLiteral("yyyy-MM-dd_HHmmss")) +
                         QStringLiteral("_driver-") + version;
    QString target = base + QStringLiteral(".xmlc");
    // A name already taken gets a counter: base.xmlc, then base_2.xmlc, then base_3.xmlc.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + QStringLiteral("_%1.xmlc").arg(n);

    // The XML is written in a private temporary folder and packed into the target; the plain file
    // is deleted whether or not packing worked.
    const QString temp = MakePrivateFolder();
    if (temp.isEmpty())
        return QStringLiteral("The backup cannot be made: no private temporary folder");
    const QString xml = temp + QStringLiteral("/backup.xml");
    QString error = doc.SaveConfiguration(xml);
    QString why;
    if (error.isEmpty() && !Pack(xml, target, ArchiveKind::Configuration, &why))
        error = QStringLiteral("The backup %1 cannot be saved: %2").arg(target, why);
    DeleteIfExists(xml);
    if (!error.isEmpty())
        return error;
    // The file name is reported only after a successful save.
    if (file)
        *file = target;
    // Trimming runs after the new backup exists and removes the oldest first, so the newest
    // KeptBackups remain.
    QStringList all = listBackups(configFolder);
    while (all.size() > KeptBackups)
        QFile::remove(all.takeFirst());
    return {};
}

// ---- The write ----

TransferResult ReadPresentSet(Session& session, TConf& doc)
{
    TransferResult t;
    // The document's own link and progress receiver are saved here and restored at the end, so the
    // read borrows the session's only for its duration.
    CommObjClass* link = doc.commObject();
    QObject* progress = doc.progressWindow();
    doc.setCommObject(&session.comm());
    doc.setProgressWindow(&session);
    emit session.activityChanged(Activity::Uploading);
    // Without identification, nothing is uploaded and the outcome is NotConnected; Idle is emitted
    // on both paths.
    if (!session.comm().Identify()) {
        t.outcome = Outcome::NotConnected;
    } else {
        t.error = doc.UploadAll(DeviceName);
        if (!t.error.isEmpty())
            t.outcome = Outcome::Failed;
    }
    emit session.activityChanged(Activity::Idle);
    doc.setProgressWindow(progress);
    doc.setCommObject(link);
    return t;
}

namespace {

// The present set in the default document's layout, read fresh.
TransferResult readPresent(Session& session, TConf& present)
{
    // The default layout gives the present set the same properties as the comparison expects; a
    // load error fails before any line traffic.
    const QString loaded = present.LoadConfiguration(programFile(QStringLiteral("config/default/config.xml")));
    if (!loaded.isEmpty())
        return {Outcome::Failed, loaded};
    return ReadPresentSet(session, present);
}

// After a write that did not happen the document shows the unit's values
// again, not those of the set that was not written.
void keepPresentValues(const TConf& present, TConf& doc)
{
    for (const QString& mname : present.ListProperties(DeviceName, 0)) {
        const XmlNode from = present.FindProperty(DeviceName, 0, mname);
        const XmlNode to = doc.FindProperty(DeviceName, 0, mname);
        // Properties the document lacks are skipped. Invalid or empty-string values are not
        // stored, so they cannot blank the document's values.
        if (!to)
            continue;
        for (int column = 0; column < elementCount(from); ++column) {
            const QVariant v = present.GetDeviceValue(DeviceName, mname, 0, column);
            if (v.isValid() && !(v.typeId() == QMetaType::QString && v.toString().isEmpty()))
                TConf::StoreDeviceValue(to, 0, column, v);
        }
    }
}

QDateTime timeOf(const std::function<QDateTime()>& now)
{
    // A null callback uses the current local time.
    return now ? now() : QDateTime::currentDateTime();
}

} // namespace

SetWriteResult WriteWholeSet(Session& session, const SetWriteOptions& o)
{
    SetWriteResult r;
    TConf& incoming = session.conf();
    // This first comparison, without a present set, only finds refusals and sends nothing.
    r.difference = compareSets(nullptr, incoming, o.length);
    const QString check = incoming.CheckTransfer(DeviceName, TransferDirection::Download);
    if (r.difference.refused() || !check.isEmpty()) {
        r.stage = SetWriteStage::Refused;
        const QString why = r.difference.refusalText();
        // The parameter refusals take precedence; the document's transfer check text is used only
        // when there are none.
        r.transfer = {Outcome::Failed, why.isEmpty() ? check : why};
        return r;
    }
    TConf present;
    // Read into a separate document, so the incoming set stays untouched.
    r.transfer = readPresent(session, present);
    if (!r.transfer.ok()) {
        r.stage = SetWriteStage::ReadFailed;
        return r;
    }
    // Computed again with the unit's values, so the question shows real differences.
    r.difference = compareSets(&present, incoming, o.length);
    // With no ask callback, the write goes ahead without asking.
    if (o.ask && !o.ask(r.difference)) {
        r.stage = SetWriteStage::Declined;
        // On a decline, the document's device values are replaced by those just read.
        keepPresentValues(present, incoming);
        return r;
    }
    // The present set is backed up before anything is written; a backup failure stops the write.
    r.backupError = saveBackup(present, o.configFolder, driverVersion(session.comm()), timeOf(o.now), &r.backupFile);
    if (!r.backupError.isEmpty()) {
        r.stage = SetWriteStage::BackupFailed;
        keepPresentValues(present, incoming);
        return r;
    }
    // The stage is Written before the download; whether the download worked is found in transfer.
    r.stage = SetWriteStage::Written;
    r.transfer = session.DownloadConfiguration();
    return r;
}

PresentBackup BackupPresentSet(Session& session, const QString& configFolder, const std::function<QDateTime()>& now)
{
    PresentBackup b;
    TConf present;
    b.read = readPresent(session, present);
    if (!b.read.ok()) {
        // A failed read with no error text is reported as a unit that did not answer.
        b.error = b.read.error.isEmpty() ? QStringLiteral("The unit did not answer; no backup was made") : b.read.error;
        return b;
    }
    b.error = saveBackup(present, configFolder, driverVersion(session.comm()), timeOf(now), &b.file);
    return b;
}

} // namespace qz::device
