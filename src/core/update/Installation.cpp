/*
 * Works out from the path of the running executable where its modules and resources lie, which
 * prefix it belongs to and whether this user can update it. The layout is read from folder names
 * alone; the disk is touched only for the permission and link checks. Paths passed in should have
 * their symbolic links resolved, or a release folder goes unrecognised.
 */
#include "core/update/Installation.h"

#include "platform/FileIO.h"

#include <unistd.h>

#include <system_error>

namespace meterly {

std::filesystem::path Installation::guiModuleOf(const std::filesystem::path& executable)
{
    // Two steps up from the executable, so a release under releases/1.4/bin loads the module of
    // 1.4 and not that of another release.
    return executable.parent_path().parent_path() / "lib/meterly/libmeterly-ui.so";
}

std::filesystem::path Installation::updateModuleOf(const std::filesystem::path& executable)
{
    return executable.parent_path().parent_path() / "lib/meterly/libmeterly-update.so";
}

std::filesystem::path Installation::resourcesOf(const std::filesystem::path& executable)
{
    return executable.parent_path().parent_path() / "share/meterly";
}
namespace fs = std::filesystem;

std::optional<Installation> Installation::locate(const fs::path& realExecutable)
{
    const fs::path bin = realExecutable.parent_path();
    if (bin.filename() != "bin")
        return std::nullopt;
    const fs::path root = bin.parent_path();
    const fs::path releases = root.parent_path();
    // /opt/m/lib/meterly/releases/1.4/bin/meterly gives the prefix /opt/m and the release root
    // /opt/m/lib/meterly/releases/1.4.
    if (releases.filename() == "releases" && releases.parent_path().filename() == "meterly"
        && releases.parent_path().parent_path().filename() == "lib")
        return Installation{releases.parent_path().parent_path().parent_path(), root};
    return Installation{root, root};
}

bool Installation::packaged() const
{
    // Normalising keeps a trailing slash, hence the two spellings.
    return prefix.lexically_normal() == "/usr" || prefix.lexically_normal() == "/usr/";
}

bool Installation::writable() const
{
    if (packaged())
        return false;
    std::error_code error;
    const bool linked = fs::is_symlink(stableExecutable(), error)
        && fs::read_symlink(stableExecutable(), error) == fs::path(kStableLink);
    // Once bin/meterly is the stable link, updates leave bin alone, so write access there matters
    // only before that.
    return ::access(meterlyDirectory().c_str(), W_OK) == 0 && (linked || ::access((prefix / "bin").c_str(), W_OK) == 0);
}

fs::path Installation::stablePathOf(const fs::path& realExecutable)
{
    const auto installation = locate(realExecutable);
    if (!installation || installation->releaseRoot == installation->prefix)
        return realExecutable;
    const fs::path stable = installation->stableExecutable();
    return FileIO::sameFile(stable, realExecutable) ? stable : realExecutable;
}

} // namespace meterly
