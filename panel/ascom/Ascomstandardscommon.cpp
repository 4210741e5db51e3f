/*
 * Implements the server layer declared in the header: start modes parsed from command-line
 * switches, the JSON registry and profile stores, the platform version lookup, the live-object
 * count and the call-log line. LoadStore and SaveStore are the only file access. RegisterServer,
 * UnregisterServer and Profile each load a whole store, change one section and write the whole
 * store back, so keys they do not touch survive. PlatformVersion reads the profile store first and
 * turns to the platform record file only when the profile has no Platform key. ComServer counts
 * objects from any thread and hands the last release to the application's event loop.
 */
#include "Ascomstandardscommon.h"

#include "Paths.h"
#include "ProgramFolder.h"
#include "Qzcontrolpanel_tlb.h"
#include "WholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cmath>
#include <optional>

namespace qz::ascom {

namespace {

const QString RegistryFileName = QStringLiteral("com-registry.json");
const QString ProfileFileName = QStringLiteral("ascom-profile.json");
const QString PlatformKey = QStringLiteral("Platform");
const QString PlatformVersionKey = QStringLiteral("PlatformVersion");
const QString DescriptionKey = QStringLiteral("Description");

// An unset variable and one set to the empty string are treated alike, so callers test only
// isEmpty() to choose their default.
QString envPath(const char* name)
{
    return qEnvironmentVariableIsEmpty(name) ? QString() : qEnvironmentVariable(name);
}

} // namespace

StartMode ParseStartMode(const QStringList& arguments)
{
    struct Row {
        QStringList switches;
        StartMode mode;
    };
    // Table order is the priority order; the Automation row, listed first, beats every register
    // switch.
    static const Row rows[] = {
        {{QStringLiteral("AUTOMATION"), QStringLiteral("EMBEDDING")}, StartMode::Automation},
        {{QStringLiteral("REGSERVER")}, StartMode::Register},
        {{QStringLiteral("UNREGSERVER")}, StartMode::Unregister},
        {{QStringLiteral("REGSERVERPERUSER")}, StartMode::RegisterPerUser},
        {{QStringLiteral("UNREGSERVERPERUSER")}, StartMode::UnregisterPerUser},
    };
    QStringList words;
    // Index 0 is the program path and is skipped. A lone '-' or '/' (size 1) is not a switch. The
    // prefix is stripped before matching.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a.size() > 1 && (a.front() == QLatin1Char('-') || a.front() == QLatin1Char('/')))
            words << a.mid(1);
    }
    // Rows form the outer loop, so the table decides and argument order does not: "-RegServer
    // /Embedding" matches the Automation row first and yields Automation.
    for (const Row& row : rows)
        for (const QString& word : words)
            if (row.switches.contains(word, Qt::CaseInsensitive))
                return row.mode;
    // No switch, or only unknown ones, means an ordinary start.
    return StartMode::Standalone;
}

bool IsRegisterMode(StartMode m)
{
    return m == StartMode::Register || m == StartMode::RegisterPerUser;
}

bool IsUnregisterMode(StartMode m)
{
    return m == StartMode::Unregister || m == StartMode::UnregisterPerUser;
}

bool IsPerUser(StartMode m)
{
    return m == StartMode::RegisterPerUser || m == StartMode::UnregisterPerUser;
}

StorePaths StorePaths::FromEnvironment(const QString& serverPath)
{
    StorePaths p;
    QString machine = envPath("QZ_MACHINE_DIR");
    if (machine.isEmpty())
        machine = QStringLiteral("/etc/QZControlPanel");
    p.machineRegistry = QDir(machine).filePath(RegistryFileName);
    const QString user = QString::fromStdString(qz::configFolder());
    p.userRegistry = QDir(user).filePath(RegistryFileName);
    // QZ_ASCOM_PROFILE names the profile file itself, while QZ_MACHINE_DIR names a folder.
    p.profile = envPath("QZ_ASCOM_PROFILE");
    if (p.profile.isEmpty())
        p.profile = QDir(user).filePath(ProfileFileName);
    p.platformRecord = programFile(QStringLiteral("ascom-platform.json"));
    p.serverPath = serverPath;
    return p;
}

bool LoadStore(const QString& path, QJsonObject& store, QString& error)
{
    // The store is cleared first, so after every return, success or failure, the caller holds an
    // empty object or the file's content and never stale data.
    store = {};
    QFile f(path);
    // A missing file is a fresh, empty store and not an error, so the first registration can
    // create it.
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    const QByteArray data = f.readAll();
    // A file holding only whitespace also counts as an empty store.
    if (data.trimmed().isEmpty())
        return true;
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &pe);
    // A valid JSON array or scalar is refused just like a parse error. Returning false makes
    // callers skip SaveStore, so such a file is left untouched.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        error = QStringLiteral("%1 is not a valid store (%2); it was left as it is").arg(path, pe.errorString());
        return false;
    }
    store = doc.object();
    return true;
}

bool SaveStore(const QString& path, const QJsonObject& store, QString& error)
{
    const QFileInfo info(path);
    // mkpath also succeeds when the folder already exists; a failure stops before anything is
    // written.
    if (!QDir().mkpath(info.absolutePath())) {
        error = QStringLiteral("Cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    const QByteArray text = QJsonDocument(store).toJson(QJsonDocument::Indented);
    // ReplaceFileWhole reports failure as a non-empty message in the local 8-bit encoding.
    const std::string e = ReplaceFileWhole(QFile::encodeName(path).toStdString(), text.toStdString());
    if (!e.empty()) {
        error = QString::fromLocal8Bit(e.c_str());
        return false;
    }
    return true;
}

QString RegisterServer(const QString& registryPath, const QString& serverPath)
{
    QJsonObject store;
    QString error;
    if (!LoadStore(registryPath, store, error))
        return error;

    // Each section is read, this program's entries are inserted or overwritten, and the section is
    // put back. Other libraries and classes in the file are kept, and registering twice leaves one
    // entry per key.
    QJsonObject typeLibs = store.value(QStringLiteral("TypeLib")).toObject();
    // Locale is written as 0x plus four zero-padded hex digits; a value of 1033 gives "0x0409".
    typeLibs.insert(
        tlb::LIBID_QZControlPanel,
        QJsonObject{
            {QStringLiteral("Name"), tlb::LibraryName},
            {QStringLiteral("Version"),
             QStringLiteral("%1.%2").arg(tlb::LibraryVersionMajor).arg(tlb::LibraryVersionMinor)},
            {QStringLiteral("Locale"), QStringLiteral("0x%1").arg(tlb::LibraryLocale, 4, 16, QLatin1Char('0'))},
            {QStringLiteral("Path"), serverPath},
            {QStringLiteral("Imports"), QJsonObject{{tlb::LIBID_AscomMasterInterfaces, tlb::ImportedLibraryFile}}}});
    store.insert(QStringLiteral("TypeLib"), typeLibs);

    QJsonObject classes = store.value(QStringLiteral("CLSID")).toObject();
    QJsonObject progIds = store.value(QStringLiteral("ProgID")).toObject();
    // Both classes get a CLSID entry naming the same serverPath and type library, plus a
    // ProgID-to-CLSID mapping.
    for (const tlb::CoClass* c : {&tlb::MyFocuser, &tlb::MyRotator}) {
        classes.insert(c->clsid, QJsonObject{{QStringLiteral("Name"), c->helpString},
                                             {QStringLiteral("ProgID"), c->progId},
                                             {QStringLiteral("LocalServer"), serverPath},
                                             {QStringLiteral("TypeLib"), tlb::LIBID_QZControlPanel},
                                             {QStringLiteral("Interface"), c->iid},
                                             {QStringLiteral("ThreadingModel"), QStringLiteral("Apartment")}});
        progIds.insert(c->progId, c->clsid);
    }
    store.insert(QStringLiteral("CLSID"), classes);
    store.insert(QStringLiteral("ProgID"), progIds);
    // An empty returned string means success; on a load failure nothing is written.
    if (!SaveStore(registryPath, store, error))
        return error;
    return {};
}

QString UnregisterServer(const QString& registryPath)
{
    // A missing file means nothing is registered. Returning here keeps LoadStore and SaveStore
    // from creating an empty file.
    if (!QFile::exists(registryPath))
        return {};
    QJsonObject store;
    QString error;
    if (!LoadStore(registryPath, store, error))
        return error;
    // Removing an absent key is harmless. A section left empty is dropped rather than saved as an
    // empty object.
    auto removeFrom = [&store](const QString& section, const QString& key) {
        QJsonObject o = store.value(section).toObject();
        o.remove(key);
        if (o.isEmpty())
            store.remove(section);
        else
            store.insert(section, o);
    };
    removeFrom(QStringLiteral("TypeLib"), tlb::LIBID_QZControlPanel);
    for (const tlb::CoClass* c : {&tlb::MyFocuser, &tlb::MyRotator}) {
        removeFrom(QStringLiteral("CLSID"), c->clsid);
        removeFrom(QStringLiteral("ProgID"), c->progId);
    }
    if (!SaveStore(registryPath, store, error))
        return error;
    return {};
}

bool Profile::loadDrivers(QJsonObject& store, QJsonObject& drivers) const
{
    // Without a device type set, every profile operation fails before the store is touched.
    if (DeviceType.isEmpty())
        return false;
    QString error;
    // The error text is dropped; the public members report only true or false.
    if (!LoadStore(path_, store, error))
        return false;
    drivers = store.value(DeviceType).toObject();
    return true;
}

// store must be the object that loadDrivers filled, so other device types and the Platform record
// are written back unchanged.
bool Profile::saveDrivers(QJsonObject& store, const QJsonObject& drivers) const
{
    store.insert(DeviceType, drivers);
    QString error;
    return SaveStore(path_, store, error);
}

bool Profile::Register(const QString& driverId, const QString& descriptiveName)
{
    QJsonObject store;
    QJsonObject drivers;
    if (!loadDrivers(store, drivers))
        return false;
    drivers.insert(driverId, QJsonObject{{DescriptionKey, descriptiveName}});
    return saveDrivers(store, drivers);
}

bool Profile::Unregister(const QString& driverId)
{
    QJsonObject store;
    QJsonObject drivers;
    if (!loadDrivers(store, drivers))
        return false;
    // An id that is not registered counts as success, and nothing is written.
    if (!drivers.contains(driverId))
        return true;
    drivers.remove(driverId);
    return saveDrivers(store, drivers);
}

bool Profile::IsRegistered(const QString& driverId) const
{
    QJsonObject store;
    QString error;
    // An unreadable store reads as not registered.
    return LoadStore(path_, store, error) && store.value(DeviceType).toObject().contains(driverId);
}

namespace {

// The record's version; nullopt when the file has no platform record.
std::optional<int> recordVersion(const QString& path)
{
    QJsonObject store;
    QString error;
    // An empty path, a missing file or an unreadable store all mean "no record", which lets
    // PlatformVersion try the next source.
    if (path.isEmpty() || !QFile::exists(path) || !LoadStore(path, store, error))
        return std::nullopt;
    // Only a missing Platform key gives nullopt. A Platform record whose version is absent or
    // unusable gives 0, and that stops the fallback.
    if (!store.contains(PlatformKey))
        return std::nullopt;
    const QJsonValue v = store.value(PlatformKey).toObject().value(PlatformVersionKey);
    double number = 0;
    if (v.isDouble()) {
        number = v.toDouble();
    } else if (v.isString()) {
        const QString text = v.toString().trimmed();
        bool ok = false;
        // The C locale is tried first so "7.0" parses in every locale. The user's locale then
        // accepts a decimal comma, as in "6,5".
        number = QLocale::c().toDouble(text, &ok);
        if (!ok)
            number = QLocale().toDouble(text, &ok);
        if (!ok)
            return 0;
    } else {
        return 0;
    }
    // NaN, infinities and huge magnitudes become 0, so the int conversion below cannot overflow.
    if (!std::isfinite(number) || std::fabs(number) > 1e9)
        return 0;
    // Examples: "6.5" gives 6, "7.5" gives 8, "6.6" gives 7.
    return static_cast<int>(std::nearbyint(number)); // default rounding: halves to even
}

} // namespace

int PlatformVersion(const QString& profilePath, const QString& platformRecord)
{
    // A profile store with Platform {PlatformVersion: "7.0"} gives 7 without the record file being
    // read. A profile store without a Platform key, next to a record file holding "6,5", gives 6.
    if (const auto v = recordVersion(profilePath))
        return *v;
    return recordVersion(platformRecord).value_or(0);
}

ComServer::ComServer(StartMode mode) : mode_(mode)
{
    // By default the last release ends the event loop; setLastReleaseAction replaces this.
    lastRelease_ = [] { QCoreApplication::quit(); };
}

void ComServer::objectCreated()
{
    ++count_;
}

void ComServer::objectReleased()
{
    // Reaching zero acts only in automation mode. A standalone or registering start keeps running
    // with no objects.
    if (--count_ != 0 || mode_ != StartMode::Automation)
        return;
    // Release may happen on any thread, so the action is queued to the application object's thread
    // instead of running here.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [this] {
                // The count is checked again when the queued call runs, so an object created in
                // the meantime cancels the action.
                if (lastRelease_ && count_.load() == 0)
                    lastRelease_();
            },
            Qt::QueuedConnection);
}

QString FormatLogLine(const QDateTime& when, const QLocale& locale, bool out, const QString& tag,
                      const QString& message)
{
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The long format of many locales ends in a time-zone name; the log
    // keeps the clock time only.
    timeFormat.remove(QLatin1Char('t'));
    // Trimming removes the blank that stood before the removed zone letter.
    timeFormat = timeFormat.trimmed();
    // A line sent out with tag Focuser and message Move reads "<date> <time> [OUT]
    // [Focuser]:Move", with no blank after the colon.
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), timeFormat) + (out ? QStringLiteral(" [OUT] ") : QStringLiteral(" [IN] ")) +
           QLatin1Char('[') + tag + QStringLiteral("]:") + message;
}

} // namespace qz::ascom
