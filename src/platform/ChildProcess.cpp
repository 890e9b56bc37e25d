#include "platform/ChildProcess.h"

#include "platform/Posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace meterly {
namespace {

// Owns the spawn attribute objects for one launch.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void attachStream(posix_spawn_file_actions_t* actions, int target, int source, int nullFlags)
{
    if (source < 0)
        posix_spawn_file_actions_addopen(actions, target, "/dev/null", nullFlags, 0);
    else
        // Also for source == target: glibc then clears close-on-exec, as POSIX asks.
        posix_spawn_file_actions_adddup2(actions, source, target);
}

// The children not yet finished, for killAll.
std::mutex g_livingMutex;
std::vector<pid_t> g_living;

void addLiving(pid_t pid)
{
    const std::lock_guard lock(g_livingMutex);
    g_living.push_back(pid);
}

void removeLiving(pid_t pid)
{
    const std::lock_guard lock(g_livingMutex);
    g_living.erase(std::remove(g_living.begin(), g_living.end(), pid), g_living.end());
}

} // namespace

std::vector<std::string> ChildProcess::currentEnvironment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    return environment;
}

std::string ChildProcess::searchPathOf(const std::vector<std::string>& environment)
{
    for (const std::string& entry : environment) {
        if (entry.rfind("PATH=", 0) == 0)
            return entry.substr(5);
    }
    return {};
}

std::vector<std::string> ChildProcess::withVariables(std::vector<std::string> environment, const Variables& variables)
{
    for (const auto& [name, value] : variables) {
        const std::string prefix = name + "=";
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                              [&prefix](const std::string& entry) { return entry.rfind(prefix, 0) == 0; }),
            environment.end());
        environment.push_back(prefix + value);
    }
    return environment;
}

std::vector<std::string> ChildProcess::withToolFolderFirst(
    std::vector<std::string> environment, const std::filesystem::path& executable)
{
    std::vector<std::string> first;
    auto add = [&first](const std::filesystem::path& folder) {
        const std::string text = folder.string();
        if (!text.empty() && text.front() == '/' && std::find(first.begin(), first.end(), text) == first.end())
            first.push_back(text);
    };
    std::error_code error;
    add(std::filesystem::absolute(executable, error).parent_path());
    const std::filesystem::path target = std::filesystem::canonical(executable, error);
    if (!error)
        add(target.parent_path());

    std::string path;
    for (const std::string& folder : first)
        path += folder + ":";
    const std::string old = searchPathOf(environment);
    path = old.empty() ? path.substr(0, path.size() - (path.empty() ? 0 : 1)) : path + old;
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                          [](const std::string& entry) { return entry.rfind("PATH=", 0) == 0; }),
        environment.end());
    environment.push_back("PATH=" + path);
    return environment;
}

void ChildProcess::killAll()
{
    const std::lock_guard lock(g_livingMutex);
    for (pid_t pid : g_living) {
        if (::kill(-pid, SIGKILL) != 0)
            ::kill(pid, SIGKILL);
    }
}

std::optional<ChildProcess> ChildProcess::spawn(const Options& options)
{
    SpawnSetup setup;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    posix_spawnattr_setflags(&setup.attributes, flags);
    // The child starts with no signal blocked and every signal at its default,
    // whatever this process ignores (SIGPIPE) or blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);

    if (!options.controllingTerminal.empty()) {
        // Opened after setsid, without O_NOCTTY: it becomes the controlling terminal.
        posix_spawn_file_actions_addopen(&setup.actions, 0, options.controllingTerminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, 0, 1);
        posix_spawn_file_actions_adddup2(&setup.actions, 0, 2);
    } else {
        attachStream(&setup.actions, 0, options.standardInput, O_RDONLY);
        attachStream(&setup.actions, 1, options.standardOutput, O_WRONLY);
        attachStream(&setup.actions, 2, options.standardError, O_WRONLY);
    }
    // Nothing else of ours reaches the child, close-on-exec or not.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());

    std::vector<std::string> arguments;
    arguments.push_back(options.executable.string());
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (options.environment) {
        environment = *options.environment;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int error = posix_spawn(&pid, options.executable.c_str(), &setup.actions, &setup.attributes, argv.data(),
        options.environment ? envp.data() : environ);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    addLiving(pid);
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_status(std::exchange(other.m_status, std::nullopt))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        if (m_pid > 0 && !m_status) {
            signal(SIGKILL);
            reap(true);
        }
        if (m_pid > 0)
            removeLiving(m_pid);
        m_pid = std::exchange(other.m_pid, -1);
        m_status = std::exchange(other.m_status, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_status) {
        signal(SIGKILL);
        reap(true);
    }
    if (m_pid > 0)
        removeLiving(m_pid);
}

bool ChildProcess::reap(bool block)
{
    if (m_status)
        return true;
    int status = 0;
    const pid_t got = posix::retryOnInterrupt([&] { return ::waitpid(m_pid, &status, block ? 0 : WNOHANG); });
    if (got == 0)
        return false;
    // Else ours, or ECHILD: someone else reaped it; there is nothing left to wait for.
    m_status = got == m_pid ? status : -1;
    return true;
}

bool ChildProcess::running()
{
    return m_pid > 0 && !reap(false);
}

void ChildProcess::signal(int signal)
{
    if (m_pid <= 0)
        return;
    // The group shares the child's id: it was made a group (or session) leader
    // at spawn. Once the leader is reaped, the id can only name its group while
    // members are left, so the group is still ours to signal.
    if (::kill(-m_pid, signal) != 0 && !m_status)
        ::kill(m_pid, signal);
}

bool ChildProcess::groupAlive() const
{
    return m_pid > 0 && ::kill(-m_pid, 0) == 0;
}

void ChildProcess::terminate(std::chrono::milliseconds grace)
{
    if (m_pid <= 0)
        return;
    // A launcher that is gone may have left its helpers in the group: they are
    // stopped as well, whether the leader went before or after the signal.
    if (!running() && !groupAlive())
        return;
    signal(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (reap(false) && !groupAlive()) {
            removeLiving(m_pid);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    signal(SIGKILL);
    reap(true);
    removeLiving(m_pid);
}

} // namespace meterly
