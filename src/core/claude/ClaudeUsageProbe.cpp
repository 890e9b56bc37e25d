#include "core/claude/ClaudeUsageProbe.h"

#include "core/claude/ClaudeCache.h"
#include "core/terminal/TerminalScreen.h"
#include "core/tools/ToolLocator.h"
#include "platform/FileIO.h"

#include <chrono>
#include <thread>

namespace meterly {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kReadWait = 150ms;
constexpr auto kQuietPeriod = 600ms;
constexpr auto kFirstUsageAfter = 1500ms;
constexpr auto kRetryAfter = 6000ms;
constexpr int kAttempts = 2;
constexpr auto kKeyPause = 300ms;
// An ESC read together with what follows is a meta key to Claude Code: 0.1 s
// apart suffices, measured against the real one.
constexpr auto kEscapeApart = 100ms;
constexpr auto kReturnPause = 400ms;
constexpr auto kExitPause = 500ms;

} // namespace

std::optional<std::filesystem::path> ClaudeUsageProbe::findExecutable(const HostPaths& paths)
{
    const ToolLocation location = ToolLocator::locate(toolOf(Provider::claude), paths);
    if (ToolLocator::launchProblem(location))
        return std::nullopt;
    return location.path;
}

std::filesystem::path ClaudeUsageProbe::defaultWorkingDirectory(const HostPaths& paths)
{
    return paths.supportDirectory() / "claude-usage-probe";
}

const std::vector<std::string>& ClaudeUsageProbe::arguments()
{
    // No MCP servers and no hooks for the probe's session.
    static const std::vector<std::string> list
        = {"--strict-mcp-config", "--mcp-config", R"({"mcpServers":{}})", "--settings", R"({"disableAllHooks":true})"};
    return list;
}

std::string_view ClaudeUsageProbe::caseName(Outcome::Kind kind)
{
    switch (kind) {
    case Outcome::Kind::usage: return "usage";
    case Outcome::Kind::signInRequired: return "signInRequired";
    case Outcome::Kind::noPlanUsage: return "noPlanUsage";
    case Outcome::Kind::failed: return "failed";
    }
    return {};
}

ClaudeUsageProbe::Outcome ClaudeUsageProbe::run() const
{
    if (!executable)
        return Outcome::of(Outcome::Kind::failed);
    if (FileIO::createDirectories(workingDirectory, 0700))
        return Outcome::of(Outcome::Kind::failed);
    auto session = PTYSession::start(*executable, arguments(), workingDirectory, kRows, kColumns, variables);
    if (!session)
        return Outcome::of(Outcome::Kind::failed);
    Outcome outcome = interact(session.value());
    session->terminate();
    return outcome;
}

ClaudeUsageProbe::Outcome ClaudeUsageProbe::interact(PTYSession& session) const
{
    const auto start = Clock::now();
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    TerminalScreen screen(kRows, kColumns);
    // Nothing is typed before the program has drawn something and gone quiet:
    // keys typed into a blank screen are lost, or sent to the model as a prompt.
    std::optional<Clock::time_point> lastOutput;
    std::optional<Clock::time_point> lastUsage;
    int attempts = 0;
    bool trustAnswered = false;
    // When a Usage tab showed only the session block: the dialog is closed
    // and the footer watched until then.
    std::optional<Clock::time_point> footerWatchUntil;
    const auto footerPatience = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(footerWait));
    const std::string folder = workingDirectory.filename().string();

    auto finish = [&](Outcome outcome) {
        if (debugScreen)
            debugScreen(screen.text());
        return outcome;
    };

    while (Clock::now() - start < limit) {
        // Awake when the first /usage falls due, not up to a read's wait after it.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kReadWait);
        if (attempts == 0 && !footerWatchUntil && lastOutput) {
            const auto due = std::max(start + kFirstUsageAfter, *lastOutput + kQuietPeriod) + 1ms;
            const auto now = Clock::now();
            if (due > now)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(due - now));
        }
        std::optional<std::string> chunk = session.read(wait);
        if (!chunk)
            break;
        const auto now = Clock::now();
        if (!chunk->empty()) {
            screen.feed(*chunk);
            lastOutput = now;
        }
        const std::string text = screen.text();
        // Terminal queries and mode switches come first and draw nothing.
        const bool drawn = text.find_first_not_of(" \n") != std::string::npos;
        const ClaudeUsageScreen::State state = ClaudeUsageScreen::classify(text);
        using Kind = ClaudeUsageScreen::State::Kind;
        if (footerWatchUntil && (now >= *footerWatchUntil || limit - (now - start) < 2 * kReadWait)) {
            // No "Not logged in" came: the session is billed without a plan.
            return finish(Outcome::of(Outcome::Kind::noPlanUsage));
        }
        switch (state.kind) {
        case Kind::usage: {
            // Apart, or "/exit" would be lost in a meta key; the pause to let
            // Claude Code leave counts from the ESC, so the keys' spacing
            // costs nothing.
            session.write("\x1b");
            std::this_thread::sleep_for(kEscapeApart);
            session.write("/exit\r");
            std::this_thread::sleep_for(kExitPause - kEscapeApart);
            Outcome outcome{Outcome::Kind::usage, state.reading};
            outcome.reading.observedAt = currentInstant();
            return finish(outcome);
        }
        case Kind::signInRequired: return finish(Outcome::of(Outcome::Kind::signInRequired));
        case Kind::noPlanUsage: return finish(Outcome::of(Outcome::Kind::noPlanUsage));
        case Kind::loading: break;
        // A session block and nothing about a plan: billed by API, or not signed
        // in, whose "Not logged in" footer the dialog hides (and the banner
        // says "API Usage Billing" in both). Close it and watch the footer.
        case Kind::sessionOnly:
            if (!footerWatchUntil) {
                session.write("\x1b");
                footerWatchUntil = now + footerPatience;
            }
            break;
        // Nothing to wait for: Claude Code only offers to retry.
        case Kind::loadFailed: return finish(Outcome::of(Outcome::Kind::failed));
        case Kind::trustPrompt:
            if (trustAnswered || !lastOutput || now - *lastOutput < kQuietPeriod)
                break;
            // Only the probe's own folder is ever trusted.
            if (text.find(folder) == std::string::npos)
                return finish(Outcome::of(Outcome::Kind::failed));
            session.write("\x1b[B");
            std::this_thread::sleep_for(kKeyPause);
            session.write("\r");
            trustAnswered = true;
            break;
        case Kind::other:
            if (!footerWatchUntil && attempts < kAttempts && (!lastUsage || now - *lastUsage > kRetryAfter)
                && now - start > kFirstUsageAfter && drawn && lastOutput && now - *lastOutput > kQuietPeriod) {
                if (attempts > 0) {
                    session.write("\x1b");
                    std::this_thread::sleep_for(kKeyPause);
                }
                session.write("/usage");
                std::this_thread::sleep_for(kReturnPause);
                ++attempts;
                session.write("\r");
                lastUsage = Clock::now();
            }
            break;
        }
    }
    return finish(Outcome::of(Outcome::Kind::failed));
}

} // namespace meterly
