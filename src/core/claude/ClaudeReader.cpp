#include "core/claude/ClaudeReader.h"

#include "core/claude/ClaudeCache.h"
#include "core/claude/ClaudeUsageScreen.h"
#include "core/model/JsonRules.h"
#include "core/model/Text.h"
#include "core/tools/ToolLocator.h"
#include "platform/FileIO.h"

#include <cmath>

namespace meterly {
namespace {

double age(Instant now, Instant observed)
{
    return (now - observed).count();
}

class ClaudeSource final : public SourceReader {
public:
    ClaudeSource(ClaudeReader::Hooks hooks, ReaderContext context, Account account)
        : m_hooks(std::move(hooks))
        , m_context(std::move(context))
        , m_account(std::move(account))
    {
    }

    Plan plan(const ReadRequest& request) override
    {
        const ClaudeStatusLineSetup setup = m_hooks.makeSetup(m_context, m_account);
        const ClaudeStatusLineSetup::Status status = setup.status();
        const Instant now = m_context.clock();
        std::optional<ClaudeCache> cache
            = ClaudeCache::load(ClaudeCache::location(m_context.paths, m_account), ClaudeCache::kApplicationReadLimit);
        UsageState cacheState = cache ? cache->usageState(now) : ClaudeReader::fallbackState(status);
        // Without fresh data, why Claude Code cannot run says more than the status line's state.
        if (cacheState.kind() != UsageState::Kind::live) {
            if (auto problem
                = ToolLocator::launchProblem(ToolLocator::locate(toolOf(Provider::claude), m_context.paths)))
                cacheState = UsageState::unavailable(*problem);
        }

        const double interval = request.force ? ClaudeReader::kForcedProbeInterval : ClaudeReader::kProbeInterval;
        const bool due = !m_probeAt || age(now, *m_probeAt) >= interval;
        std::optional<ClaudeUsageProbe> probe = due ? m_hooks.makeProbe(m_context, m_account) : std::nullopt;
        if (!probe)
            return {merge(cacheState), {}};
        m_probeAt = m_context.clock();
        // The cache's figures show at once; the probe's follow when it ends.
        std::optional<UsageState> first;
        if (cacheState.kind() == UsageState::Kind::live)
            first = merge(cacheState);
        return {std::move(first), [this, probe = std::move(*probe), run = m_hooks.runProbe, cacheState]() -> Finish {
                    ClaudeUsageProbe::Outcome outcome = run(probe);
                    return [this, outcome = std::move(outcome), cacheState] {
                        m_outcome = outcome;
                        return merge(cacheState);
                    };
                }};
    }

private:
    UsageState merge(const UsageState& cacheState)
    {
        UsageState state = mergeReadings(cacheState);
        // Who it is names an account without a label; the default needs no
        // name. Read once: the file can be large.
        if (state.kind() == UsageState::Kind::live && !m_account.isDefault()) {
            if (!m_who)
                m_who = ClaudeReader::whoOf(m_context.paths, m_account);
            UsageSnapshot snapshot = *state.snapshot();
            snapshot.who = *m_who;
            return UsageState::live(std::move(snapshot));
        }
        return state;
    }

    UsageState mergeReadings(const UsageState& cacheState) const
    {
        const Instant now = m_context.clock();
        using Kind = ClaudeUsageProbe::Outcome::Kind;
        std::optional<UsageSnapshot> probeSnapshot;
        if (m_outcome && m_outcome->kind == Kind::usage) {
            UsageSnapshot snapshot = ClaudeUsageScreen::snapshot(m_outcome->reading, now, m_context.timeZone());
            if (snapshot.hasWindows() && age(now, snapshot.observedAt) <= ClaudeReader::kStaleAfter)
                probeSnapshot = std::move(snapshot);
        }
        const bool cacheLive = cacheState.kind() == UsageState::Kind::live;
        if (probeSnapshot) {
            if (cacheLive && cacheState.snapshot()->observedAt > probeSnapshot->observedAt)
                return cacheState;
            return UsageState::live(std::move(*probeSnapshot));
        }
        if (cacheLive)
            return cacheState;
        if (m_outcome && m_outcome->kind == Kind::signInRequired)
            return UsageState::unavailable("Sign in to Claude Code");
        if (m_outcome && m_outcome->kind == Kind::noPlanUsage)
            return UsageState::unavailable("Claude plan usage not available");
        return cacheState;
    }

    ClaudeReader::Hooks m_hooks;
    ReaderContext m_context;
    Account m_account;
    std::optional<std::string> m_who;
    // The last probe: when it started, and what it found (kept across
    // refreshes, so a probe's reading is merged until it is stale).
    std::optional<Instant> m_probeAt;
    // Empty until the first probe has finished; each later outcome replaces it, a failed one too.
    std::optional<ClaudeUsageProbe::Outcome> m_outcome;
};

std::string statusName(ClaudeStatusLineSetup::Status status)
{
    using Status = ClaudeStatusLineSetup::Status;
    switch (status) {
    case Status::claudeCodeMissing: return "claudeCodeMissing";
    case Status::notConnected: return "notConnected";
    case Status::otherStatusLine: return "otherStatusLine";
    case Status::unreadableSettings: return "unreadableSettings";
    case Status::connected: return "connected";
    }
    return "notConnected";
}

// Rounds to whole seconds, then drops the remainder of the larger unit: 119 gives "119 s", 150
// gives "2 min" and 7200 gives "2 h".
std::string ageText(double seconds)
{
    const long whole = std::lround(seconds);
    if (whole < 120)
        return std::to_string(whole) + " s";
    if (whole < 7200)
        return std::to_string(whole / 60) + " min";
    return std::to_string(whole / 3600) + " h";
}

// Asking a json value that is not a string for one would throw, so the kind is tested first.
std::string text(const nlohmann::json& value)
{
    return value.is_string() ? value.get<std::string>() : "unknown";
}

} // namespace

ClaudeReader::ClaudeReader(Hooks hooks)
    : m_hooks(std::move(hooks))
{
    if (!m_hooks.makeSetup) {
        m_hooks.makeSetup = [](const ReaderContext& context, const Account& account) {
            return ClaudeStatusLineSetup::make(context.paths, context.executablePath, account);
        };
    }
    if (!m_hooks.makeProbe) {
        m_hooks.makeProbe
            = [](const ReaderContext& context, const Account& account) -> std::optional<ClaudeUsageProbe> {
            ClaudeUsageProbe probe;
            probe.executable = ClaudeUsageProbe::findExecutable(context.paths);
            if (!probe.executable)
                return std::nullopt;
            probe.workingDirectory = ClaudeUsageProbe::defaultWorkingDirectory(context.paths);
            probe.timeout = ClaudeUsageProbe::kDefaultTimeout;
            probe.variables = accountVariables(Provider::claude, account);
            return probe;
        };
    }
    if (!m_hooks.runProbe)
        m_hooks.runProbe = [](const ClaudeUsageProbe& probe) { return probe.run(); };
}

bool ClaudeReader::detect(const HostPaths& paths) const
{
    // One sign is enough: the desktop application, the command-line tool, or a settings file in
    // the home directory.
    return applicationInstalled(paths, "Claude") || ToolLocator::locate(toolOf(provider()), paths).installed()
        || FileIO::exists((paths.home / ".claude/settings.json").string());
}

std::unique_ptr<SourceReader> ClaudeReader::open(const Account& account, const ReaderContext& context) const
{
    return std::make_unique<ClaudeSource>(m_hooks, context, account);
}

std::string ClaudeReader::whoOf(const HostPaths& paths, const Account& account)
{
    const std::filesystem::path file
        = account.isDefault() ? paths.home / ".claude.json" : account.folder / ".claude.json";
    // The file also holds projects' histories: a generous bound.
    auto bytes = FileIO::readFile(file, 64 * 1'048'576);
    if (!bytes)
        return {};
    const std::optional<nlohmann::json> document = JsonRules::parse(*bytes);
    if (!document || !document->is_object())
        return {};
    auto oauth = document->find("oauthAccount");
    if (oauth == document->end() || !oauth->is_object())
        return {};
    auto email = oauth->find("emailAddress");
    if (email == oauth->end() || !email->is_string())
        return {};
    return Text::plainLine(email->get_ref<const std::string&>(), UsageSnapshot::kWhoLimit);
}

// What the bridge's cache says, read whole (no size limit, unlike the
// application's read), judged now; neither the probe nor the settings.
std::string ClaudeReader::connectionLine(const ReaderContext& context) const
{
    const std::optional<ClaudeCache> cache = ClaudeCache::load(ClaudeCache::location(context.paths), std::nullopt);
    if (!cache)
        return "Claude: status line bridge not connected";
    return "Claude: " + cache->usageState(context.clock()).summary();
}

UsageState ClaudeReader::fallbackState(ClaudeStatusLineSetup::Status status)
{
    using Status = ClaudeStatusLineSetup::Status;
    switch (status) {
    case Status::claudeCodeMissing: return UsageState::unavailable("Needs Claude Code to report quota");
    case Status::notConnected:
    case Status::otherStatusLine: return UsageState::unavailable("Claude Code not connected");
    case Status::unreadableSettings: return UsageState::unavailable("Claude Code settings unreadable");
    case Status::connected: return UsageState::unavailable("Connected · send a message in Claude Code");
    }
    // Reached only by a value outside the enumeration.
    return UsageState::unavailable("Claude Code not connected");
}

void ClaudeReader::addDoctorReport(nlohmann::json& report, const ReaderContext& context) const
{
    using json = nlohmann::json;
    const Instant now = context.clock();
    const std::filesystem::path location = ClaudeCache::location(context.paths);
    const std::optional<ClaudeCache> cache = ClaudeCache::load(location, std::nullopt);
    report["claudeCache"] = {{"path", location.string()},
        {"ageSeconds", cache ? json(std::round((now - cache->observedAt).count())) : json(nullptr)}};
    report["statusLine"] = statusName(m_hooks.makeSetup(context, {}).status());
}

void ClaudeReader::addDoctorLines(const nlohmann::json& report, std::vector<DoctorLine>& lines) const
{
    // Reads the members that addDoctorReport writes. They must be there already, since operator[]
    // on a const json object cannot insert a missing one.
    const nlohmann::json& cache = report["claudeCache"];
    if (cache["ageSeconds"].is_number())
        lines.push_back({cache["ageSeconds"].get<double>() <= 900,
            "Claude cache: written " + ageText(cache["ageSeconds"].get<double>()) + " ago"});
    else
        lines.push_back({false, "Claude cache: none yet (" + text(cache["path"]) + ")"});
    lines.push_back({report["statusLine"] == "connected", "Claude Code status line: " + text(report["statusLine"])});
}

} // namespace meterly
