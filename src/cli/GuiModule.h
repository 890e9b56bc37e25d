#pragma once

#include "cli/Output.h"
#include "core/modules/UpdateModuleEntries.h"
#include "core/update/Installation.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace meterly {

// The Qt module lives in lib/meterly/ beside the executable's bin/ (in the
// build tree as when installed) and is loaded only by the modes that draw, so
// that the status-line bridge never pays for Qt; the update module beside it
// (network, TLS, signatures) is loaded alone by the update modes.
namespace GuiModule {
// The symbol `name` of `module` (`what` names it in the error on `err`).
void* symbolIn(const std::filesystem::path& module, const char* what, const char* name, Output& err);

// An entry point of the GUI or the update module as its entries header
// declares it (`decltype(&entry)`, `METERLY_ENTRY_NAME(entry)`), or null
// with the reason on `err`. The module stays loaded until the process
// ends: Qt keeps state in it.
template <typename Pointer> Pointer entryPoint(const std::filesystem::path& executable, const char* name, Output& err)
{
    return reinterpret_cast<Pointer>(symbolIn(Installation::guiModuleOf(executable), "GUI module", name, err));
}
template <typename Pointer>
Pointer updateEntryPoint(const std::filesystem::path& executable, const char* name, Output& err)
{
    return reinterpret_cast<Pointer>(symbolIn(Installation::updateModuleOf(executable), "update module", name, err));
}

} // namespace GuiModule

// `--render-previews DIR`.
int runRenderPreviews(const std::string& directory, const std::vector<std::string>& arguments, Output& err);

// No mode flag: the tray application. Without a graphical session it says so
// and returns 1 instead of letting Qt abort. `environment` reads a variable.
int runApplication(
    const std::vector<std::string>& arguments, Output& err, const std::function<const char*(const char*)>& environment);

// `--check-updater-configuration`: the configuration in share/meterly/Info.json,
// then the update service's start-up.
int runCheckUpdaterConfiguration(const std::vector<std::string>& arguments, Output& out, Output& err);

// `--check-for-updates`: reads the feed once; the module prints "Meterly X is
// up to date" or "Meterly Y is available: URL", or the reason on standard error.
int runCheckForUpdates(const std::vector<std::string>& arguments, Output& err);

// `--install-update`: the same check, then the install of a newer release.
int runInstallUpdate(const std::vector<std::string>& arguments, Output& err);

} // namespace meterly
