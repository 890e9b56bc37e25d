#pragma once

#include <filesystem>
#include <string>

namespace meterly {

// Where the current user's files live, passed in everywhere rather than read
// from globals. `root` prefixes the fixed absolute locations of other programs
// (their install folders), so a test can lay them out in a temporary folder.
struct HostPaths {
    std::filesystem::path home;
    std::filesystem::path root = "/";

    // `absolute` ("/usr/local/bin/codex") under `root`.
    std::filesystem::path underRoot(const std::filesystem::path& absolute) const;

    // The running user's: $HOME when it is an absolute path, else the
    // password database's entry; root "/".
    static HostPaths current();
    static std::filesystem::path homeDirectory();

    // The running executable with every link resolved (/proc/self/exe), or
    // `argv0` unchanged when the system does not say.
    static std::string executablePath(const std::string& argv0);
};

} // namespace meterly
