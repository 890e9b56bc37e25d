#include "core/update/Installation.h"

#include "platform/FileIO.h"

#include <unistd.h>

#include <system_error>

namespace meterly {
namespace fs = std::filesystem;

std::optional<Installation> Installation::locate(const fs::path& realExecutable)
{
    const fs::path bin = realExecutable.parent_path();
    if (bin.filename() != "bin")
        return std::nullopt;
    const fs::path root = bin.parent_path();
    const fs::path releases = root.parent_path();
    if (releases.filename() == "releases" && releases.parent_path().filename() == "meterly"
        && releases.parent_path().parent_path().filename() == "lib")
        return Installation{releases.parent_path().parent_path().parent_path(), root};
    return Installation{root, root};
}

bool Installation::packaged(const fs::path& dpkgInfo) const
{
    if (prefix.lexically_normal() == "/usr" || prefix.lexically_normal() == "/usr/")
        return true;
    const std::string executable = stableExecutable().lexically_normal().string();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dpkgInfo, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("meterly", 0) != 0 || entry.path().extension() != ".list")
            continue;
        const std::optional<std::string> list = FileIO::readFile(entry.path(), 1 << 20);
        if (list && ("\n" + *list).find("\n" + executable + "\n") != std::string::npos)
            return true;
    }
    return false;
}

bool Installation::writable() const
{
    if (packaged())
        return false;
    std::error_code error;
    const bool linked = fs::is_symlink(stableExecutable(), error)
        && fs::read_symlink(stableExecutable(), error) == fs::path(kStableLink);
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
