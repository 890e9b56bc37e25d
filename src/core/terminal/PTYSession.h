#pragma once

#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "platform/Result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

// A program running on a pseudo-terminal of fixed size, as if a person sat at
// it: it reads what the program draws and types into it. The child gets its own
// session with the terminal as its controlling terminal, and nothing else of ours.
class PTYSession {
public:
    struct StartFailure {
        bool noTerminal = false; // no pseudo-terminal could be opened
        int error = 0; // errno of the failed start
    };

    // `variables` are set for the child, the rest of the environment inherited.
    static Result<PTYSession, StartFailure> start(const std::filesystem::path& executable,
        const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory, std::uint16_t rows,
        std::uint16_t columns, const ChildProcess::Variables& variables = {});

    PTYSession(PTYSession&&) noexcept = default;
    PTYSession& operator=(PTYSession&&) noexcept = default;
    ~PTYSession() { terminate(); }

    // Up to 16,384 bytes of output; an empty chunk when nothing came within the
    // timeout and the child still runs; nullopt once the session has ended.
    std::optional<std::string> read(std::chrono::duration<double> timeout);
    // Typing: the bytes go to the terminal as keyboard input, unchecked. Never
    // a SIGPIPE, and never blocked for longer than kWriteGrace.
    void write(std::string_view bytes);
    // SIGTERM, up to 2 s, SIGKILL; the child is reaped and the terminal closed.
    void terminate();

    int master() const { return m_master.get(); }
    pid_t pid() const { return m_process ? m_process->pid() : -1; }

    static constexpr std::chrono::milliseconds kTerminationGrace{2000};
    // How long typing waits for room in a terminal whose program reads nothing.
    static constexpr std::chrono::milliseconds kWriteGrace{1000};

private:
    PTYSession(ChildProcess process, FileDescriptor master)
        : m_process(std::move(process))
        , m_master(std::move(master))
    {
    }

    std::optional<ChildProcess> m_process;
    FileDescriptor m_master;
};

} // namespace meterly
