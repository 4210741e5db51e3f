#pragma once
// Password-protected archives of firmware and configurations, read and written
// by the external archiver "QZZ" beside the program (7-Zip's command-line
// syntax, 7z format). Each kind holds one member under a fixed name.
//
// The archiver is started as an argument vector, never through a shell: the
// passwords hold characters that a shell would act on (&, #, $, ...). The
// argument strings are built as the archiver's own command line and split by
// its rule (SplitCommandLine), so what runs is exactly that command line.
//
// Member files never sit in the shared temporary folder under their fixed
// names: every Extract and Pack works in a private folder of its own
// (owner-only rights) that is removed once the member is no longer needed:
// by Pack itself, and for Extract by the caller's DeleteIfExists(member).
//
// Window thread; the thread waits for the archiver without a time limit.

#include <QString>
#include <QStringList>

namespace qz::firmware {

enum class ArchiveKind : int {
    None = 0,            // no archive: files are used or copied as they are
    DriverFirmware = 1,  // .drvc
    DisplayFirmware = 2, // .dsplc
    Configuration = 3,   // .xmlc
};

// Password and member name of a kind; empty for None and unknown kinds.
QString ArchivePassword(ArchiveKind kind);
QString ArchiveMemberName(ArchiveKind kind);

// programFolder() + "/QZZ".
QString ArchiverPath();

// Splits a command line the way the archiver reads its own: blanks (space,
// tab) outside double quotes separate arguments, double quotes group and are
// dropped, nothing else is special.
QStringList SplitCommandLine(const QString& line);

// Runs program with SplitCommandLine(arguments), without a window, a shell,
// standard input or output, and waits until it ends. 0 when it ran to its
// end (its exit code in *exitCode when given), -1 when it could not be
// started or crashed.
int RunHidden(const QString& program, const QString& arguments, int* exitCode = nullptr);

// The most a kind's member may hold: a configuration is a few tens of KB, a
// firmware a few MB; 0 for None and unknown kinds.
constexpr qint64 kMaxConfigurationMember = 1024 * 1024;
constexpr qint64 kMaxFirmwareMember = 16 * 1024 * 1024;
qint64 MaxMemberSize(ArchiveKind kind);

// Unpacks the kind's member of archive into a new private folder and returns
// its full path; "" on any failure (archiver missing, wrong password, corrupt
// or foreign archive, member missing, archiver reporting an error). None
// returns archive itself; unknown kinds "". The archive is listed first and
// a member larger than MaxMemberSize(kind) is refused before anything is
// unpacked; the unpacking itself cannot write more than that either (a file
// size limit on the archiver), so neither the disk nor the memory of whoever
// reads the member takes more. Why it failed goes to *error when given.
QString Extract(const QString& archive, ArchiveKind kind, QString* error = nullptr);

// Packs source as the kind's member into archive. The archive is made new in
// a private folder and then replaces the file whole (WholeFileWriter), so a
// failed pack, a full disk included, leaves an existing archive untouched, and
// a target that exists and is not a regular file is refused. None copies
// source over archive. False when the source is missing or anything fails;
// the reason, naming the file, goes to *error when given.
bool Pack(const QString& source, const QString& archive, ArchiveKind kind, QString* error = nullptr);

// Deletes file if it exists; when it was a member unpacked by Extract, its
// private folder goes with it. Nothing is reported.
void DeleteIfExists(const QString& file);

// A new owner-only folder under the system's temporary folder, registered so
// that DeleteIfExists of a file in it removes it; "" on failure.
QString MakePrivateFolder();

} // namespace qz::firmware
