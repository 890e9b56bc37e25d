#pragma once

#include "core/model/Result.h"
#include "core/update/Installation.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace meterly {

// Installs a release archive (a gzip'd tar of bin/, lib/ and share/, its
// signature already checked) into an installation.
class ReleaseInstaller {
public:
    explicit ReleaseInstaller(Installation installation)
        : m_installation(std::move(installation))
    {
    }

    // A private folder beside the installation for the download, so that the
    // unpacked release lands on the same file system.
    Result<std::filesystem::path, std::string> makeStagingDirectory() const;
    // Unpacks, checks that the release runs and reports `version`, then
    // switches to it. Returns the stable executable to relaunch.
    Result<std::filesystem::path, std::string> install(
        const std::filesystem::path& archive, const std::string& version) const;
    // What an interrupted update left behind, and releases no longer used
    // (all but `keep` and the running one, when `keep` is given). With
    // `olderThan`, only leftovers untouched for that long: an update may be
    // under way in another Meterly.
    void removeLeftovers(
        const std::string& keep = {}, std::optional<std::chrono::seconds> olderThan = std::nullopt) const;
    // How old a leftover must be before a start tidies it.
    static constexpr std::chrono::seconds kStaleLeftover{3600};

private:
    Installation m_installation;
};

} // namespace meterly
