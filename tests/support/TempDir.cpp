/*
 * Gives tests a scratch folder that lives as long as its object, plus small helpers to write, read
 * and list what is in it. The helpers work on any path and hold no state.
 */
#include "TempDir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace meterly::test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so the path is stored
    // only after it has succeeded.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/meterly-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code doesn't throw on a failed removal, which in a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string readText(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << text;
}

std::vector<std::string> entries(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned permissions(const std::filesystem::path& path)
{
    struct stat attributes { };
    // Looks at a link itself, not its target; 0 also stands for a missing file.
    if (::lstat(path.c_str(), &attributes) != 0)
        return 0;
    return attributes.st_mode & 07777;
}

} // namespace meterly::test
