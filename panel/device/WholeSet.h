#pragma once
// Writing a whole parameter set to the unit, safely: what changes is shown
// before anything is written, the unit's present set is kept as a backup
// before it is overwritten, and a set the unit cannot take is refused whole.
//
// Every whole-set write (the default configuration, a configuration file, a
// configuration archive, a backup written back) goes through WriteWholeSet:
//   1. the set to be written (the session's document, its configData) is
//      checked against the unit's parameter table: unknown parameters,
//      values out of range, vectors longer than the unit's and cells holding
//      no number refuse the write, naming them; nothing is sent at all;
//   2. the unit's present set is read fresh into a document of the default
//      layout (progress through Session::transferProgress); a unit that
//      stops answering ends it here, nothing written;
//   3. the difference is shown to whoever asks (a dialog, a terminal);
//      declined: nothing written (here and when the backup fails, the
//      document's deviceData gets the unit's present values back);
//   4. the present set is saved as a configuration archive in the backups
//      folder; a backup that cannot be made stops the write, with the reason;
//   5. Session::DownloadConfiguration writes and stores the set.
//
// Backups are the panel's own configuration archives (.xmlc, the
// configuration kind and password), named
// "<yyyy-MM-dd>_<HHmmss>_driver-<major.minor>.xmlc" so that their names sort
// by time; the newest KeptBackups stay, older ones are deleted after a new
// one was made. A factory reset keeps one first too (BackupPresentSet).
//
// Thread: the session's; the caller holds the line's lease across the call.
// The archiver runs as a separate process and is waited for.

#include "Session.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace qz {
class TConf;
}

namespace qz::device {

// One value of the set: a single parameter, or one element of a vector
// ("max_speed[1]"). Texts are ready to show: limits in the panel's display
// units (the focuser's in the length unit, the rotator's in degrees), every
// other value as the number the unit holds, its unit in the description.
struct SetRow {
    QString name;
    QString description;
    QString present; // "" when the unit has no such value, or the present set was not read
    QString next;    // the value to be written
    bool changed = false;
    QString refusal; // why this value may not be written; "" when it may
};

struct SetDifference {
    // Refused rows first, then the changed ones, then the rest; each group in
    // the order of the set.
    std::vector<SetRow> rows;
    int changed = 0; // rows whose value differs from the present one
    bool presentRead = false;

    int total() const { return static_cast<int>(rows.size()); }
    bool refused() const;
    // "12 of 143 values change"
    QString countText() const;
    // One line per refused parameter, naming it and why; "" when none.
    QString refusalText() const;
    // The rows as a fixed-width table with a header, for a dialog's details
    // or a terminal; changed rows are marked "*", refused ones "!".
    QString table() const;
};

// A focuser length in micrometres as the operator reads it, with its unit.
// Empty: micrometres with one decimal ("1234.5 um").
using LengthText = std::function<QString(double micrometres)>;

// The persistent parameters of incoming (its configData) beside the values
// of present (its deviceData). present null: not read (present texts stay
// empty, every row counts as changed). Refusals come from incoming's
// parameter table; with an empty table only cells without a number are refused.
SetDifference compareSets(const TConf* present, const TConf& incoming, const LengthText& length = {});

// ---- Backups ----
inline constexpr int KeptBackups = 50;
// configFolder + "/backups"
QString backupFolder(const QString& configFolder);
// The backups there, full paths, oldest first.
QStringList listBackups(const QString& configFolder);
// The newest backup, "" when there is none.
QString newestBackup(const QString& configFolder);
// Saves doc's deviceData as a configuration archive into the backups folder
// (made when missing), then deletes all but the newest KeptBackups. "" on
// success, else the reason naming the folder or file (nothing was kept
// then, and no older backup was deleted). The new file's path in *file.
QString saveBackup(TConf& doc, const QString& configFolder, const QString& driverVersion, const QDateTime& when,
                   QString* file = nullptr);

// ---- The write ----
struct SetWriteOptions {
    QString configFolder;
    LengthText length;
    // Shown the difference; true writes. Not set: writes.
    std::function<bool(const SetDifference&)> ask;
    // The backup's time; not set: the present local time.
    std::function<QDateTime()> now;
};

enum class SetWriteStage {
    Refused,      // the set holds values the unit cannot take; nothing sent
    ReadFailed,   // the present set could not be read (transfer says why); nothing written
    Declined,     // the operator did not write; nothing written
    BackupFailed, // backupError says why; nothing written
    Written,      // transfer is the download's result
};

struct SetWriteResult {
    SetWriteStage stage = SetWriteStage::Refused;
    SetDifference difference;
    TransferResult transfer;
    QString backupError;
    QString backupFile;
    bool ok() const { return stage == SetWriteStage::Written && transfer.ok(); }
};

SetWriteResult WriteWholeSet(Session& session, const SetWriteOptions& options);

// Reads the unit's present set fresh and saves it as a backup, for a factory
// reset: ok() only when the backup was made.
struct PresentBackup {
    TransferResult read;
    QString error; // the backup's reason, or the read's
    QString file;
    bool ok() const { return read.ok() && error.isEmpty(); }
};
PresentBackup BackupPresentSet(Session& session, const QString& configFolder,
                               const std::function<QDateTime()>& now = {});

// Reads the unit's present set into doc, which must hold a set of the
// default layout (or any set to be filled): identification, then every
// parameter, with progress through the session.
TransferResult ReadPresentSet(Session& session, TConf& doc);

} // namespace qz::device
