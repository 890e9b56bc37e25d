/*
 * Runs real child processes on a pseudo-terminal and checks what they see, what comes back from
 * them and how they are ended. Most tests hand a short script to /bin/sh through shell() and then
 * collect its output with read() or drain(). They rely on three outcomes of a read: text, an empty
 * string when the child was quiet for the whole wait, and nullopt once the output is over. Time
 * bounds are measured on the steady clock, and one test looks into /proc, so it needs Linux.
 */
#include "core/terminal/PTYSession.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include <cstdlib>

namespace meterly {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Result<PTYSession, PTYSession::StartFailure> shell(const std::string& script, const std::filesystem::path& directory)
{
    // Rows come before columns: the child below sees 50 in LINES and 120 in COLUMNS.
    return PTYSession::start("/bin/sh", {"-c", script}, directory, 50, 120);
}

// Everything the child writes until it ends (or 5 s pass).
std::string drain(PTYSession& session)
{
    std::string all;
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        auto chunk = session.read(150ms);
        // An empty chunk only means the child was quiet, so the loop goes on; nullopt alone ends
        // it before the deadline.
        if (!chunk)
            break;
        all += *chunk;
    }
    return all;
}

TEST(PTYSession, TerminalEnvironmentAndControllingTerminal)
{
    // TERM and COLUMNS first get values the child must not see, so xterm-256color and 120 can only
    // come from the session replacing them. The marker shows that other variables are passed on.
    test::TempDir dir;
    ::setenv("TERM", "dumb", 1);
    ::setenv("COLUMNS", "7", 1);
    ::setenv("METERLY_PTY_MARKER", "kept", 1);
    // The sed command turns a listing line ending in "0 -> /dev/pts/3" into "fd 0 /dev/pts/3" for
    // the loop below. Field 6 of /proc/PID/stat is the session id, which equals the shell's own
    // pid only if the child leads a session.
    auto session = shell("printf '%s|%s|%s|%s|' \"$TERM\" \"$COLUMNS\" \"$LINES\" \"$METERLY_PTY_MARKER\"; "
                         // Listed into a file by a command of its own: a pipeline's pipe would
                         // show among the shell's descriptors meanwhile.
                         "stty size; pwd; ls -l /proc/$$/fd > fds; sed -n 's/.* \\([0-9]*\\) -> /fd \\1 /p' fds; "
                         "set -- $(cat /proc/$$/stat); [ \"$6\" -eq $$ ] && echo own-session",
        dir.path());
    ASSERT_TRUE(session);
    const std::string output = drain(*session);
    EXPECT_NE(output.find("xterm-256color|120|50|kept|"), std::string::npos) << output;
    EXPECT_NE(output.find("50 120"), std::string::npos) << output;
    EXPECT_NE(output.find(dir.path().string()), std::string::npos) << output;
    // The shell's descriptors lead to the terminal (the shell may keep a copy
    // of one while it redirects) or to the listing itself; one of ours would
    // lead to a pipe, the terminal's master side or a file of ours.
    std::set<int> descriptors;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        int fd = -1;
        char target[512] = {};
        // The width 511 leaves room for the closing null in target. Output lines of another form
        // give fewer than two conversions and are skipped.
        if (std::sscanf(line.c_str(), "fd %d %511s", &fd, target) != 2)
            continue;
        descriptors.insert(fd);
        const std::string_view to = target;
        EXPECT_TRUE(to.rfind("/dev/pts/", 0) == 0 || to == (dir.path() / "fds").string())
            << "no descriptor of ours leaks: " << line;
    }
    // Without this check an empty listing would pass, since the loop would have had nothing to
    // compare.
    EXPECT_TRUE(descriptors.count(0) && descriptors.count(1) && descriptors.count(2)) << output;
    EXPECT_NE(output.find("own-session"), std::string::npos) << output;
    session->terminate();
}

TEST(PTYSession, ReadsEmptyChunksWhileQuietAndNothingAfterTheEnd)
{
    test::TempDir dir;
    auto session = shell("sleep 0.5; printf done", dir.path());
    ASSERT_TRUE(session);
    const auto start = Clock::now();
    auto first = session->read(150ms);
    const auto waited = Clock::now() - start;
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "");
    // Slightly under the 150 ms asked for, which leaves room for timer rounding but still shows
    // that the read waited.
    EXPECT_GE(waited, 140ms);
    EXPECT_EQ(drain(*session), "done");
    EXPECT_EQ(session->read(150ms), std::nullopt);
    session->terminate();
}

TEST(PTYSession, LargeOutputArrivesInBoundedChunks)
{
    test::TempDir dir;
    // The output has no line feed, so the terminal adds no carriage returns and the count must
    // come out exact.
    auto session = shell("head -c 100000 /dev/zero | tr '\\0' x", dir.path());
    ASSERT_TRUE(session);
    std::size_t total = 0;
    std::size_t largest = 0;
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        auto chunk = session->read(150ms);
        if (!chunk)
            break;
        total += chunk->size();
        largest = std::max(largest, chunk->size());
    }
    EXPECT_EQ(total, 100000u);
    EXPECT_LE(largest, 16384u);
    EXPECT_GT(largest, 0u);
}

TEST(PTYSession, TerminateStopsStubbornChildrenAndClosesTheTerminal)
{
    test::TempDir dir;
    auto stubborn = shell("trap '' TERM HUP; printf ready; while :; do sleep 0.05; done", dir.path());
    ASSERT_TRUE(stubborn);
    // "ready" is printed after the trap is set. A signal sent earlier would end the shell at once
    // and break the lower time bound.
    while (stubborn->read(150ms).value_or("").empty()) { }
    const pid_t pid = stubborn->pid();
    const auto start = Clock::now();
    stubborn->terminate();
    const auto took = Clock::now() - start;
    // The shell ignores TERM and HUP, so the two bounds together show a grace period of about two
    // seconds before it is killed.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3s);
    // Signal 0 only asks whether the process exists. A killed child that nobody waited for would
    // still exist, so failure here also proves the reaping.
    EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped";
    EXPECT_EQ(stubborn->master(), -1);

    auto quick = shell("exit 0", dir.path());
    ASSERT_TRUE(quick);
    // Reading to the end lets the child finish first, so terminate() has no grace period to sit
    // out.
    drain(*quick);
    const auto quickStart = Clock::now();
    quick->terminate();
    EXPECT_LT(Clock::now() - quickStart, 200ms);
}

TEST(PTYSession, MissingProgramFailsToStart)
{
    test::TempDir dir;
    auto session = PTYSession::start(dir / "no-such-claude", {}, dir.path(), 50, 120);
    ASSERT_FALSE(session);
    EXPECT_FALSE(session.error().noTerminal);
}

} // namespace
} // namespace meterly
