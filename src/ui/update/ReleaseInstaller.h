#pragma once

#include "core/update/Installation.h"
#include "platform/FileDescriptor.h"
#include "platform/Result.h"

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
    // Held while an update installs into this installation: an exclusive
    // lock on the lib/meterly folder, let go when it is destroyed or its
    // process ends however it ends.
    class Lock {
    public:
        bool held() const { return m_fd.valid(); }

    private:
        friend class ReleaseInstaller;
        FileDescriptor m_fd;
    };
    // Takes the lock without waiting; not held when another install has it.
    Lock lock() const;
    // What an interrupted update left behind, and releases no longer used
    // (all but `keep` and the running one, when `keep` is given). Called with
    // the lock held.
    void removeLeftovers(const std::string& keep = {}) const;
    // A start's tidying: everything an interrupted update left, whatever its
    // age, unless an update in another Meterly holds the lock.
    void tidyAtStart() const;

private:
    Installation m_installation;
};

} // namespace meterly
