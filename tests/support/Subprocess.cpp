/*
 * Runs a program to its end and hands back its status and both outputs, and locates the binary and
 * fixtures through environment variables. The input goes into a scratch file first, the child is
 * started with its standard streams on such files, and the outputs are read once it has been
 * reaped. The scratch folder lives as long as the call.
 */
#include "Subprocess.h"

#include "TempDir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace meterly::test {

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
    const std::map<std::string, std::string>& environment)
{
    // Files rather than pipes: nothing can deadlock however much either side writes.
    TempDir scratch;
    writeText(scratch / "in", input);

    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        // Splits at the first '=', so "A=b=c" gives A the value "b=c".
        const char* equals = std::strchr(*entry, '=');
        if (equals)
            merged[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
    }
    for (const auto& [name, value] : environment) {
        if (value.empty())
            merged.erase(name);
        else
            merged[name] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : merged)
        envStrings.push_back(name + "=" + value);
    // These pointers reach into envStrings, so they are taken only once it is complete: growing it
    // would move the strings. The arguments below follow the same order.
    std::vector<char*> envp;
    for (auto& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // A copy, since posix_spawn wants pointers to non-const characters.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    const std::string in = (scratch / "in").string();
    const std::string out = (scratch / "out").string();
    const std::string err = (scratch / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // Does not search PATH, so argv[0] has to be a path, and argv must not be empty. The error
    // comes back as the result, not in errno.
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));

    int wstatus = 0;
    // A signal handled in this process can interrupt the wait; giving up then would leave the
    // child unreaped.
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) { }
    ProcessResult result;
    // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137, as shells report it.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = readText(out);
    result.err = readText(err);
    return result;
}

std::filesystem::path meterlyBinary()
{
    const char* path = std::getenv("METERLY_BIN");
    if (!path)
        throw std::runtime_error("METERLY_BIN is not set");
    return path;
}

std::filesystem::path fixture(const std::string& name)
{
    const char* directory = std::getenv("METERLY_FIXTURES");
    if (!directory)
        throw std::runtime_error("METERLY_FIXTURES is not set");
    return std::filesystem::path(directory) / name;
}

} // namespace meterly::test
