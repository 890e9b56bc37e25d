#pragma once

#include "platform/HostPaths.h"

#include "cli/Output.h"
#include <filesystem>
#include <string>

namespace meterly {

// `--autostart on|off`: writes or removes the desktop's start-at-login entry
// for this installation's stable executable, and says what it did.
int runAutostart(const std::string& value, Output& out, Output& err, const HostPaths& paths,
    const std::filesystem::path& executable);

// The start-at-login entry's text for `executable`.
std::string autostartEntry(const std::filesystem::path& executable);
// `path` as one argument of a desktop entry's Exec key.
std::string desktopExecArgument(const std::string& path);

// `--help`: the modes, one line each.
int runHelp(Output& out);

} // namespace meterly
