// How long one usage probe takes against a stand-in for Claude Code that
// answers at once, next to the pauses the probe makes on purpose (1.5 s before
// the first /usage, 0.4 s before its Enter, 0.5 s from leaving the dialog to
// the end).
#include "core/claude/ClaudeUsageProbe.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FAKE-CLAUDE [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    char pattern[] = "/tmp/meterly-probe-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 2;
    const std::filesystem::path work = pattern;
    const auto launcher = work / "claude";
    std::ofstream(launcher) << "#!/bin/sh\nexec '" << std::filesystem::absolute(argv[1]).string()
                            << "' --loading-ms 0 \"$@\"\n";
    ::chmod(launcher.c_str(), 0755);

    meterly::ClaudeUsageProbe probe;
    probe.executable = launcher;
    probe.workingDirectory = work / "claude-usage-probe";
    std::string lastScreen;
    probe.debugScreen = [&lastScreen](const std::string& text) { lastScreen = text; };
    double total = 0;
    double slowest = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = probe.run();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome.kind != meterly::ClaudeUsageProbe::Outcome::Kind::usage) {
            std::fprintf(stderr, "run %d: no usage read (%s); the screen:\n%s\n", i,
                std::string(meterly::ClaudeUsageProbe::caseName(outcome.kind)).c_str(), lastScreen.c_str());
            return 1;
        }
        total += seconds;
        slowest = std::max(slowest, seconds);
    }
    std::filesystem::remove_all(work);
    const double pauses = 1.5 + 0.4 + 0.5;
    const double mean = total / runs;
    std::printf("%d probe runs: mean %.3f s, slowest %.3f s\n", runs, mean, slowest);
    const double goal = 0.1;
    std::printf("pauses by design: %.1f s; the probe's own time: %.3f s, %.3fx the pauses (goal <= +%.1f s)\n", pauses,
        mean - pauses, mean / pauses, goal);
    return mean - pauses <= goal ? 0 : 1;
}
