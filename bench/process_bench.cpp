// Whole-process timing of the status-line bridge against two references run
// in the same session: the floor `sh -c 'cat > file'` and a typical jq script
// that does the same job. All three run under one `sh -c`, as Claude Code runs
// a status-line command, so the shell's cost is on every side alike. Each round
// runs every command once, in turn, with the same status-line document on
// standard input, so drift on a shared machine touches all of them alike.
// Prints the medians and the median of each round's ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> milliseconds;
};

double runOnce(const Command& command, const std::string& input)
{
    std::vector<char*> argv;
    for (const auto& argument : command.argv)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", command.name.c_str());
        std::exit(2);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s METERLY-BINARY STATUS-LINE-JSON [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string meterly = argv[1];
    const std::string input = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 300;

    char pattern[] = "/tmp/meterly-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 2;
    const std::string work = pattern;
    std::filesystem::create_directories(work + "/home");
    ::setenv("HOME", (work + "/home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME"); // the cache goes under this run's home

    std::vector<Command> commands = {
        {"cat floor", {"/bin/sh", "-c", "cat > " + work + "/cat.json"}, {}},
        {"bridge", {"/bin/sh", "-c", "'" + meterly + "' --claude-statusline"}, {}},
        {"jq script",
            {"/bin/sh", "-c",
                "jq -c '{observedAt: (now - 978307200), fiveHour: .rate_limits.five_hour, "
                "sevenDay: .rate_limits.seven_day}' > "
                    + work + "/jq.tmp && mv " + work + "/jq.tmp " + work + "/jq.json"},
            {}},
    };
    for (int warm = 0; warm < 20; ++warm) {
        for (const auto& command : commands)
            runOnce(command, input);
    }
    for (int round = 0; round < runs; ++round) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // Rotate the order so no command always follows the same one.
            Command& command = commands[(i + static_cast<std::size_t>(round)) % commands.size()];
            command.milliseconds.push_back(runOnce(command, input));
        }
    }
    std::filesystem::remove_all(work);

    // Ratios of the same round: the two ran next to each other.
    const auto pairedRatio = [&](std::size_t top, std::size_t bottom) {
        std::vector<double> ratios;
        for (int round = 0; round < runs; ++round)
            ratios.push_back(commands[top].milliseconds[static_cast<std::size_t>(round)]
                / commands[bottom].milliseconds[static_cast<std::size_t>(round)]);
        return median(ratios);
    };
    std::printf("%d runs each, all under sh -c, medians:\n", runs);
    for (const auto& command : commands)
        std::printf("  %-10s %7.3f ms\n", command.name.c_str(), median(command.milliseconds));
    const double floorRatio = pairedRatio(1, 0);
    std::printf("bridge / cat floor: %.2fx, median of paired ratios (goal <= 1.05x)\n", floorRatio);
    std::printf("jq script / bridge: %.2fx, median of paired ratios (goal >= 8x)\n", pairedRatio(2, 1));
    return floorRatio <= 1.05 ? 0 : 1;
}
