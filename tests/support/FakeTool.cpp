/*
 * Helps tests put fake programs in place of real ones and look for leaked descriptors and
 * children. A launcher script wraps a fake with fixed arguments, so code that expects a plain
 * executable can run it. The leak checks read /proc and therefore need Linux.
 */
#include "FakeTool.h"

#include "TempDir.h"

#include "core/claude/ClaudeStatusLineSetup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace meterly::test {

std::filesystem::path fakeProgram(const std::string& name)
{
    const char* directory = std::getenv("METERLY_FAKES");
    if (!directory)
        throw std::runtime_error("METERLY_FAKES is not set");
    return std::filesystem::path(directory) / name;
}

void writeLauncher(
    const std::filesystem::path& path, const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    std::filesystem::create_directories(path.parent_path());
    // exec replaces the shell, so the process id and the signals a caller uses belong to the
    // program itself.
    std::string script = "#!/bin/sh\nexec ";
    script += shellQuote(program.string());
    for (const auto& argument : arguments) {
        script += ' ';
        script += shellQuote(argument);
    }
    script += " \"$@\"\n";
    writeText(path, script);
    ::chmod(path.c_str(), 0755);
}

std::vector<int> openDescriptors()
{
    std::vector<int> fds;
    // The listing includes the descriptor the iterator itself holds open, so compare two calls
    // rather than expect an exact set.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.push_back(std::stoi(entry.path().filename().string()));
    std::sort(fds.begin(), fds.end());
    return fds;
}

int zombieChildren()
{
    const std::string self = std::to_string(::getpid());
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Reads as empty when the process has gone since the listing or the entry is no process;
        // the check below then skips it.
        const std::string stat = readText(entry.path() / "stat");
        // pid (comm) state ppid ...; comm may hold spaces, so parse from the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size())
            continue;
        const char state = stat[close + 2];
        // In "12 (a) b) Z 7 1" the last ')' is followed by a space, the state Z, a space and the
        // parent 7: offsets 2 and 4.
        const auto ppidStart = close + 4;
        const auto ppidEnd = stat.find(' ', ppidStart);
        if (state == 'Z' && stat.substr(ppidStart, ppidEnd - ppidStart) == self)
            ++zombies;
    }
    return zombies;
}

} // namespace meterly::test
