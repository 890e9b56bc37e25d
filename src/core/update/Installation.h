#pragma once

#include <filesystem>
#include <optional>

namespace meterly {

// Where this Meterly is installed. `prefix` holds the stable `bin/meterly`;
// the running release is either the prefix itself (as `cmake --install` or a
// package lays it out) or one folder under `lib/meterly/releases/`.
//
// An update unpacks a release beside the others and then switches two
// symbolic links, each by `rename`, which is atomic: `lib/meterly/current`
// to the new release, and (the first time only) `bin/meterly` to
// `../lib/meterly/current/bin/meterly`. Whenever the process is stopped,
// `bin/meterly` runs one whole release, the old or the new.
struct Installation {
    // What `bin/meterly` links to once an update has run.
    static constexpr const char* kStableLink = "../lib/meterly/current/bin/meterly";

    std::filesystem::path prefix;
    std::filesystem::path releaseRoot;

    static std::optional<Installation> locate(const std::filesystem::path& realExecutable);
    // What lies beside `executable`'s bin/, in the build tree as when
    // installed: the GUI module, the update module and the resources.
    static std::filesystem::path guiModuleOf(const std::filesystem::path& executable);
    static std::filesystem::path updateModuleOf(const std::filesystem::path& executable);
    static std::filesystem::path resourcesOf(const std::filesystem::path& executable);
    // `realExecutable`'s stable path when it runs from a release folder whose
    // installation links to it; else `realExecutable` itself.
    static std::filesystem::path stablePathOf(const std::filesystem::path& realExecutable);
    // The path that survives updates: what Claude Code's status line and a
    // relaunch should run.
    std::filesystem::path stableExecutable() const { return prefix / "bin/meterly"; }
    std::filesystem::path meterlyDirectory() const { return prefix / "lib/meterly"; }
    std::filesystem::path releasesDirectory() const { return meterlyDirectory() / "releases"; }
    // This user may change it: never a system package (our package installs
    // under /usr), not even for root, whose package manager owns those files.
    bool writable() const;
    bool packaged() const;
};

} // namespace meterly
