#include "cli/DoctorMode.h"

#include "cli/GuiModule.h"
#include "core/Version.h"
#include "core/claude/ClaudeUsageProbe.h"
#include "core/history/UsageHistory.h"
#include "core/model/Text.h"
#include "core/reader/BuiltInReaders.h"
#include "core/settings/AccountSettings.h"
#include "core/time/IsoTime.h"
#include "core/tools/ToolLocator.h"
#include "core/update/Installation.h"
#include "core/update/UpdateConfiguration.h"
#include "platform/ChildProcess.h"
#include "platform/FileIO.h"
#include "platform/Pipe.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace meterly {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kVersionLimit = 5s;
constexpr std::size_t kVersionLength = 200;

// `tool --version`: the first line it prints, or why there is none (with the
// last line it wrote to standard error, where tools put their complaints).
std::pair<std::optional<std::string>, std::optional<std::string>> versionOf(const ToolLocation& location)
{
    std::optional<Pipe> output = Pipe::create();
    std::optional<Pipe> errors = Pipe::create();
    if (!output || !errors)
        return {std::nullopt, "cannot make a pipe"};
    ChildProcess::Options options;
    options.executable = *location.path;
    options.arguments = {"--version"};
    options.environment = ChildProcess::withToolFolderFirst(ChildProcess::currentEnvironment(), *location.path);
    options.standardOutput = output->writeEnd.get();
    options.standardError = errors->writeEnd.get();
    std::optional<ChildProcess> child = ChildProcess::spawn(options);
    if (!child)
        return {std::nullopt, std::string("cannot start it: ") + std::strerror(errno)};
    output->writeEnd.reset();
    errors->writeEnd.reset();
    Pipe::setNonBlocking(errors->readEnd.get());
    const auto deadline = std::chrono::steady_clock::now() + kVersionLimit;
    std::string text;
    std::string complaint;
    Pipe::ReadResult result;
    do {
        result = Pipe::readSome(output->readEnd.get(), deadline, text);
        // Drained as it comes, so a talkative tool never blocks on a full pipe.
        Pipe::readSome(errors->readEnd.get(), std::chrono::steady_clock::now(), complaint);
        if (complaint.size() > 65536)
            complaint.erase(0, complaint.size() - 4096);
    } while (result == Pipe::ReadResult::data && text.size() < 65536);
    child->terminate(2000ms);
    if (result == Pipe::ReadResult::timedOut)
        return {std::nullopt, "did not answer --version within 5 s"};
    Pipe::readSome(errors->readEnd.get(), std::chrono::steady_clock::now(), complaint);
    // Plain text only: a tool that draws its screen on --version would put its
    // escape sequences into the user's terminal.
    const std::string first = Text::plainLine(text.substr(0, text.find('\n')), kVersionLength);
    const std::optional<int> status = child->waitStatus();
    const bool succeeded = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    if (succeeded && !first.empty())
        return {first, std::nullopt};
    std::string reason = status && WIFEXITED(*status)
        ? "--version ended with status " + std::to_string(WEXITSTATUS(*status))
        : "--version was ended by a signal";
    while (!complaint.empty() && complaint.back() == '\n')
        complaint.pop_back();
    const std::string last = Text::plainLine(
        complaint.substr(complaint.rfind('\n') == std::string::npos ? 0 : complaint.rfind('\n') + 1), kVersionLength);
    if (!first.empty() || !last.empty())
        reason += ": " + (first.empty() ? last : first);
    return {std::nullopt, reason};
}

json toolReport(const Tool& tool, const HostPaths& paths)
{
    const ToolLocation location = ToolLocator::locate(tool, paths);
    json searched = json::array();
    for (const auto& folder : location.searched)
        searched.push_back(folder.string());
    // Every key is present from the start, null where nothing is known. doctorText reads the entry
    // through a const reference, where operator[] must not be given a missing key.
    json entry = {{"name", tool.command}, {"path", location.path ? json(location.path->string()) : json(nullptr)},
        {"searched", searched}, {"version", nullptr}, {"error", nullptr}};
    // versionOf dereferences the path, so it comes last, after a missing path is ruled out. A
    // launch problem is tested first because its wording says more than a plain "not found".
    if (const auto problem = ToolLocator::launchProblem(location)) {
        entry["error"] = *problem;
    } else if (!location.path) {
        entry["error"] = "not found";
    } else {
        auto [version, error] = versionOf(location);
        if (version)
            entry["version"] = *version;
        if (error)
            entry["error"] = *error;
    }
    return entry;
}

json installationReport(const std::string& executable)
{
    const std::filesystem::path path = executable;
    json report = {{"executable", executable}};
    const std::optional<Installation> installation = Installation::locate(path);
    // The order matters: CMake's cache file marks a build folder, which would otherwise be classed
    // by whether it is packaged or writable.
    if (installation && FileIO::exists(installation->prefix / "CMakeCache.txt"))
        report["kind"] = "build folder";
    else if (installation && installation->packaged())
        report["kind"] = "package";
    else if (installation)
        report["kind"] = installation->writable() ? "user install" : "install (not writable by this user)";
    else
        report["kind"] = "unknown";
    // Unlike the other keys, prefix is absent when no installation was located, so test for it
    // before reading it.
    if (installation)
        report["prefix"] = installation->prefix.string();
    return report;
}

json sessionReport(const std::function<const char*(const char*)>& environment)
{
    // A variable that is set but empty counts as unset and becomes null.
    auto value = [&](const char* name) -> json {
        const char* text = environment(name);
        return text && *text ? json(text) : json(nullptr);
    };
    const json wayland = value("WAYLAND_DISPLAY");
    const json display = value("DISPLAY");
    // Wayland wins when both variables are set, as they are in a Wayland session that also runs an
    // X server for older programs: wayland-0 and :0 together give "wayland".
    return {{"type",
                !wayland.is_null()       ? "wayland"
                    : !display.is_null() ? "x11"
                                         : "none"},
        {"currentDesktop", value("XDG_CURRENT_DESKTOP")}, {"waylandDisplay", wayland}, {"display", display}};
}

json updatesReport(const std::filesystem::path& resources)
{
    const auto dictionary = UpdateConfiguration::readInformationDictionary(resources / "Info.json");
    if (!dictionary)
        return {{"state", "invalid"}, {"feed", nullptr}, {"error", dictionary.error()}};
    // Asked before validate, so that such a build gets a state of its own and is not judged on its
    // feed settings. Each return carries the same three keys, which doctorText relies on.
    if (UpdateConfiguration::managedElsewhere(*dictionary))
        return {{"state", "managed elsewhere"}, {"feed", nullptr}, {"error", nullptr}};
    const auto configuration = UpdateConfiguration::validate(*dictionary);
    if (!configuration)
        return {{"state", "invalid"}, {"feed", nullptr},
            {"error", UpdateConfiguration::description(configuration.error())}};
    return {{"state", "configured"}, {"feed", configuration->feedURL}, {"error", nullptr}};
}

// Null and other non-string values give the fallback, so the text form can print fields that were
// never found out.
std::string text(const json& value, const char* fallback = "unknown")
{
    return value.is_string() ? value.get<std::string>() : fallback;
}

} // namespace

json doctorReport(const HostPaths& paths, const std::string& executable, bool probe, const json& desktop,
    const std::function<const char*(const char*)>& environment, const Readers& readers)
{
    json report;
    report["version"] = std::string(meterlyVersion());
    report["installation"] = installationReport(executable);
    report["tools"] = json::array();
    for (const auto& reader : readers) {
        const ProviderInfo& row = info(reader->provider());
        if (row.tool && (reader->doctorListsMissingTool() || ToolLocator::locate(*row.tool, paths).installed()))
            report["tools"].push_back(toolReport(*row.tool, paths));
    }
    const ReaderContext context{paths, executable, &currentInstant, &TimeZone::current};
    for (const auto& reader : readers)
        reader->addDoctorReport(report, context);

    // The accounts beside the default ones, as the settings file lists them.
    const AccountSettings settings = AccountSettings::load(paths);
    report["settings"] = {{"path", AccountSettings::location(paths).string()}, {"problems", settings.problems},
        {"accounts", json::array()}};
    // When each account's figures were last recorded, from the usage history.
    std::map<std::pair<Provider, std::string>, Instant> recorded;
    if (!settings.accounts.empty()) {
        if (auto history = UsageHistory::openForReading(UsageHistory::location(paths))) {
            (void)history->forEachRow(std::nullopt, std::nullopt, [&recorded](const HistoryRow& row) {
                Instant& last = recorded[{row.provider, row.account}];
                last = std::max(last, row.observedAt);
            });
        }
    }
    for (const Source& source : settings.accounts) {
        const std::filesystem::path folder = AccountSettings::folderOf(paths, source);
        const auto last = recorded.find({source.provider, source.account.folder.string()});
        const std::optional<std::string> missing = AccountSettings::missingToolFiles(source.provider, folder);
        const ProviderReader* reader = readerFor(readers, source.provider);
        const std::string who = reader ? reader->whoInFiles(source.account, paths) : "";
        report["settings"]["accounts"].push_back(
            {{"provider", info(source.provider).option}, {"label", source.account.label}, {"folder", folder.string()},
                {"problem", missing ? json(*missing) : json(nullptr)}, {"who", who.empty() ? json(nullptr) : json(who)},
                {"lastRecorded", last == recorded.end() ? json(nullptr) : json(isoTime(last->second))}});
    }

    const std::filesystem::path data = paths.supportDirectory();
    report["dataFolder"] = {{"path", data.string()}, {"exists", FileIO::exists(data)}};

    report["session"] = sessionReport(environment);
    report["tray"] = nullptr;
    report["notifications"] = nullptr;
    report["guiModuleError"] = nullptr;
    if (desktop.is_object() && desktop.contains("moduleError")) {
        report["guiModuleError"] = desktop["moduleError"];
    } else if (desktop.is_object()) {
        report["tray"] = desktop.value("tray", json(nullptr));
        report["notifications"] = desktop.value("notifications", json(nullptr));
    }
    report["updates"] = updatesReport(Installation::resourcesOf(executable));

    if (probe) {
        const std::optional<std::filesystem::path> claude = ClaudeUsageProbe::findExecutable(paths);
        if (!claude) {
            report["probe"] = {{"outcome", nullptr}, {"error", "Claude Code cannot be run"}};
        } else {
            ClaudeUsageProbe usage;
            usage.executable = claude;
            usage.workingDirectory = ClaudeUsageProbe::defaultWorkingDirectory(paths);
            const auto outcome = usage.run();
            report["probe"] = {{"outcome", std::string(ClaudeUsageProbe::caseName(outcome.kind))}, {"error", nullptr}};
        }
    }
    return report;
}

std::string doctorText(const json& report, const Readers& readers)
{
    std::string out;
    auto line = [&out](std::optional<bool> good, const std::string& what) {
        out += good ? (*good ? "\u2714 " : "\u2718 ") : "  ";
        out += what;
        out += '\n';
    };
    const json& installation = report["installation"];
    line(std::nullopt,
        "Meterly " + text(report["version"]) + " · " + text(installation["kind"]) + " · "
            + text(installation["executable"]));
    for (const json& tool : report["tools"]) {
        const std::string name = text(tool["name"]);
        if (tool["path"].is_string() && tool["error"].is_null()) {
            line(true, name + ": " + text(tool["path"]) + " (" + text(tool["version"]) + ")");
            continue;
        }
        if (tool["path"].is_string()) {
            line(false, name + ": " + text(tool["path"]) + ": " + text(tool["error"]));
            continue;
        }
        std::string searched;
        for (const json& folder : tool["searched"])
            searched += (searched.empty() ? "" : ", ") + text(folder);
        line(false, name + ": " + text(tool["error"]) + "; searched " + searched);
    }
    const json& data = report["dataFolder"];
    line(data["exists"].get<bool>() ? std::optional<bool>(true) : std::nullopt,
        "data folder: " + text(data["path"]) + (data["exists"].get<bool>() ? "" : " (not made yet)"));
    for (const json& problem : report["settings"]["problems"])
        line(false, text(problem));
    for (const json& account : report["settings"]["accounts"]) {
        std::string what
            = "account " + text(account["provider"]) + " " + text(account["label"]) + ": " + text(account["folder"]);
        if (account["who"].is_string())
            what += " (" + text(account["who"]) + ")";
        if (account["problem"].is_string())
            what += ": " + text(account["problem"]);
        else
            what += account["lastRecorded"].is_string() ? "; last recorded " + text(account["lastRecorded"])
                                                        : "; nothing recorded yet";
        line(account["problem"].is_null(), what);
    }
    std::vector<ProviderReader::DoctorLine> providerLines;
    for (const auto& reader : readers)
        reader->addDoctorLines(report, providerLines);
    for (const ProviderReader::DoctorLine& entry : providerLines)
        line(entry.good, entry.text);

    const json& session = report["session"];
    line(session["type"] != "none",
        "session: " + text(session["type"]) + ", XDG_CURRENT_DESKTOP=" + text(session["currentDesktop"], "(unset)"));
    const json& tray = report["tray"];
    if (tray.is_object()) {
        line(tray["statusNotifierWatcher"].get<bool>(),
            std::string("StatusNotifierItem watcher: ")
                + (tray["statusNotifierWatcher"].get<bool>() ? "on the bus" : "none"));
        if (tray["xembedTray"].is_boolean())
            line(tray["xembedTray"].get<bool>(),
                std::string("XEmbed tray (_NET_SYSTEM_TRAY_S0): ")
                    + (tray["xembedTray"].get<bool>() ? "owned" : "none"));
        else
            line(std::nullopt, "XEmbed tray: no X display");
        line(std::nullopt, "tray icon colour: " + text(tray["iconColor"]) + ": " + text(tray["iconColorReason"]));
    } else {
        line(false, "tray: not examined (" + text(report["guiModuleError"], "the GUI module gave no report") + ")");
    }
    if (report["notifications"].is_boolean())
        line(report["notifications"].get<bool>(),
            std::string("notification service: ") + (report["notifications"].get<bool>() ? "on the bus" : "none"));
    const json& updates = report["updates"];
    if (updates["state"] == "configured")
        line(true, "updates: " + text(updates["feed"]));
    else if (updates["state"] == "managed elsewhere")
        line(std::nullopt, "updates: managed elsewhere (this build has no update feed)");
    else
        line(false, "updates: " + text(updates["error"]));
    if (report.contains("probe")) {
        const json& probe = report["probe"];
        line(probe["outcome"] == "usage", "usage probe: " + text(probe["outcome"], text(probe["error"]).c_str()));
    }
    return out;
}

int runDoctor(const std::optional<std::string>& format, bool probe, const std::string& argv0, Output& out, Output& err,
    const HostPaths& paths)
{
    // An empty optional never equals "json", so leaving out --format gives text. A --format in
    // last place arrives as "" and is refused below.
    const bool asJson = format == "json";
    if (format && !asJson && *format != "text") {
        err << "meterly: --doctor --format takes text or json\n";
        return 1;
    }
    const std::filesystem::path executable = HostPaths::executablePath(argv0);
    json desktop;
    // The loader writes into its own buffer instead of err, so a module that cannot be loaded
    // becomes a finding and the report still appears.
    Output loading;
    if (auto examine = GuiModule::entryPoint<decltype(&meterly_doctor_desktop_v1)>(
            executable, METERLY_ENTRY_NAME(meterly_doctor_desktop_v1), loading)) {
        std::string buffer(16384, '\0');
        // Zero means the module filled the buffer. The parse is told not to throw: malformed text
        // gives a discarded value, which is not an object and so ends in the same moduleError as a
        // failed call.
        if (examine(buffer.data(), static_cast<int>(buffer.size())) == 0)
            desktop = json::parse(buffer.c_str(), nullptr, false);
        if (!desktop.is_object())
            desktop = {{"moduleError", "the GUI module could not examine the desktop"}};
    } else {
        // The loader's own words, as the line the mode would have printed.
        std::string reason = loading.text();
        // Drops the nine characters of the prefix, so "meterly: cannot load the ..." reads as
        // "cannot load the ..." inside the report.
        if (reason.rfind("meterly: ", 0) == 0)
            reason.erase(0, 9);
        while (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        desktop = {{"moduleError", reason}};
    }
    const Readers readers = builtInReaders();
    const json report = doctorReport(
        paths, executable.string(), probe, desktop, [](const char* name) { return std::getenv(name); }, readers);
    if (asJson)
        out << report.dump(2) << "\n";
    else
        out << doctorText(report, readers);
    return 0;
}

} // namespace meterly
