#include "cli/DesktopModes.h"

#include "core/model/Provider.h"
#include "core/settings/Preferences.h"
#include "platform/FileIO.h"
#include "platform/Posix.h"

#include <cstring>
#include <vector>

namespace meterly {

// Escapes in two passes, one for the Exec quoting and one for the file's own strings. /opt/My
// App/100% becomes "/opt/My App/100%%". In /a$b the first pass gives /a\$b and the second
// "/a\\$b", and a single backslash in the path ends up as four. An empty path gives a pair of
// quotes, so it still counts as an argument.
std::string desktopExecArgument(const std::string& path)
{
    // The desktop entry rules: an argument with reserved characters is quoted,
    // and inside quotes ", `, $ and \ are escaped; % is always doubled. The
    // file format escapes backslashes once more.
    bool quote = path.empty();
    std::string inner;
    for (char c : path) {
        // A lone % would start a field code such as %f. It does not call for quotes by itself, so
        // it is dealt with before the reserved characters.
        if (c == '%') {
            inner += "%%";
            continue;
        }
        if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c))
            quote = true;
        // These four are also in the reserved set above, so a backslash is only ever added to text
        // that will be quoted.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            inner += '\\';
        inner += c;
    }
    // Text that needs no quotes holds no backslash either, so the second pass can be left out.
    if (!quote)
        return inner;
    std::string escaped;
    for (char c : inner) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "\"" + escaped + "\"";
}

std::string autostartEntry(const std::filesystem::path& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Meterly\n"
           "Comment=AI subscription quota as fuel gauges in the tray\n"
           "Exec="
        + desktopExecArgument(executable.string())
        + "\n"
          "Icon=meterly\n"
          "Terminal=false\n"
          "StartupNotify=false\n"
          "X-GNOME-Autostart-enabled=true\n";
}

// Both values can be given again without harm: "on" replaces the entry, which also brings the
// executable's path up to date after a move, and "off" succeeds when there is nothing to remove.
// Any other value, the empty one included, changes nothing and returns 1.
int runAutostart(
    const std::string& value, Output& out, Output& err, const HostPaths& paths, const std::filesystem::path& executable)
{
    const std::filesystem::path file = paths.autostartDirectory() / "meterly.desktop";
    if (value == "on") {
        // The folder may not exist yet on a new account, and the entry cannot be written without
        // it.
        if (std::error_code error = FileIO::createDirectories(paths.autostartDirectory(), 0700, false)) {
            err << "meterly: cannot make " << paths.autostartDirectory().string() << ": " << error.message() << "\n";
            return 1;
        }
        // The entry is replaced as a whole, so a session starting meanwhile does not read half a
        // file.
        if (std::error_code error
            = FileIO::writeAtomically(file, autostartEntry(executable), 0644, FileIO::Sync::durable)) {
            err << "meterly: cannot write " << file.string() << ": " << error.message() << "\n";
            return 1;
        }
        out << "Meterly starts at login: " << file.string() << " runs " << executable.string() << "\n";
        return 0;
    }
    if (value == "off") {
        if (const std::error_code error = posix::unlink(file)) {
            // A missing entry already is the state asked for, so it is reported on the normal
            // output and not as an error.
            if (error == std::errc::no_such_file_or_directory) {
                out << "Meterly was not set to start at login\n";
                return 0;
            }
            err << "meterly: cannot remove " << file.string() << ": " << error.message() << "\n";
            return 1;
        }
        out << "Meterly no longer starts at login: removed " << file.string() << "\n";
        return 0;
    }
    err << "meterly: --autostart takes on or off\n";
    return 1;
}

int runHelp(Output& out)
{
    std::string tools;
    std::vector<std::string> shown;
    for (Provider provider : allProviders()) {
        if (!readsLive(provider))
            continue;
        const ProviderInfo& row = info(provider);
        tools += (tools.empty() ? "" : ", ") + row.tool->name;
        shown.push_back(row.displayName + " (through " + row.readThrough + ")");
    }
    std::string providers;
    for (std::size_t i = 0; i < shown.size(); ++i)
        providers += (i == 0 ? "" : i + 1 == shown.size() ? " and " : ", ") + shown[i];
    out << "Usage: meterly [MODE]\n"
           "Without a mode, Meterly starts in the system tray (--show-popover opens its popover at once,\n"
           "--show-preferences its Preferences window).\n"
           "It shows "
        << providers
        << ".\n"
           "\n"
           "  --claude-statusline            the status-line bridge Claude Code runs (JSON on standard input)\n"
           "  --render-previews DIR          write PNG previews of the gauges into DIR\n"
           "  --check-connections            which providers are installed and what each source reports\n"
           "  --claude-usage-probe           read Claude Code's /usage screen once and print what it says\n"
           "  --check-updater-configuration  check the update feed and signing key\n"
           "  --connect-claude [--account L] make Claude Code's status line feed Meterly (with a backup)\n"
           "  --disconnect-claude [--account L]\n"
           "                                 undo it, restoring your own status line (with a backup)\n"
           "  --check-for-updates            ask the update feed whether a newer Meterly exists\n"
           "  --install-update               install a newer signed release over this one\n"
           "  --version                      print the version\n"
           "  --autostart on|off             start Meterly at login, or no longer\n"
           "  --status [--format F]          every source's state once (F: text, the default, or json)\n"
           "  --status-bar [--format F] [--interval S]\n"
           "                                 a line per refresh for a status bar (F: waybar, the default, or text),\n"
           "                                 every S seconds (at least 10; 60 by default)\n"
           "  --doctor [--format F] [--probe] what Meterly finds of "
        << tools
        << " and the desktop\n"
           "                                 (F: text or json)\n"
           "  --accounts [--format F]        every account: provider, label, folder, who and state (F: text or json)\n"
           "  --accounts add P FOLDER [--label L]\n"
           "                                 add an account of provider P kept in FOLDER (CODEX_HOME and the like)\n"
           "  --accounts remove P LABEL|FOLDER\n"
           "                                 remove it again (its folder is left as it is)\n"
           "  --preferences [--format F]     the preferences, their values and where each comes from\n"
           "  --preferences KEY VALUE        set one of them:\n"
           "                                 "
        << preferenceKeyNames()
        << "\n"
           "  --history [--since N] [--provider P] [--account L] [--format F]\n"
           "                                 the recorded usage, oldest first (N: such as 30m, 12h or 7d;\n"
           "                                 P: "
        << readProviderOptions("or")
        << "; F: csv, the default, or json)\n"
           "  --help                         this text\n";
    return 0;
}

} // namespace meterly
