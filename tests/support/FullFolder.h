#pragma once
// A folder whose file system has no room left, for saves that must fail and
// keep the old file. Where the process may mount (root, as in CI) it is a
// small tmpfs filled to the last page, so a write fails with ENOSPC as on a
// full disk; elsewhere it is an ordinary folder and fill() sets the file
// size limit to 0 instead (SIGXFSZ ignored), so a write fails with EFBIG.
// Either way the files written before fill() stay readable, and a child
// process started while the folder is full inherits the limit.

#include "TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace qz::test {

class FullFolder {
public:
    FullFolder() { mounted_ = ::mount("tmpfs", dir_.str().c_str(), "tmpfs", 0, "size=512k") == 0; }
    ~FullFolder()
    {
        lift();
        if (mounted_)
            ::umount2(dir_.str().c_str(), MNT_DETACH);
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    bool mounted() const { return mounted_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    const std::filesystem::path& path() const { return dir_.path(); }

    // From here on no write into the folder succeeds, until lift().
    void fill()
    {
        if (mounted_) {
            const int fd = ::open((dir_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const std::vector<char> block(4096, 'x');
            while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
            }
            // A last partial page may still take a few bytes.
            while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
            }
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (limited_)
            return;
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved_;
        none.rlim_cur = 0;
        limited_ = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    void lift()
    {
        std::error_code ignored;
        if (mounted_)
            std::filesystem::remove(dir_ / ".filler", ignored);
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            std::signal(SIGXFSZ, oldHandler_);
            limited_ = false;
        }
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    bool limited_ = false;
    rlimit saved_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

} // namespace qz::test
