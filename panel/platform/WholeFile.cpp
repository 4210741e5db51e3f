/*
 * Writes new content into a hidden temporary file in the target's folder, then fsyncs, closes and
 * renames it over the target, so the old content stays until the rename. open, write and commit
 * must run in that order: write and commit fail without the descriptor that open makes. Any
 * failure keeps only the first reason, closes the descriptor and unlinks the temporary. The folder
 * is fsynced after the rename so the new entry survives a power loss.
 */
#include "WholeFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz {

namespace {

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // A name without a slash lies in "."; "/x" lies in "/", not in an empty folder name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder's own entry is flushed too, or the rename may be lost with
// power; a file system that cannot do it (EINVAL) is left as it is.
void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

WholeFileWriter::WholeFileWriter(std::string path) : path_(std::move(path)) {}

WholeFileWriter::~WholeFileWriter()
{
    discard();
}

bool WholeFileWriter::fail(const std::string& reason)
{
    // Only the first failure's reason is kept, but each failure still closes and unlinks.
    if (error_.empty()) {
        reason_ = reason;
        error_ = "Cannot write " + path_ + ": " + reason;
    }
    discard();
    return false;
}

bool WholeFileWriter::failErrno(int err)
{
    return fail(std::strerror(err));
}

void WholeFileWriter::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool WholeFileWriter::open()
{
    if (path_.empty())
        return fail("no file name");
    target_ = path_;
    mode_t mode = 0666;
    bool keepMode = false;
    struct stat st {};
    // A link is resolved so that the rename replaces the file it leads to rather than the link; a
    // dangling link (ENOENT) leaves target_ as the link's own path.
    if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path_.c_str(), resolved))
            target_ = resolved;
        else if (errno != ENOENT)
            return failErrno(errno);
    }
    if (::stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return fail("it exists and is not a regular file");
        // The mask keeps the setuid, setgid and sticky bits along with the permissions.
        mode = st.st_mode & 07777;
        keepMode = true;
    } else if (errno != ENOENT) {
        return failErrno(errno);
    }

    static std::atomic<unsigned> counter{0};
    const std::string folder = folderOf(target_);
    // The process id and a counter shared by all writers in the process make the name unique;
    // O_EXCL with up to 100 attempts steps past a leftover file of the same name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = folder + "/." + nameOf(target_) + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0)
            break;
        const int err = errno;
        temp_.clear();
        if (err != EEXIST)
            return failErrno(err);
    }
    if (fd_ < 0)
        return fail("no temporary file could be made beside it");
    // The umask applied at creation; an existing file's own bits come back.
    if (keepMode && ::fchmod(fd_, mode) != 0)
        return failErrno(errno);
    // Run as root on someone's file, the file stays theirs; for anyone else
    // this fails harmlessly and the file becomes the writer's, as any save.
    if (keepMode && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd_, st.st_uid, st.st_gid) != 0)
        errno = 0;
    return true;
}

bool WholeFileWriter::write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        return fail("not open");
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failErrno(errno);
        }
        if (n == 0)
            return fail("nothing could be written");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WholeFileWriter::commit()
{
    if (fd_ < 0)
        return fail("not open");
    // Delayed allocation and network file systems report a full disk only here.
    if (::fsync(fd_) != 0)
        return failErrno(errno);
    const int fd = fd_;
    // fd_ is cleared before close so that discard does not close a failed descriptor again;
    // discard still unlinks the temporary.
    fd_ = -1;
    if (::close(fd) != 0)
        return failErrno(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return failErrno(errno);
    // Cleared after the rename so that discard in the destructor has nothing to remove.
    temp_.clear();
    syncFolder(folderOf(target_));
    return true;
}

std::string ReplaceFileWhole(const std::string& path, std::string_view content)
{
    WholeFileWriter w(path);
    // Each step runs only if the one before it succeeded; error() holds the first failure.
    if (w.open() && w.write(content.data(), content.size()) && w.commit())
        return {};
    return w.error();
}

} // namespace qz
