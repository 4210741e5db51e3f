#pragma once
// The server layer: start modes, the registry store and the ASCOM profile
// store, the platform check, the object count with its class factories, and
// the call-log line. Main thread unless a function says otherwise.
//
// Stores (this program's stand-ins for the system registry and the separately
// installed ASCOM platform; both JSON files, replaced whole through a
// temporary file, a store that does not parse is never overwritten):
//
// Registry store, "com-registry.json": machine-wide in $QZ_MACHINE_DIR
// (default /etc/QZControlPanel), per user in the configuration folder.
//   { "TypeLib": { LIBID: { "Name", "Version": "1.0", "Locale": "0x0409",
//                           "Path": server, "Imports": { LIBID: file } } },
//     "CLSID":   { CLSID: { "Name": help string, "ProgID", "LocalServer": server,
//                           "TypeLib": LIBID, "Interface": IID,
//                           "ThreadingModel": "Apartment" } },
//     "ProgID":  { ProgID: CLSID } }
// Other keys of the file are kept.
//
// ASCOM profile store, "ascom-profile.json": $QZ_ASCOM_PROFILE (a file path)
// or the configuration folder's ascom-profile.json.
//   { "Platform": { "PlatformVersion": "7.0" },
//     "<device type>": { "<driver id>": { "Description": "..." } } }
// The platform counts as installed when PlatformVersion, read as a number
// ('.' or the user's decimal separator) and rounded to an integer (halves to
// even), is above 0. A store without a "Platform" record takes it from the
// platform record file "ascom-platform.json" beside the program (same
// layout), which the build and the package put there, so a normal start
// shows no box. Setting up a store: see README ("The driver server").

#include "Automation.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QWidget;

namespace qz::ascom {

namespace tlb {
struct CoClass;
}

enum class StartMode { Standalone, Automation, Register, Unregister, RegisterPerUser, UnregisterPerUser };

// The first table row that any switch matches wins. A switch is a word that
// begins with '-' or '/', compared without regard to case:
// AUTOMATION or EMBEDDING, REGSERVER, UNREGSERVER, REGSERVERPERUSER,
// UNREGSERVERPERUSER. The first argument (the program path) is skipped.
StartMode ParseStartMode(const QStringList& arguments);
bool IsRegisterMode(StartMode m);
bool IsUnregisterMode(StartMode m);
bool IsPerUser(StartMode m);

struct StorePaths {
    QString machineRegistry;
    QString userRegistry;
    QString profile;
    QString platformRecord; // beside the program; "" for none
    QString serverPath;     // the program file written as local server
    static StorePaths FromEnvironment(const QString& serverPath);
};

// Reads a JSON object store; a missing file is an empty store. False with
// error set when the file exists but cannot be read or is not a JSON object.
bool LoadStore(const QString& path, QJsonObject& store, QString& error);
// Writes the store whole (temporary file + rename), creating the folder.
bool SaveStore(const QString& path, const QJsonObject& store, QString& error);

// Writes the type library and both classes; "" or the error text.
QString RegisterServer(const QString& registryPath, const QString& serverPath);
// Removes them; entries already gone are no error. "" or the error text.
QString UnregisterServer(const QString& registryPath);

// The ASCOM profile object: device type first, then Register/Unregister.
class Profile {
public:
    explicit Profile(QString path) : path_(std::move(path)) {}
    QString DeviceType;
    bool Register(const QString& driverId, const QString& descriptiveName);
    bool Unregister(const QString& driverId);
    bool IsRegistered(const QString& driverId) const;

private:
    // The store and this device type's drivers in it; false when there is no
    // device type or the store cannot be read.
    bool loadDrivers(QJsonObject& store, QJsonObject& drivers) const;
    // Puts drivers back under the device type and writes the store.
    bool saveDrivers(QJsonObject& store, const QJsonObject& drivers) const;

    QString path_;
};

// Platform version from the profile store's platform record, else from the
// platform record file; 0 when absent or unreadable.
int PlatformVersion(const QString& profilePath, const QString& platformRecord = QString());

// The platform check: shows "Unable register ASCOM driver!" (one OK
// button, through qz::dialogs()) and returns false when the platform is absent.
bool CheckAscomPlatform(const QString& profilePath, const QString& platformRecord = QString());

// One driver's ASCOM registration: platform check in every start mode, then
// in a register or unregister mode Register/Unregister in the profile store.
// Profile failures are silent.
void AscomRegistration(const tlb::CoClass& coClass, StartMode mode, const StorePaths& paths);

// The server object: start mode and the live driver objects. Objects are
// counted from any thread; in automation mode the release of the last one
// posts the last-release action to the main thread (by default the end of
// the program, whatever the panel is doing).
class ComServer {
public:
    explicit ComServer(StartMode mode);
    StartMode startMode() const { return mode_; }
    int objectCount() const { return count_.load(); }
    void objectCreated();
    void objectReleased();
    void setLastReleaseAction(std::function<void()> action) { lastRelease_ = std::move(action); }

    // Closing with live objects: the "COM Server Warning" question. True
    // when the program may end (no objects, or Yes).
    bool confirmClose(QWidget* parent) const;

private:
    StartMode mode_;
    std::atomic<int> count_{0};
    std::function<void()> lastRelease_;
};

// Multi-instance class factory: every request yields a new, independent
// object, counted in the server until its last reference goes.
template <class T, class... Args> std::shared_ptr<T> CreateInstance(ComServer& server, Args&&... args)
{
    server.objectCreated();
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [&server](T* p) {
        delete p;
        server.objectReleased();
    });
}

// The call-log line: short date, a blank, long time (without time zone),
// then " [OUT] " or " [IN] ", "[", tag, "]:" and the message.
QString FormatLogLine(const QDateTime& when, const QLocale& locale, bool out, const QString& tag,
                      const QString& message);

} // namespace qz::ascom
