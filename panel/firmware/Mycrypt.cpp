#include "Mycrypt.h"

#include "ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <mutex>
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

// Copies from over to, replacing to whole only once every byte is written.
bool replaceWhole(const QString& from, const QString& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            return false;
        if (out.write(chunk) != chunk.size())
            return false;
    }
    return out.commit();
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

int RunHidden(const QString& program, const QString& arguments, int* exitCode)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(SplitCommandLine(arguments));
    // Nothing to answer a prompt with and nothing shown: a missing password
    // makes the archiver fail instead of waiting for a keyboard.
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(-1))
        return -1;
    p.waitForFinished(-1);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return 0;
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

QString Extract(const QString& archive, ArchiveKind kind)
{
    if (kind == ArchiveKind::None)
        return archive;
    const KindInfo* k = findKind(kind);
    if (!k)
        return QString();
    const QString archivePath = QFileInfo(archive).absoluteFilePath();
    if (!quotable(archivePath) || !QFileInfo(archivePath).isFile())
        return QString();
    const QString folder = MakePrivateFolder();
    if (folder.isEmpty() || !quotable(folder)) {
        removePrivateFolder(folder);
        return QString();
    }
    const QString member = folder + QLatin1Char('/') + QString::fromLatin1(k->member);

    const QString arguments = QStringLiteral("e -p") + QString::fromLatin1(k->password) + QStringLiteral(" -y -o") +
                              quoted(folder) + QLatin1Char(' ') + quoted(archivePath) + QLatin1Char(' ') +
                              quoted(QString::fromLatin1(k->member));
    int exitCode = -1;
    // A damaged archive can leave a partly written member behind with an
    // error exit: only a clean run with the member present counts.
    if (RunHidden(ArchiverPath(), arguments, &exitCode) != 0 || exitCode != 0 || !QFileInfo(member).isFile()) {
        removePrivateFolder(folder);
        return QString();
    }
    return member;
}

bool Pack(const QString& source, const QString& archive, ArchiveKind kind)
{
    if (!QFileInfo(source).isFile())
        return false;
    if (kind == ArchiveKind::None)
        return replaceWhole(source, archive);
    const KindInfo* k = findKind(kind);
    if (!k)
        return false;
    const QString folder = MakePrivateFolder();
    if (folder.isEmpty() || !quotable(folder)) {
        removePrivateFolder(folder);
        return false;
    }

    // The archive is made new in the private folder: adding to the chosen
    // file, when it already exists, would fail on another password and leave
    // the old content in place.
    const QString member = folder + QLatin1Char('/') + QString::fromLatin1(k->member);
    const QString packed = folder + QStringLiteral("/archive.7z");
    bool ok = replaceWhole(source, member);
    if (ok) {
        const QString arguments = QStringLiteral("a -p") + QString::fromLatin1(k->password) +
                                  QStringLiteral(" -mhe -y ") + quoted(packed) + QLatin1Char(' ') + quoted(member);
        int exitCode = -1;
        ok = RunHidden(ArchiverPath(), arguments, &exitCode) == 0 && exitCode == 0 && QFileInfo(packed).isFile() &&
             replaceWhole(packed, archive);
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
