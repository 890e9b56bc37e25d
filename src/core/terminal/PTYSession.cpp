#include "core/terminal/PTYSession.h"

#include "platform/Pipe.h"
#include "platform/Posix.h"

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

std::vector<std::string> terminalEnvironment(const std::filesystem::path& executable, std::uint16_t rows,
    std::uint16_t columns, const ChildProcess::Variables& variables)
{
    std::vector<std::string> environment;
    for (std::string& variable : ChildProcess::withToolFolderFirst(
             ChildProcess::withVariables(ChildProcess::currentEnvironment(), variables), executable)) {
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
    std::uint16_t columns, const ChildProcess::Variables& variables)
{
    std::optional<posix::PseudoTerminal> terminal = posix::openPseudoTerminal(rows, columns);
    if (!terminal)
        return failed(StartFailure{true, errno});

    ChildProcess::Options options;
    options.executable = executable;
    options.arguments = arguments;
    options.workingDirectory = workingDirectory;
    options.environment = terminalEnvironment(executable, rows, columns, variables);
    options.newSession = true;
    options.controllingTerminal = terminal->slaveName;
    std::optional<ChildProcess> child = ChildProcess::spawn(options);
    if (!child)
        return failed(StartFailure{false, errno});
    terminal->slave.reset(); // the child opened its own
    return PTYSession(std::move(*child), std::move(terminal->master));
}

std::optional<std::string> PTYSession::read(std::chrono::duration<double> timeout)
{
    if (!m_master.valid())
        return std::nullopt;
    // A negative timeout becomes zero. The upper bound is 2,147,483 seconds, whose milliseconds
    // still fit an int, so a huge timeout cannot overflow the deadline.
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::clamp(timeout, std::chrono::duration<double>::zero(), std::chrono::duration<double>(INT_MAX / 1000)));
    std::string chunk;
    switch (Pipe::readSome(m_master.get(), deadline, chunk, 16384)) {
    case Pipe::ReadResult::data: return chunk;
    // Silence alone does not end the session: the empty chunk tells the caller to try again,
    // nullopt that the child has gone.
    case Pipe::ReadResult::timedOut:
        if (m_process && m_process->running())
            return std::string();
        return std::nullopt;
    // End of file, or the input/output error of a terminal whose program is gone.
    case Pipe::ReadResult::endOfInput:
    case Pipe::ReadResult::error: break;
    }
    return std::nullopt;
}

void PTYSession::write(std::string_view bytes)
{
    // Keys are a few bytes; a program that reads none of them for a while has
    // stopped listening, and what it missed is seen in what it draws.
    if (m_master.valid())
        (void)Pipe::writeAll(m_master.get(), bytes, std::chrono::steady_clock::now() + kWriteGrace);
}

void PTYSession::terminate()
{
    // The child is ended before the master closes, since closing hangs up the terminal and would
    // cut into the grace period. A second call finds no process left to end.
    if (m_process) {
        m_process->terminate(kTerminationGrace);
        m_process.reset();
    }
    m_master.reset();
}

} // namespace meterly
