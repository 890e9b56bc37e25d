#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace meterly {

// One child process, always reaped: by `terminate`, or at the latest by the
// destructor (which kills it first if it still runs).
//
// The child starts with only the descriptors it is given (standard input,
// output and error; -1 means the null device) and in a process group of its
// own, so a signal also reaches helpers it started (tools installed through
// npm are a launcher script in front of the real binary).
class ChildProcess {
public:
    struct Options {
        std::filesystem::path executable;
        std::vector<std::string> arguments; // without the program name
        std::filesystem::path workingDirectory;
        std::optional<std::vector<std::string>> environment; // nullopt: inherit this process's
        int standardInput = -1;
        int standardOutput = -1;
        int standardError = -1;
        // A new session instead of a new group; with a terminal path the child
        // opens it as its standard streams and controlling terminal.
        bool newSession = false;
        std::filesystem::path controllingTerminal;
    };

    // This process's environment, one "NAME=value" an entry.
    static std::vector<std::string> currentEnvironment();
    // `environment` with the folder of `executable`, and the folder of the
    // file its links lead to, put in front of PATH: a launcher that starts
    // with `#!/usr/bin/env node` finds the node installed beside it even when
    // the desktop session's PATH lacks that folder (nvm, volta, a user prefix).
    static std::vector<std::string> withToolFolderFirst(
        std::vector<std::string> environment, const std::filesystem::path& executable);
    // Variables to set for a child, by name: each replaces the one inherited.
    using Variables = std::vector<std::pair<std::string, std::string>>;
    // `environment` with each of `variables` set.
    static std::vector<std::string> withVariables(std::vector<std::string> environment, const Variables& variables);
    // The value of PATH in `environment` ("" when there is none).
    static std::string searchPathOf(const std::vector<std::string>& environment);

    // Starts the child; on failure returns nullopt with errno set.
    static std::optional<ChildProcess> spawn(const Options& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // The wait status once the child is reaped (-1 when someone else reaped it).
    std::optional<int> waitStatus() const { return m_status; }
    bool running();
    // Sends `signal` to the child's process group (the child alone if that
    // fails); also after the child is reaped, to the members it left.
    void signal(int signal);
    // SIGTERM to the group, up to `grace` for every member to exit, then
    // SIGKILL to whatever of the group is left; reaps the child.
    void terminate(std::chrono::milliseconds grace);
    // Whether any process of the child's group (or session) is left.
    bool groupAlive() const;

    // SIGKILL to the group of every child of this process not yet finished,
    // from any thread: for a process that has to leave at once and must not
    // leave helpers running behind it.
    static void killAll();

private:
    explicit ChildProcess(pid_t pid)
        : m_pid(pid)
    {
    }
    bool reap(bool block);

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

} // namespace meterly
