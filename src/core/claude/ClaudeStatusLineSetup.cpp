#include "core/claude/ClaudeStatusLineSetup.h"

#include "core/claude/ClaudeCache.h"
#include "core/model/Text.h"
#include "core/tools/ToolLocator.h"
#include "platform/FileIO.h"
#include "platform/Posix.h"

#include <cmath>
#include <ctime>

namespace meterly {
namespace {

using json = nlohmann::json;

// Starts the script line that holds the user's command. Base64 keeps a command with line breaks or
// quotes on that one comment line, where the shell ignores it.
constexpr std::string_view kMarker = "# meterly-original-command-base64: ";

bool isBlank(std::string_view bytes)
{
    return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

} // namespace

// Makes any text one literal word for the shell. Nothing can be escaped inside single quotes, so a
// quote in the text closes them, adds an escaped quote and opens them again: it's becomes
// 'it'\''s'. An empty text becomes '', which is still a word.
std::string shellQuote(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

ClaudeStatusLineSetup ClaudeStatusLineSetup::make(
    const HostPaths& paths, std::string executablePath, const Account& account)
{
    const bool found = ToolLocator::locate(toolOf(Provider::claude), paths).installed();
    if (!account.isDefault())
        return {account.folder, paths.supportDirectory(), std::move(executablePath), found, {}, account.folder};
    return {paths.home / toolOf(Provider::claude).defaultFolder, paths.supportDirectory(), std::move(executablePath),
        found, paths.legacySupportDirectory()};
}

std::filesystem::path ClaudeStatusLineSetup::scriptPath() const
{
    if (accountFolder.empty())
        return supportDirectory / "claude-statusline.sh";
    return supportDirectory / ("claude-statusline-" + ClaudeCache::accountKey(accountFolder) + ".sh");
}

bool ClaudeStatusLineSetup::claudeCodePresent() const
{
    return claudeCLIFound || FileIO::exists(claudeDirectory);
}

Result<JsonRules::Document, ClaudeStatusLineSetup::Failure> ClaudeStatusLineSetup::readSettingsDocument() const
{
    const std::filesystem::path path = settingsPath();
    if (!FileIO::exists(path))
        return JsonRules::Document{json::object(), {}};
    const auto bytes = FileIO::readFile(path);
    if (!bytes)
        return failed(Failure{std::nullopt, "The settings file cannot be read."});
    return parseSettings(*bytes);
}

// An empty or blank file counts as an empty object. Valid JSON of another kind, such as an array,
// is refused, so callers can rely on an object and look up members at once.
Result<JsonRules::Document, ClaudeStatusLineSetup::Failure> ClaudeStatusLineSetup::parseSettings(std::string_view bytes)
{
    if (isBlank(bytes))
        return JsonRules::Document{json::object(), {}};
    std::optional<JsonRules::Document> document = JsonRules::parseDocument(bytes, true);
    if (!document)
        return failed(Failure{std::nullopt, "The settings file is not valid JSON."});
    if (!document->value.is_object())
        return failed(Failure::of(SetupError::unreadableSettings));
    return std::move(*document);
}

std::optional<std::string> ClaudeStatusLineSetup::settingsText(const json& settings)
{
    // dump throws when a string holds invalid UTF-8; that becomes an empty result and not an
    // exception through writeSettings.
    try {
        // Keys sorted (the object keeps them so), "/" unescaped, one member a line.
        return settings.dump(2) + "\n";
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Drops the document's note of inexact numbers, so this is for looking only. Code that writes the
// settings back needs readSettingsDocument, whose result refuseRewrite checks.
Result<json, ClaudeStatusLineSetup::Failure> ClaudeStatusLineSetup::readSettings() const
{
    auto document = readSettingsDocument();
    if (!document)
        return failed(document.error());
    return std::move(document->value);
}

// Gives nothing when a member is missing or has the wrong type. An empty command string is
// returned as it is, so callers that need a real command must test for that as well.
std::optional<std::string> ClaudeStatusLineSetup::statusLineCommand(const json& settings)
{
    auto statusLine = settings.find("statusLine");
    if (statusLine == settings.end() || !statusLine->is_object())
        return std::nullopt;
    auto command = statusLine->find("command");
    if (command == statusLine->end() || !command->is_string())
        return std::nullopt;
    return command->get<std::string>();
}

// Compares only the ending, so any directory matches. The slash in each suffix keeps a program
// whose name merely ends in "meterly" from matching.
bool ClaudeStatusLineSetup::isBridgeCommand(std::string_view command)
{
    // The executable is "Meterly" inside an application bundle and "meterly"
    // when installed as a command; a copy of either kind is recognised.
    for (std::string_view suffix : {"/Meterly' --claude-statusline", "/Meterly --claude-statusline",
             "/meterly' --claude-statusline", "/meterly --claude-statusline"}) {
        if (Text::endsWith(command, suffix))
            return true;
    }
    return false;
}

// Gives the file that a command names when the command is a single word, either quoted or free of
// characters special to the shell. Anything else gives nothing, because the shell could split or
// expand it into something other than the text shown.
std::optional<std::filesystem::path> ClaudeStatusLineSetup::commandPath(std::string_view command)
{
    std::string path;
    if (!command.empty() && command.front() == '\'') {
        // The form shellQuote writes: '...', each quote inside as '\''.
        std::size_t at = 1;
        for (;;) {
            // For '/a'\''b' the first round appends /a and finds '\'' at index 3, so it adds a
            // quote and goes on at 7. The second appends b, and its closing quote is the last
            // character, so the path is /a'b. A quote followed by anything else means more than
            // one plain word.
            const std::size_t close = command.find('\'', at);
            if (close == std::string_view::npos)
                return std::nullopt;
            path.append(command.substr(at, close - at));
            if (close + 1 == command.size())
                break;
            if (command.substr(close, 4) != "'\\''")
                return std::nullopt;
            path += '\'';
            at = close + 4;
        }
    } else if (command.find_first_of(" \t\n'\"\\$`;&|<>()*?[]{}!#~") == std::string_view::npos) {
        path = command;
    }
    // Only an absolute path names the same file for Claude Code as for us.
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return std::filesystem::path(path);
}

// Recognises this executable under another spelling too, for example through a link.
// isBridgeCommand is looser and accepts any copy.
bool ClaudeStatusLineSetup::isOwnBridgeCommand(std::string_view command) const
{
    if (command == bridgeCommand())
        return true;
    constexpr std::string_view suffix = " --claude-statusline";
    if (!Text::endsWith(command, suffix))
        return false;
    // The suffix includes the space before the option, so what remains is exactly the path's word.
    const std::optional<std::filesystem::path> path = commandPath(command.substr(0, command.size() - suffix.size()));
    return path && FileIO::sameFile(*path, executablePath);
}

std::filesystem::path ClaudeStatusLineSetup::legacyScriptPath() const
{
    // Without a legacy directory the result must stay empty; joining the name to an empty path
    // would give a file relative to the working directory.
    return legacySupportDirectory.empty() ? std::filesystem::path() : legacySupportDirectory / "claude-statusline.sh";
}

// Tells whether a command runs a script of ours, the current or the legacy one. The result is our
// own path and not the command's spelling, so callers can compare it with scriptPath() and remove
// the script itself instead of a link that leads to it.
std::optional<std::filesystem::path> ClaudeStatusLineSetup::ownScriptOf(std::string_view command) const
{
    if (command == scriptCommand())
        return scriptPath();
    const std::optional<std::filesystem::path> path = commandPath(command);
    if (!path)
        return std::nullopt;
    if (FileIO::sameFile(*path, scriptPath()))
        return scriptPath();
    if (!legacySupportDirectory.empty() && FileIO::sameFile(*path, legacyScriptPath()))
        return legacyScriptPath();
    return std::nullopt;
}

// Shortens a path below the home directory to "~/...", and returns others in full. The home
// directory is tried as given and then with links resolved, since the file may be spelled either
// way. A relative path that begins with ".." lies outside.
std::string ClaudeStatusLineSetup::displayPath(const std::filesystem::path& file) const
{
    const std::filesystem::path home = claudeDirectory.parent_path();
    std::error_code error;
    for (const std::filesystem::path& base : {home, std::filesystem::weakly_canonical(home, error)}) {
        if (base.empty())
            continue;
        const std::filesystem::path relative = file.lexically_relative(base.lexically_normal());
        if (!relative.empty() && *relative.begin() != "..")
            return "~/" + relative.string();
    }
    return file.string();
}

// Classifies the settings without changing anything. The tests run from exact to loose: this
// executable, a script of ours, any copy of the bridge, and what is left belongs to the user.
ClaudeStatusLineSetup::Status ClaudeStatusLineSetup::status() const
{
    if (!claudeCodePresent())
        return Status::claudeCodeMissing;
    auto settings = readSettings();
    if (!settings)
        return Status::unreadableSettings;
    const std::optional<std::string> command = statusLineCommand(*settings);
    if (!command || command->empty())
        return Status::notConnected;
    if (isOwnBridgeCommand(*command))
        return Status::connected;
    if (const std::optional<std::filesystem::path> own = ownScriptOf(*command)) {
        // An unreadable or invalid script becomes empty text. It then has no bridge command in it,
        // and the result is notConnected.
        std::string script = FileIO::readFile(*own).value_or("");
        if (!Text::isValidUtf8(script))
            script.clear();
        // A script that wraps itself would start itself without end: it needs connecting again.
        const std::optional<std::string> original = originalCommandIn(script);
        if (original && isOwnScriptCommand(*original))
            return Status::notConnected;
        // A script made for an executable elsewhere does not hold the present bridge command, so
        // it counts as not connected, and connecting again rewrites it.
        return script.find(bridgeCommand()) != std::string::npos ? Status::connected : Status::notConnected;
    }
    // The bridge of another copy is not a foreign status line: connect replaces it without
    // wrapping it.
    if (isBridgeCommand(*command))
        return Status::notConnected;
    return Status::otherStatusLine;
}

std::string ClaudeStatusLineSetup::scriptText(const std::string& original) const
{
    std::string text = "#!/bin/bash\n"
                       "# Generated by Meterly. Shares Claude Code quota with Meterly, then shows your own status "
                       "line.\n"
                       "# Disconnect Claude in Meterly to restore the original command below.\n";
    text += kMarker;
    text += Text::base64Encode(original);
    text += "\ninput=$(cat)\nprintf '%s' \"$input\" | ";
    // The account's own folder, whatever Claude Code was started with.
    if (!accountFolder.empty())
        text += "CLAUDE_CONFIG_DIR=" + shellQuote(accountFolder.string()) + " ";
    text += shellQuote(executablePath);
    text += " --claude-statusline";
    text += " >/dev/null 2>&1\nprintf '%s' \"$input\" | /bin/bash -c ";
    text += shellQuote(original);
    text += "\n";
    return text;
}

std::optional<std::string> ClaudeStatusLineSetup::originalCommand(const std::filesystem::path& file) const
{
    const auto script = FileIO::readFile(file);
    if (!script || !Text::isValidUtf8(*script))
        return std::nullopt;
    return originalCommandIn(*script);
}

// The first line with the marker decides: if its base64 or UTF-8 is invalid, later lines are not
// tried. A last line without a line break is read as well.
std::optional<std::string> ClaudeStatusLineSetup::originalCommandIn(std::string_view script)
{
    std::string_view rest = script;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.substr(0, kMarker.size()) != kMarker)
            continue;
        std::optional<std::string> decoded = Text::base64Decode(line.substr(kMarker.size()));
        if (!decoded || !Text::isValidUtf8(*decoded))
            return std::nullopt;
        return decoded;
    }
    return std::nullopt;
}

// The directory comes first, and the durable write is done before connect lets the settings name
// the script.
std::optional<ClaudeStatusLineSetup::Failure> ClaudeStatusLineSetup::writeScript(const std::string& original) const
{
    if (std::error_code error = FileIO::createDirectories(supportDirectory, 0700))
        return Failure::of(error);
    // Created 0700 from the start: the script is never readable by others, even for a moment.
    if (std::error_code error
        = FileIO::writeAtomically(scriptPath(), scriptText(original), 0700, FileIO::Sync::durable))
        return Failure::of(error);
    return std::nullopt;
}

// The stamp is local time to the second, so two backups within one second share a base name;
// writeSettings tells them apart with a number.
std::string ClaudeStatusLineSetup::backupBaseName(Instant now)
{
    const auto seconds = static_cast<std::time_t>(std::floor(unixSeconds(now)));
    struct tm local { };
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string("settings.json.meterly-backup-") + stamp;
}

// Replaces the settings file and returns the backup's path, or an empty value when there was no
// file to back up. If the backup fails, the settings are left untouched.
ClaudeStatusLineSetup::Outcome ClaudeStatusLineSetup::writeSettings(const json& settings, Instant now) const
{
    // A settings file that is a link stays one: the file it points to is rewritten.
    std::error_code resolveError;
    std::filesystem::path target = std::filesystem::weakly_canonical(settingsPath(), resolveError);
    if (resolveError)
        target = settingsPath();

    std::optional<std::filesystem::path> backup;
    mode_t mode = 0600; // a new settings file is private: it may come to hold secrets
    if (FileIO::nameTaken(target)) {
        const std::string base = backupBaseName(now);
        // Tries the base name, then the name with "-1", "-2" and so on, until the exclusive copy
        // succeeds. Only a taken name leads to another try; any other error ends the call.
        for (int counter = 0;; ++counter) {
            const std::filesystem::path candidate
                = target.parent_path() / (counter == 0 ? base : base + "-" + std::to_string(counter));
            // Any entry takes the name, a dangling link too: a backup never writes through one.
            if (FileIO::nameTaken(candidate))
                continue;
            const std::error_code error = FileIO::copyExclusively(target, candidate);
            if (error == std::errc::file_exists)
                continue; // taken between the look and the copy
            if (error)
                return failed(Failure::of(error));
            backup = candidate;
            break;
        }
        // A file that was 0644 stays 0644; the private default remains when the permissions cannot
        // be read.
        if (std::optional<mode_t> old = FileIO::permissions(target))
            mode = *old;
    } else if (std::error_code error = FileIO::createDirectories(target.parent_path(), 0777, false)) {
        return failed(Failure::of(error));
    }

    const std::optional<std::string> bytes = settingsText(settings);
    if (!bytes)
        return failed(Failure{std::nullopt, "The settings cannot be written as JSON."});
    // The new file has the old one's permissions from its creation on.
    if (std::error_code error = FileIO::writeAtomically(target, *bytes, mode, FileIO::Sync::durable))
        return failed(Failure::of(error));
    return backup;
}

// Gives the reason why the settings must not be written back, or nothing. Callers ask before their
// first write, so that "Nothing was changed" holds. Of the document only inexactNumber is used, so
// its value may already have been moved out.
std::optional<ClaudeStatusLineSetup::Failure> ClaudeStatusLineSetup::refuseRewrite(
    const JsonRules::Document& settings) const
{
    // A value the writer would change is never written back changed.
    if (!settings.inexactNumber.empty())
        return Failure{std::nullopt,
            "settings.json holds the number " + settings.inexactNumber
                + ", which Meterly cannot write back exactly. Nothing was changed."};
    // Writing through a dangling link would create a file somewhere else.
    const std::filesystem::path path = settingsPath();
    // The name is taken by the link itself, while exists follows it to the missing target; both
    // together mean a dangling link.
    if (FileIO::nameTaken(path) && !FileIO::exists(path)) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        return Failure{std::nullopt,
            displayPath(path) + " is a link to " + (error ? std::string("nothing") : target.string())
                + ", which does not exist. Nothing was changed."};
    }
    return std::nullopt;
}

// Also serves to repair or update an existing connection. Returns the backup's path, or an empty
// value when there was no earlier file or the settings were already right.
ClaudeStatusLineSetup::Outcome ClaudeStatusLineSetup::connect(Instant now) const
{
    if (!claudeCodePresent())
        return failed(Failure::of(SetupError::claudeCodeMissing));
    // A mounted volume or a translocated application can disappear later, and the settings would
    // then name an executable that is gone. Searching backwards from position 0 tests for a
    // prefix.
    if (executablePath.rfind("/Volumes/", 0) == 0 || executablePath.find("/AppTranslocation/") != std::string::npos)
        return failed(Failure::of(SetupError::appNotInstalled));
    auto read = readSettingsDocument();
    if (!read)
        return failed(Failure::of(SetupError::unreadableSettings));
    if (std::optional<Failure> refusal = refuseRewrite(*read))
        return failed(*refusal);
    json settings = std::move(read->value);

    auto member = settings.find("statusLine");
    // The other members of an existing object are kept. A statusLine that is not an object counts
    // as empty and is replaced.
    const json before = member != settings.end() && member->is_object() ? *member : json::object();
    auto existing = before.find("command");
    const std::string command = existing != before.end() && existing->is_string() ? existing->get<std::string>() : "";

    std::string newCommand = bridgeCommand();
    const std::optional<std::filesystem::path> ownScript = command.empty() ? std::nullopt : ownScriptOf(command);
    // Only a command that is not a bridge can need wrapping. A foreign command is wrapped as it
    // stands; one of our scripts is opened first and its original wrapped again, so that the
    // script names the present executable. With no original left, the bridge is named directly.
    if (!command.empty() && !isBridgeCommand(command) && !isOwnBridgeCommand(command)) {
        std::optional<std::string> original = command;
        if (ownScript) {
            original = originalCommand(*ownScript);
            if (!original)
                return failed(Failure::of(SetupError::unreadableSettings));
        }
        // A wrapper never wraps a wrapper of ours: it would start itself without end.
        if (!original->empty() && !isOwnScriptCommand(*original)) {
            if (std::optional<Failure> failure = writeScript(*original))
                return failed(*failure);
            newCommand = scriptCommand();
        }
    }

    json statusLine = before;
    statusLine["type"] = "command";
    statusLine["command"] = newCommand;
    // Added only when the bridge is the whole status line, and only if there is no value yet; a
    // wrapped command keeps its own timing.
    if (newCommand == bridgeCommand() && !statusLine.contains("refreshInterval"))
        statusLine["refreshInterval"] = 60;
    // Connecting twice makes no second backup. The script may have been rewritten above, but its
    // command in the settings is the same.
    if (statusLine == before && settings.contains("statusLine"))
        return std::optional<std::filesystem::path>{};
    settings["statusLine"] = std::move(statusLine);
    Outcome written = writeSettings(settings, now);
    // An earlier version's script, now replaced, is no longer run by anything.
    if (written && ownScript && *ownScript != scriptPath())
        (void)posix::unlink(*ownScript);
    return written;
}

// Puts back the user's command when one of our scripts wrapped it, and removes the status line
// when the bridge was named directly. A command that is not ours is left alone and reported as
// notConnected.
ClaudeStatusLineSetup::Outcome ClaudeStatusLineSetup::disconnect(Instant now) const
{
    auto read = readSettingsDocument();
    if (!read)
        return failed(Failure::of(SetupError::unreadableSettings));
    json settings = std::move(read->value);
    const std::optional<std::string> command = statusLineCommand(settings);
    if (!command)
        return failed(Failure::of(SetupError::notConnected));

    const std::optional<std::filesystem::path> ownScript = ownScriptOf(*command);
    if (ownScript) {
        // Without the original there is nothing to restore, so the call stops and leaves both the
        // settings and the script as they are.
        std::optional<std::string> original = originalCommand(*ownScript);
        if (!original)
            return failed(Failure::of(SetupError::unreadableSettings));
        // A wrapper that wrapped itself has no command of the user's left to restore.
        if (isOwnScriptCommand(*original))
            settings.erase("statusLine");
        else
            settings["statusLine"]["command"] = *original;
    } else if (isBridgeCommand(*command) || isOwnBridgeCommand(*command)) {
        settings.erase("statusLine");
    } else {
        return failed(Failure::of(SetupError::notConnected));
    }
    // read->value has been moved from by now, but this check needs only inexactNumber and the
    // file's path.
    if (std::optional<Failure> refusal = refuseRewrite(*read))
        return failed(*refusal);

    // The script goes only after the settings have stopped naming it. If the bridge was named
    // directly, a script left at scriptPath() is removed, and its absence does not matter because
    // the result of unlink is ignored.
    Outcome written = writeSettings(settings, now);
    if (written)
        (void)posix::unlink(ownScript ? *ownScript : scriptPath());
    return written;
}

// A failure with a setup error gets a fixed sentence; one without it carries its own description,
// such as a file error.
std::string ClaudeStatusLineSetup::errorMessage(const Failure& failure)
{
    if (!failure.setup)
        return "Could not update Claude Code settings: " + failure.description;
    switch (*failure.setup) {
    case SetupError::claudeCodeMissing: return "Install Claude Code first.";
    case SetupError::unreadableSettings: return "~/.claude/settings.json is not valid JSON. Nothing was changed.";
    case SetupError::appNotInstalled: return "Move Meterly to Applications and open it from there first.";
    case SetupError::notConnected: return "Claude Code is not connected to Meterly.";
    }
    return {};
}

} // namespace meterly
