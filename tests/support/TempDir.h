#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace meterly::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, const std::string& text);
unsigned permissions(const std::filesystem::path& path);
// The names in a directory, sorted.
std::vector<std::string> entries(const std::filesystem::path& directory);

} // namespace meterly::test
