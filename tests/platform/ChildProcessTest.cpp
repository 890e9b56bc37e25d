#include "platform/ChildProcess.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace meterly {
namespace {

using namespace std::chrono_literals;

// Gone, or dead and waiting for whoever adopted it to reap it.
bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A launcher in front of the real program, as npm installs tools: it starts a
// helper that ignores SIGTERM and exits itself at the first SIGTERM. The
// helper must not outlive the conversation.
TEST(ChildProcess, HelpersLeftByALauncherThatExitedAreKilledAfterTheGrace)
{
    for (bool newSession : {false, true}) {
        SCOPED_TRACE(newSession ? "own session" : "own group");
        test::TempDir dir;
        const auto launcher = dir / "launcher";
        const auto helperPid = dir / "helper.pid";
        test::writeText(launcher,
            "#!/bin/sh\n"
            "trap '' TERM\n"
            "sleep 60 &\n"
            "echo $! > \"$1\"\n"
            "trap 'exit 0' TERM\n"
            "while :; do sleep 0.02; done\n");
        ::chmod(launcher.c_str(), 0755);

        ChildProcess::Options options;
        options.executable = launcher;
        options.arguments = {helperPid.string()};
        options.newSession = newSession;
        std::optional<ChildProcess> child = ChildProcess::spawn(options);
        ASSERT_TRUE(child);
        while (!std::filesystem::exists(helperPid) || test::readText(helperPid).empty())
            std::this_thread::sleep_for(10ms);
        const pid_t helper = std::stoi(test::readText(helperPid));
        ASSERT_FALSE(processGone(helper));

        const auto start = std::chrono::steady_clock::now();
        child->terminate(300ms);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        for (int i = 0; i < 100 && !processGone(helper); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(processGone(helper)) << "the helper in the launcher's group was killed";
    }
}

// A child that is gone with its whole group costs no grace.
TEST(ChildProcess, TerminatingAnEmptyGroupReturnsAtOnce)
{
    ChildProcess::Options options;
    options.executable = "/bin/true";
    std::optional<ChildProcess> child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    while (child->running())
        std::this_thread::sleep_for(5ms);
    const auto start = std::chrono::steady_clock::now();
    child->terminate(2s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

} // namespace
} // namespace meterly
