#include "core/terminal/PTYSession.h"

#include "platform/Pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace meterly {
namespace {

std::vector<std::string> terminalEnvironment(
    const std::filesystem::path& executable, std::uint16_t rows, std::uint16_t columns)
{
    std::vector<std::string> environment;
    for (std::string& variable : ChildProcess::withToolFolderFirst(ChildProcess::currentEnvironment(), executable)) {
        if (variable.rfind("TERM=", 0) == 0 || variable.rfind("COLUMNS=", 0) == 0 || variable.rfind("LINES=", 0) == 0)
            continue;
        environment.push_back(std::move(variable));
    }
    environment.push_back("TERM=xterm-256color");
    environment.push_back("COLUMNS=" + std::to_string(columns));
    environment.push_back("LINES=" + std::to_string(rows));
    return environment;
}

} // namespace

Result<PTYSession, PTYSession::StartFailure> PTYSession::start(const std::filesystem::path& executable,
    const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory, std::uint16_t rows,
    std::uint16_t columns)
{
    int masterFd = -1;
    int slaveFd = -1;
    struct winsize size {
        rows, columns, 0, 0
    };
    if (::openpty(&masterFd, &slaveFd, nullptr, nullptr, &size) != 0)
        return failed(StartFailure{true, errno});
    FileDescriptor master(masterFd);
    FileDescriptor slave(slaveFd);
    ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(slave.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);

    char name[PATH_MAX];
    if (::ptsname_r(master.get(), name, sizeof name) != 0)
        return failed(StartFailure{true, errno});

    ChildProcess::Options options;
    options.executable = executable;
    options.arguments = arguments;
    options.workingDirectory = workingDirectory;
    options.environment = terminalEnvironment(executable, rows, columns);
    options.newSession = true;
    options.controllingTerminal = name;
    std::optional<ChildProcess> child = ChildProcess::spawn(options);
    if (!child)
        return failed(StartFailure{false, errno});
    slave.reset(); // the child opened its own
    return PTYSession(std::move(*child), std::move(master));
}

std::optional<std::string> PTYSession::read(std::chrono::duration<double> timeout)
{
    if (!m_master.valid())
        return std::nullopt;
    const double milliseconds = std::clamp(timeout.count() * 1000, 0.0, static_cast<double>(INT_MAX));
    struct pollfd entry {
        m_master.get(), POLLIN, 0
    };
    const int ready = ::poll(&entry, 1, static_cast<int>(milliseconds));
    if (ready <= 0) {
        if (m_process && m_process->running())
            return std::string();
        return std::nullopt;
    }
    std::string chunk(16384, '\0');
    const ssize_t got = ::read(m_master.get(), chunk.data(), chunk.size());
    if (got > 0) {
        chunk.resize(static_cast<std::size_t>(got));
        return chunk;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return std::string();
    // End of file, or the input/output error of a terminal whose program is gone.
    return std::nullopt;
}

void PTYSession::write(std::string_view bytes)
{
    if (m_master.valid())
        (void)!::write(m_master.get(), bytes.data(), bytes.size());
}

void PTYSession::terminate()
{
    if (m_process) {
        m_process->terminate(kTerminationGrace);
        m_process.reset();
    }
    m_master.reset();
}

} // namespace meterly
