// Whole-file replacement: what a failed save leaves behind, and what it
// refuses to replace.

#include "WholeFile.h"
#include "FullFolder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qz::test::FullFolder;
using qz::test::TempDir;
namespace fs = std::filesystem;

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

int entries(const fs::path& folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

// On a full file system every save fails whole: the old file keeps every
// byte, no temporary is left, and the error names the file and the reason.
// A small save fails too, whose bytes a buffered writer would only try at
// its flush, and a large one that fails at its first writes.
TEST(WholeFile, AFullFileSystemKeepsTheOldFileWhole)
{
    for (const std::size_t size : {std::size_t{100}, std::size_t{15158}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        FullFolder full;
        const fs::path keep = full / "keep.xml";
        const std::string old(15158, 'k');
        writeAll(keep, old);
        full.fill();
        const std::string error = qz::ReplaceFileWhole(keep.string(), std::string(size, 'n'));
        full.lift();
        EXPECT_EQ(readAll(keep), old);
        EXPECT_EQ(error.rfind("Cannot write " + keep.string() + ": ", 0), 0u) << error;
        EXPECT_TRUE(error.find(full.mounted() ? "No space left on device" : "File too large") != std::string::npos)
            << error;
        EXPECT_EQ(entries(full.path()), 1) << "no temporary left";
    }
}

TEST(WholeFile, OnlyARegularFileIsReplaced)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    for (const fs::path& target : {fs::path("/dev/full"), fs::path("/dev/null"), dir / "fifo", dir / "folder"}) {
        SCOPED_TRACE(target.string());
        const auto before = fs::status(target).type();
        EXPECT_EQ(qz::ReplaceFileWhole(target.string(), "new"),
                  "Cannot write " + target.string() + ": it exists and is not a regular file");
        EXPECT_EQ(fs::status(target).type(), before);
    }
    EXPECT_EQ(entries(dir.path()), 2);

    // A link to a regular file: the file it leads to is replaced, the link stays.
    writeAll(dir / "real.ini", "old");
    ASSERT_EQ(::chmod((dir / "real.ini").c_str(), 0640), 0);
    // Run as root (as CI is), someone else's file stays theirs.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "real.ini").c_str(), 65534, 65534), 0);
    }
    fs::create_symlink(dir / "real.ini", dir / "link.ini");
    EXPECT_EQ(qz::ReplaceFileWhole((dir / "link.ini").string(), "new"), "");
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(readAll(dir / "real.ini"), "new");
    EXPECT_EQ(fs::status(dir / "real.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << "the file keeps its permissions";
    struct stat st {};
    ASSERT_EQ(::stat((dir / "real.ini").c_str(), &st), 0);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
    }

    // No folder to write in.
    EXPECT_EQ(qz::ReplaceFileWhole((dir / "none" / "x").string(), "new"),
              "Cannot write " + (dir / "none" / "x").string() + ": No such file or directory");
}

} // namespace
