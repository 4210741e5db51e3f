#include "Mycrypt.h"

#include "ProgramFolder.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

#include <mutex>
#include <optional>
#include <set>

namespace qz::firmware {

namespace {

struct KindInfo {
    ArchiveKind kind;
    const char* password;
    const char* member;
};

// The passwords are fixed texts of the archive format; they hold characters
// that only an argument vector passes through untouched.
constexpr KindInfo kKinds[] = {
    {ArchiveKind::DriverFirmware, "bh_bpf_45&#~??%%@*-08TU#^*WGU", "ca#_1"},
    {ArchiveKind::DisplayFirmware, "ps_znfn_4zpe8MK#@+?s_=$[qQTF6f", "lk-w"},
    {ArchiveKind::Configuration, "rqed_evx_25gtst_][&.!jd6YJFb53", "gft#al1"},
};

// The archiver's technical listing of one archive: a few lines per entry.
constexpr qint64 kMaxListing = 1024 * 1024;

const KindInfo* findKind(ArchiveKind kind)
{
    for (const KindInfo& k : kKinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

// Private folders handed out and not yet removed. Whatever is left when the
// program ends (an update interrupted between Extract and its clean-up) goes then.
class PrivateFolders {
public:
    ~PrivateFolders()
    {
        for (const QString& f : folders_)
            QDir(f).removeRecursively();
    }
    void add(const QString& folder)
    {
        std::lock_guard lock(mutex_);
        folders_.insert(folder);
    }
    bool take(const QString& folder)
    {
        std::lock_guard lock(mutex_);
        return folders_.erase(folder) > 0;
    }

private:
    std::mutex mutex_;
    std::set<QString> folders_;
};

PrivateFolders& privateFolders()
{
    static PrivateFolders folders;
    return folders;
}

void removePrivateFolder(const QString& folder)
{
    if (privateFolders().take(folder))
        QDir(folder).removeRecursively();
}

// A path goes into the archiver's command line between double quotes: it must
// not hold a quote itself, nor a wildcard, which the archiver would expand
// (another archive than the chosen one could be read).
bool quotable(const QString& path)
{
    return !path.isEmpty() && !path.contains(QLatin1Char('"')) && !path.contains(QLatin1Char('*')) &&
           !path.contains(QLatin1Char('?'));
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Copies from over to, replacing to whole only once every byte is written
// and flushed. The reason of a failure goes to *error when given.
bool replaceWhole(const QString& from, const QString& to, QString* error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(from, in.errorString());
        return false;
    }
    WholeFileWriter out(QFile::encodeName(to).toStdString());
    bool ok = out.open();
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            if (error)
                *error = QStringLiteral("Cannot read %1: %2").arg(from, in.errorString());
            return false;
        }
        ok = out.write(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    }
    ok = ok && out.commit();
    if (!ok && error)
        *error = QString::fromLocal8Bit(out.error().c_str());
    return ok;
}

} // namespace

QString ArchivePassword(ArchiveKind kind)
{
    const KindInfo* k = findKind(kind);
    return k ? QString::fromLatin1(k->password) : QString();
}

QString ArchiveMemberName(ArchiveKind kind)
{
    const KindInfo* k = findKind(kind);
    return k ? QString::fromLatin1(k->member) : QString();
}

QString ArchiverPath()
{
    return programFile(QStringLiteral("QZZ"));
}

QStringList SplitCommandLine(const QString& line)
{
    QStringList args;
    QString current;
    bool inQuotes = false;
    bool have = false; // "" is an argument of its own
    for (QChar c : line) {
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            have = true;
        } else if (!inQuotes && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (have)
                args << current;
            current.clear();
            have = false;
        } else {
            current += c;
            have = true;
        }
    }
    if (have)
        args << current;
    return args;
}

namespace {

// RunHidden with the standard output into outputFile (when not empty) and,
// when fileSizeLimit > 0, no file the program writes (its output included)
// allowed past that many bytes: a write beyond fails, and the program ends
// with an error instead of filling the disk.
int runBounded(const QString& program, const QString& arguments, const QString& outputFile, qint64 fileSizeLimit,
               int* exitCode)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(SplitCommandLine(arguments));
    // Nothing to answer a prompt with and nothing shown: a missing password
    // makes the archiver fail instead of waiting for a keyboard.
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(outputFile.isEmpty() ? QProcess::nullDevice() : outputFile);
    p.setStandardErrorFile(QProcess::nullDevice());
    if (fileSizeLimit > 0) {
        p.setChildProcessModifier([fileSizeLimit] {
            // Only async-signal-safe calls here: this runs between fork and exec.
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    p.start();
    if (!p.waitForStarted(-1))
        return -1;
    p.waitForFinished(-1);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return 0;
}

} // namespace

int RunHidden(const QString& program, const QString& arguments, int* exitCode)
{
    return runBounded(program, arguments, QString(), 0, exitCode);
}

QString MakePrivateFolder()
{
    // QTemporaryDir creates the folder with owner-only rights (0700).
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qz-archive-XXXXXX"));
    if (!dir.isValid())
        return QString();
    dir.setAutoRemove(false);
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    privateFolders().add(dir.path());
    return dir.path();
}

qint64 MaxMemberSize(ArchiveKind kind)
{
    switch (kind) {
    case ArchiveKind::Configuration: return kMaxConfigurationMember;
    case ArchiveKind::DriverFirmware:
    case ArchiveKind::DisplayFirmware: return kMaxFirmwareMember;
    case ArchiveKind::None: break;
    }
    return 0;
}

namespace {

// The bytes the archive says its entries named member hold (in any folder:
// the archiver's "e" extracts each of them over the last), from the
// archiver's technical listing ("Path = ...", "Size = ..." per entry after
// the "----------" line). nullopt when the listing cannot be read.
std::optional<qint64> listedMemberSize(const QString& listing, const QString& member)
{
    const qsizetype start = listing.indexOf(QStringLiteral("\n----------\n"));
    if (start < 0)
        return std::nullopt;
    qint64 total = 0;
    bool matches = false;
    const QStringList lines = listing.mid(start + 12).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Path = "))) {
            const QString path = line.mid(7);
            matches = path.section(QLatin1Char('/'), -1) == member || path.section(QLatin1Char('\\'), -1) == member;
        } else if (matches && line.startsWith(QLatin1String("Size = "))) {
            bool ok = false;
            const qint64 size = line.mid(7).toLongLong(&ok);
            if (!ok || size < 0)
                return std::nullopt;
            total += size;
            matches = false;
        }
    }
    return total;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

QString Extract(const QString& archive, ArchiveKind kind, QString* error)
{
    if (kind == ArchiveKind::None)
        return archive;
    const KindInfo* k = findKind(kind);
    if (!k) {
        setError(error, QStringLiteral("unknown archive kind"));
        return QString();
    }
    const QString archivePath = QFileInfo(archive).absoluteFilePath();
    if (!quotable(archivePath) || !QFileInfo(archivePath).isFile()) {
        setError(error, QStringLiteral("%1 is not an archive file").arg(archive));
        return QString();
    }
    const QString folder = MakePrivateFolder();
    if (folder.isEmpty() || !quotable(folder)) {
        removePrivateFolder(folder);
        setError(error, QStringLiteral("no private temporary folder could be made"));
        return QString();
    }
    const QString memberName = QString::fromLatin1(k->member);
    const QString member = folder + QLatin1Char('/') + memberName;
    const qint64 limit = MaxMemberSize(kind);
    const QString password = QStringLiteral(" -p") + QString::fromLatin1(k->password);

    // The archive's own word on the member's size first: an oversize member
    // is refused before a byte of it is unpacked.
    const QString listFile = folder + QStringLiteral("/listing.txt");
    int exitCode = -1;
    if (runBounded(ArchiverPath(), QStringLiteral("l -slt") + password + QLatin1Char(' ') + quoted(archivePath),
                   listFile, kMaxListing, &exitCode) != 0 ||
        exitCode != 0) {
        removePrivateFolder(folder);
        setError(error, QStringLiteral("%1 does not open as an archive of this kind").arg(archive));
        return QString();
    }
    QFile listing(listFile);
    const std::optional<qint64> size = listing.open(QIODevice::ReadOnly)
                                           ? listedMemberSize(QString::fromUtf8(listing.read(kMaxListing)), memberName)
                                           : std::nullopt;
    listing.close();
    QFile::remove(listFile);
    if (!size || *size > limit) {
        removePrivateFolder(folder);
        setError(error, size ? QStringLiteral("%1 holds %2 bytes, more than the %3 bytes an archive of this kind may "
                                              "hold; nothing was unpacked")
                                   .arg(archive)
                                   .arg(*size)
                                   .arg(limit)
                             : QStringLiteral("%1 does not open as an archive of this kind").arg(archive));
        return QString();
    }

    const QString arguments = QStringLiteral("e") + password + QStringLiteral(" -y -o") + quoted(folder) +
                              QLatin1Char(' ') + quoted(archivePath) + QLatin1Char(' ') + quoted(memberName);
    // The listing could lie: the unpacking itself cannot write past the limit.
    // A damaged archive can leave a partly written member behind with an
    // error exit: only a clean run with the member present counts.
    if (runBounded(ArchiverPath(), arguments, QString(), limit, &exitCode) != 0 || exitCode != 0 ||
        !QFileInfo(member).isFile() || QFileInfo(member).size() > limit) {
        removePrivateFolder(folder);
        setError(error, QStringLiteral("%1 could not be unpacked (damaged, of another kind, or larger than %2 bytes)")
                            .arg(archive)
                            .arg(limit));
        return QString();
    }
    return member;
}

bool Pack(const QString& source, const QString& archive, ArchiveKind kind, QString* error)
{
    if (!QFileInfo(source).isFile()) {
        setError(error, QStringLiteral("Cannot read %1: no such file").arg(source));
        return false;
    }
    if (kind == ArchiveKind::None)
        return replaceWhole(source, archive, error);
    const KindInfo* k = findKind(kind);
    if (!k) {
        setError(error, QStringLiteral("unknown archive kind"));
        return false;
    }
    const QString folder = MakePrivateFolder();
    if (folder.isEmpty() || !quotable(folder)) {
        removePrivateFolder(folder);
        setError(error, QStringLiteral("no private temporary folder could be made"));
        return false;
    }

    // The archive is made new in the private folder: adding to the chosen
    // file, when it already exists, would fail on another password and leave
    // the old content in place.
    const QString member = folder + QLatin1Char('/') + QString::fromLatin1(k->member);
    const QString packed = folder + QStringLiteral("/archive.7z");
    bool ok = replaceWhole(source, member, error);
    if (ok) {
        const QString arguments = QStringLiteral("a -p") + QString::fromLatin1(k->password) +
                                  QStringLiteral(" -mhe -y ") + quoted(packed) + QLatin1Char(' ') + quoted(member);
        int exitCode = -1;
        ok = RunHidden(ArchiverPath(), arguments, &exitCode) == 0 && exitCode == 0 && QFileInfo(packed).isFile();
        if (!ok)
            setError(error, QStringLiteral("the archiver could not pack %1").arg(source));
        ok = ok && replaceWhole(packed, archive, error);
    }
    removePrivateFolder(folder);
    return ok;
}

void DeleteIfExists(const QString& file)
{
    if (file.isEmpty())
        return;
    const QFileInfo info(file);
    if (info.exists() || info.isSymLink())
        QFile::remove(file);
    removePrivateFolder(info.absolutePath());
}

} // namespace qz::firmware
