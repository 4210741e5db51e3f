/*
 * Makes a uniquely named folder under the system temporary directory and removes it, with all it
 * holds, when destroyed.
 */
#include "TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace qz::test {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "qztest-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace qz::test
