// A stand-in for Claude Code's terminal interface, for the usage probe's tests.
// It draws the way the real one does (alternate screen, cursor jumps between
// words, erases, colours, terminal queries left unanswered) and reacts to keys
// as a scenario chosen by flags asks. Claude Code's own flags are accepted and
// recorded. Flags:
//
//   --record FILE            append what happened (arguments, environment, keys) to FILE
//   --trust here|other       first ask whether to trust this folder (or another one)
//   --signed-out             the footer says "Not logged in · run /login"
//   --no-plan                /usage says it needs a subscription plan
//   --loading-ms N           /usage shows "Loading usage…" for N ms first (default 300)
//   --loading-forever        /usage never gets past loading
//   --never-react            draws the prompt and ignores every key
//   --ignore-term            ignores SIGTERM and SIGHUP
//   --exit-at-once           prints a line and exits
//   --session-used TEXT      the session's usage line (default "42% used")
//   --session-resets TEXT    the session's reset (default "7:57am (UTC)")
//   --week-used TEXT, --week-resets TEXT   likewise for the week (default "17% used", "Dec 19, 10:40am (UTC)")
//   --flood N                answer /usage with N bytes of redrawing before the usage screen
//   --blank-ms N             after the terminal queries, draw nothing for N ms (keys typed meanwhile are recorded as
//   "early")
//   --usage-tab KIND         /usage opens the settings dialog's Usage tab as Claude Code 2.1.348 draws it: "session"
//                            (the session block only), "no-limits" ("No usage limits to show for this sign-in.") or
//                            "cannot-load" ("Couldn't load usage data")
//   --api-billing            the welcome box says "API Usage Billing" (started with an API key)
//   --footer-after-ms N      with --signed-out, the footer appears only after N ms (default 300)
//
// As the real one does, an ESC that arrives in one read with more bytes after
// it is taken as a meta key: those bytes are lost ("key esc+lost <ms> <bytes>").
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// When this process was made (its start time in /proc/self/stat, in clock
// ticks since boot), not when main runs: on a busy machine, or under a
// sanitizer, loading the program takes a while after the probe started it
// and began counting, and the times recorded would come out short.
Clock::time_point processStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t name = text.rfind(')');
    struct timespec boot { };
    if (name == std::string::npos || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return Clock::now();
    std::istringstream fields(text.substr(name + 1));
    std::string field;
    for (int at = 3; at <= 22 && fields >> field; ++at) { } // the 22nd field: starttime
    const double started = std::strtod(field.c_str(), nullptr) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double now = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
    if (!(started > 0) || now < started)
        return Clock::now();
    return Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(now - started));
}

const Clock::time_point kStart = processStart();

std::string recordPath;

long elapsedMs()
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kStart).count());
}

void record(const std::string& line)
{
    if (!recordPath.empty())
        std::ofstream(recordPath, std::ios::app) << line << "\n";
}

void out(const std::string& text)
{
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(1, rest.data(), rest.size());
        if (n <= 0)
            std::exit(0);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Text at a position, with every gap between words drawn as a cursor jump.
std::string at(int row, int column, const std::string& text)
{
    std::string drawn = "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    for (char c : text) {
        if (c == ' ')
            drawn += "\x1b[1C";
        else
            drawn += c;
    }
    return drawn;
}

enum class Screen { trust, prompt, loading, usage, gone };

struct Scenario {
    std::string trust;
    bool signedOut = false;
    bool noPlan = false;
    int loadingMs = 300;
    bool loadingForever = false;
    bool neverReact = false;
    long flood = 0;
    std::string sessionUsed = "42% used";
    std::string sessionResets = "7:57am (UTC)";
    std::string weekUsed = "17% used";
    std::string weekResets = "Dec 19, 10:40am (UTC)";
    std::string usageTab;
    bool apiBilling = false;
    long footerAfterMs = 300;
};

struct State {
    Screen screen = Screen::prompt;
    int trustChoice = 0;
    std::string input;
    long usageShownAt = 0;
};

std::string workingDirectory()
{
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "?";
}

void drawTrust(const Scenario& scenario, const State& state)
{
    const std::string folder = scenario.trust == "here" ? workingDirectory() : "/home/ada/src/elsewhere";
    std::string s = "\x1b[2J\x1b[H\x1b[38;5;174m";
    s += at(2, 2, "Do you trust the files in this folder?");
    s += "\x1b[39m";
    s += at(4, 2, "Accessing workspace:");
    s += at(6, 2, folder);
    s += at(8, 2, "Claude Code may read, write, or execute files contained in this directory.");
    s += at(10, 2, std::string(state.trustChoice == 0 ? "\xe2\x9d\xaf" : " ") + " 1. No, exit");
    s += at(11, 2, std::string(state.trustChoice == 1 ? "\xe2\x9d\xaf" : " ") + " 2. Yes, I trust this folder");
    s += at(13, 2, "Enter to confirm \xc2\xb7 Esc to cancel");
    out(s);
}

void drawPrompt(const Scenario& scenario, const State& state)
{
    std::string s = "\x1b[2J\x1b[H";
    s += at(2, 2, "\xe2\x9c\xbb Welcome to Claude Code!");
    if (scenario.apiBilling)
        s += at(3, 2, "Opus 4.5 \xc2\xb7 API Usage Billing");
    s += at(4, 2, "/help for help, /status for your current setup");
    s += at(6, 2, "cwd: " + workingDirectory());
    s += at(
        8, 1, "\xe2\x95\xad" + [] {
            std::string line;
            for (int i = 0; i < 100; ++i)
                line += "\xe2\x94\x80";
            return line;
        }() + "\xe2\x95\xae");
    s += at(9, 1, "\xe2\x94\x82 > ") + state.input + "\x1b[K";
    s += at(10, 1, "\xe2\x95\xb0\xe2\x94\x80\xe2\x94\x80\xe2\x95\xaf");
    if (scenario.signedOut && elapsedMs() > scenario.footerAfterMs)
        s += at(11, 2, "Not logged in \xc2\xb7 run /login");
    else
        s += at(11, 2, "? for shortcuts");
    out(s);
}

// The settings dialog's Usage tab of Claude Code 2.1.348; the prompt's footer
// and the welcome box are hidden while it is open.
void drawUsageTab(const Scenario& scenario)
{
    std::string s = "\x1b[2J\x1b[H";
    s += at(2, 3, "Settings  Status   Config   \x1b[7mUsage\x1b[27m   Stats");
    s += at(4, 3, "Session");
    s += at(5, 3, "Estimated cost: $0.0000");
    s += at(6, 3, "Total duration (API): 0s");
    s += at(7, 3, "Total duration (wall): 12s");
    s += at(8, 3, "Usage: 0 input, 0 output, 0 cache read, 0 cache write");
    if (scenario.usageTab == "no-limits")
        s += at(10, 3, "No usage limits to show for this sign-in.");
    if (scenario.usageTab == "cannot-load")
        s += at(10, 3, "\xe2\x9c\x98 Couldn't load usage data");
    s += at(12, 3,
        std::string("\xe2\x86\x90/\xe2\x86\x92 to switch \xc2\xb7 ")
            + (scenario.usageTab == "cannot-load" ? "r to retry \xc2\xb7 " : "") + "esc to close");
    out(s);
}

void drawUsage(const Scenario& scenario, bool loading)
{
    if (!scenario.usageTab.empty())
        return drawUsageTab(scenario);
    std::string s = "\x1b[2J\x1b[H";
    s += at(2, 2, "Settings: Status Config \x1b[7mUsage\x1b[27m (tab to cycle)");
    if (scenario.noPlan) {
        s += at(4, 2, "/usage is only available for subscription plans.");
        out(s);
        return;
    }
    s += at(4, 2, "Current session");
    if (loading) {
        s += at(5, 2, "Loading usage\xe2\x80\xa6");
        out(s);
        return;
    }
    s += at(5, 2, "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x8c");
    s += "\x1b[5;52H" + scenario.sessionUsed; // the figure far right, reached by one jump
    s += at(6, 2, "Resets " + scenario.sessionResets);
    s += at(8, 2, "Current week (all models)");
    s += at(9, 2, "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x8c");
    s += "\x1b[9;52H" + scenario.weekUsed;
    s += at(10, 2, "Resets " + scenario.weekResets);
    s += at(12, 2, "Current week (Sonnet only)");
    s += at(13, 2, "\xe2\x96\x8c");
    s += "\x1b[13;52H3% used";
    s += at(16, 2, "\xe2\x86\x90/\xe2\x86\x92 to switch \xc2\xb7 r to retry \xc2\xb7 esc to close");
    out(s);
}

void redraw(const Scenario& scenario, const State& state)
{
    switch (state.screen) {
    case Screen::trust: drawTrust(scenario, state); break;
    case Screen::prompt: drawPrompt(scenario, state); break;
    case Screen::loading: drawUsage(scenario, true); break;
    case Screen::usage: drawUsage(scenario, false); break;
    case Screen::gone: break;
    }
}

void leave()
{
    out("\x1b[?1049l");
    record("exit " + std::to_string(elapsedMs()));
    std::exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    Scenario scenario;
    bool ignoreTerm = false;
    bool exitAtOnce = false;
    long blankMs = 0;
    std::vector<std::string> claudeArguments;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (flag == "--record")
            recordPath = next();
        else if (flag == "--trust")
            scenario.trust = next();
        else if (flag == "--signed-out")
            scenario.signedOut = true;
        else if (flag == "--no-plan")
            scenario.noPlan = true;
        else if (flag == "--loading-ms")
            scenario.loadingMs = std::atoi(next().c_str());
        else if (flag == "--loading-forever")
            scenario.loadingForever = true;
        else if (flag == "--never-react")
            scenario.neverReact = true;
        else if (flag == "--ignore-term")
            ignoreTerm = true;
        else if (flag == "--exit-at-once")
            exitAtOnce = true;
        else if (flag == "--session-used")
            scenario.sessionUsed = next();
        else if (flag == "--session-resets")
            scenario.sessionResets = next();
        else if (flag == "--week-used")
            scenario.weekUsed = next();
        else if (flag == "--week-resets")
            scenario.weekResets = next();
        else if (flag == "--flood")
            scenario.flood = std::atol(next().c_str());
        else if (flag == "--blank-ms")
            blankMs = std::atol(next().c_str());
        else if (flag == "--usage-tab")
            scenario.usageTab = next();
        else if (flag == "--api-billing")
            scenario.apiBilling = true;
        else if (flag == "--footer-after-ms")
            scenario.footerAfterMs = std::atol(next().c_str());
        else
            claudeArguments.push_back(flag); // Claude Code's own
    }

    std::string arguments = "args";
    for (const auto& argument : claudeArguments)
        arguments += " [" + argument + "]";
    record(arguments);
    struct winsize size { };
    ::ioctl(0, TIOCGWINSZ, &size);
    const char* term = std::getenv("TERM");
    const char* columns = std::getenv("COLUMNS");
    const char* lines = std::getenv("LINES");
    const char* marker = std::getenv("FAKE_CLAUDE_MARKER");
    record(std::string("env TERM=") + (term ? term : "") + " COLUMNS=" + (columns ? columns : "") + " LINES="
        + (lines ? lines : "") + " MARKER=" + (marker ? marker : "") + " size=" + std::to_string(size.ws_row) + "x"
        + std::to_string(size.ws_col) + " tty=" + (::isatty(0) ? "yes" : "no")
        + " controlling=" + (::tcgetpgrp(0) == ::getpgrp() ? "yes" : "no") + " cwd=" + workingDirectory());

    if (exitAtOnce) {
        out("Claude Code is starting\r\n");
        record("exit 0");
        return 0;
    }
    if (ignoreTerm) {
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
    }

    struct termios raw { };
    ::tcgetattr(0, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(0, TCSANOW, &raw);

    // What the real one asks a terminal at start, never answered here.
    out("\x1b[?1049h\x1b]0;Claude Code\x07\x1b[c\x1b]11;?\x07\x1b[?u\x1b[?25l");
    // Started with an API key, the real one asks its terminal questions, then
    // shows nothing for a long while.
    while (elapsedMs() < blankMs) {
        struct pollfd entry {
            0, POLLIN, 0
        };
        if (::poll(&entry, 1, 20) > 0) {
            char buffer[256];
            const ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got <= 0)
                leave();
            record("early " + std::to_string(elapsedMs()) + " " + std::string(buffer, static_cast<std::size_t>(got)));
        }
    }
    State state;
    state.screen = scenario.trust.empty() ? Screen::prompt : Screen::trust;
    redraw(scenario, state);
    bool footerShown = false;

    for (;;) {
        struct pollfd entry {
            0, POLLIN, 0
        };
        const int ready = ::poll(&entry, 1, 50);
        if (state.screen == Screen::prompt && scenario.signedOut && !footerShown
            && elapsedMs() > scenario.footerAfterMs) {
            footerShown = true;
            redraw(scenario, state);
        }
        if (state.screen == Screen::loading && !scenario.loadingForever
            && elapsedMs() - state.usageShownAt >= scenario.loadingMs) {
            state.screen = Screen::usage;
            redraw(scenario, state);
        }
        if (ready <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0)
            leave();
        if (scenario.neverReact) {
            record("ignored " + std::to_string(got) + " " + std::to_string(elapsedMs()));
            continue;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\x1b' && i + 2 < got && buffer[i + 1] == '[') {
                const char key = buffer[i + 2];
                i += 2;
                record(std::string("key csi-") + key + " " + std::to_string(elapsedMs()));
                if (state.screen == Screen::trust && key == 'B')
                    state.trustChoice = 1;
                if (state.screen == Screen::trust && key == 'A')
                    state.trustChoice = 0;
                redraw(scenario, state);
                continue;
            }
            if (c == '\x1b' && i + 1 < got) {
                record("key esc+lost " + std::to_string(elapsedMs()) + " "
                    + std::string(buffer + i + 1, static_cast<std::size_t>(got - i - 1)));
                break;
            }
            if (c == '\x1b') {
                record("key esc " + std::to_string(elapsedMs()));
                if (state.screen == Screen::usage || state.screen == Screen::loading)
                    state.screen = Screen::prompt;
                state.input.clear();
                redraw(scenario, state);
                continue;
            }
            if (c == '\r') {
                record("key enter " + std::to_string(elapsedMs()) + " input=" + state.input);
                if (state.screen == Screen::trust) {
                    record(state.trustChoice == 1 ? "trusted" : "refused");
                    if (state.trustChoice == 0)
                        leave();
                    state.screen = Screen::prompt;
                } else if (state.input == "/exit") {
                    leave();
                } else if (state.input == "/usage") {
                    if (scenario.flood > 0) {
                        std::string flood;
                        for (long n = 0; static_cast<long>(flood.size()) < scenario.flood; ++n)
                            flood += at(static_cast<int>(n % 48) + 1, 1, "\x1b[2Kredrawing line " + std::to_string(n));
                        out(flood);
                    }
                    state.screen = Screen::loading;
                    state.usageShownAt = elapsedMs();
                }
                state.input.clear();
                redraw(scenario, state);
                continue;
            }
            if (c == 0x7F) {
                if (!state.input.empty())
                    state.input.pop_back();
            } else if (static_cast<unsigned char>(c) >= 0x20) {
                state.input += c;
            }
            redraw(scenario, state);
        }
    }
}
