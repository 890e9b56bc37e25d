#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

enum class Mode {
    claudeStatusLine,
    renderPreviews,
    checkConnections,
    claudeUsageProbe,
    checkUpdaterConfiguration,
    connectClaude,
    disconnectClaude,
    checkForUpdates,
    installUpdate,
    version,
    autostart,
    statusBar,
    doctor,
    history,
    status,
    accounts,
    preferences,
    help,
    application,
};

struct Invocation {
    Mode mode = Mode::application;
    std::string previewsDirectory = {}; // only for renderPreviews
    std::string autostartValue = {}; // only for autostart: the argument after the flag
    // For statusBar and doctor: the argument after --format ("" when it is the last one), if given.
    std::optional<std::string> format = {};
    bool probe = false; // doctor: --probe
    // The argument after each of these flags ("" when the flag is the last
    // one), if given: statusBar's --interval, history's --since and --provider.
    std::optional<std::string> interval = {};
    std::optional<std::string> since = {};
    std::optional<std::string> provider = {};
    // history's --account, connect and disconnect's --account, accounts' --label.
    std::optional<std::string> account = {};
    std::optional<std::string> label = {};
    // For accounts and preferences: the words after the flag that are no
    // option (add PROVIDER FOLDER…, KEY VALUE).
    std::vector<std::string> operands = {};
    // For autostart, statusBar, doctor and history, which take their options
    // strictly: the line naming an option given twice, one the mode does not
    // take, or a stray value; "" when there is none.
    std::string optionError = {};
};

// Picks the one mode the arguments ask for. Every element, the program path
// included, is compared exactly with each flag; the first row that matches wins:
//
//   1  --claude-statusline             status-line bridge
//   2  --render-previews DIR           previews into DIR (first occurrence; ignored when last)
//   3  --check-connections             connection check
//   4  --claude-usage-probe            usage probe
//   5  --check-updater-configuration   updater configuration check
//   6  --connect-claude [--account L]  connect Claude Code's status line (for machines without a tray)
//   7  --disconnect-claude [--account L]
//                                      disconnect it again
//   8  --check-for-updates             ask the update feed whether a newer release exists
//   9  --install-update                install it (for machines without a tray)
//  10  --version                       print the version
//  11  --autostart on|off              start at login, or no longer
//  12  --status-bar [--format F] [--interval S]
//                                      a line per refresh for a status bar (F: waybar or text), every S seconds
//  13  --doctor [--format F] [--probe] what Meterly sees of the tools and the desktop (F: text or json)
//  14  --history [--since N] [--provider P] [--account L] [--format F]
//                                      the usage history (N: 30m, 12h, 7d; P: chatgpt or claude; F: csv or json)
//  15  --status [--format F]           every source's state once (F: text or json)
//  16  --accounts [add P FOLDER [--label L] | remove P LABEL|FOLDER] [--format F]
//                                      the accounts, or add or remove one
//  17  --preferences [KEY VALUE] [--format F]
//                                      the preferences and where each comes from, or set one
//  18  --help                          the modes, one line each
//  19  (none)                          the tray application
//
// The first eight rows ignore every other argument (but the Claude rows'
// --account). Rows 11 to 17 are Meterly's own and strict: an option given
// twice, one the mode does not take or a stray value is an error
// (optionError); only --accounts and --preferences take words that are no
// option.
Invocation chooseMode(const std::vector<std::string>& arguments);

std::string_view modeFlag(Mode mode);

} // namespace meterly
