#pragma once
// Replacing a file whole: the new content goes into a temporary file beside
// the target, every write, the flush to disk (fsync) and the close are
// checked, and only then is the temporary renamed over the target. On any
// failure the temporary is removed and the old file stays as it was, byte for
// byte; the error text names the file and the reason ("No space left on
// device", ...). A target that exists and is not a regular file (a device
// node, a FIFO, a folder) is refused before anything is written: a save never
// turns /dev/full into a file. A symbolic link to a regular file is followed,
// and the file it leads to is replaced. An existing file keeps its permission
// bits; a new one gets 0666 less the umask.
//
// Plain C++ (POSIX). Any thread; two writers of the same target at once end
// with one of the two contents, whole.

#include <cstddef>
#include <string>
#include <string_view>

namespace qz {

class WholeFileWriter {
public:
    explicit WholeFileWriter(std::string path);
    ~WholeFileWriter(); // a writer not committed removes its temporary
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Checks the target and creates the temporary. False: error() says why.
    bool open();
    // Appends bytes to the temporary; false (error() set) when any byte could
    // not be written. After a failure every later call fails too.
    bool write(const void* data, std::size_t size);
    // Flushes, closes and renames the temporary over the target.
    bool commit();

    // "" until something failed; then "Cannot write <path>: <reason>".
    const std::string& error() const { return error_; }
    // The reason alone ("No space left on device", ...).
    const std::string& reason() const { return reason_; }

private:
    bool fail(const std::string& reason);
    bool failErrno(int err);
    void discard();

    std::string path_;   // as given, for messages
    std::string target_; // where the rename goes (a link followed)
    std::string temp_;
    int fd_ = -1;
    std::string error_;
    std::string reason_;
};

// The whole content in one go; "" on success, else WholeFileWriter's error.
std::string ReplaceFileWhole(const std::string& path, std::string_view content);

} // namespace qz
