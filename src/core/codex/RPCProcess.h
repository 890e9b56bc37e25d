#pragma once

#include "core/model/Result.h"
#include "core/model/UsageError.h"
#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// One conversation with a tool run as `<executable> app-server`: newline-
// delimited JSON-RPC over its standard input and output, under one deadline
// for the whole conversation. Closed on every path; the child is always reaped.
class RPCProcess {
public:
    struct Failure {
        enum class Kind { launch, write, parse, usage } kind;
        UsageError usage = UsageError::invalidResponse; // for Kind::usage
        int code = 0; // errno for launch and write

        bool isTimeout() const { return kind == Kind::usage && usage == UsageError::timeout; }
        static Failure of(UsageError error) { return {Kind::usage, error, 0}; }
    };

    static constexpr std::size_t kBufferLimit = 1'048'576;

    static Result<RPCProcess, Failure> launch(const std::filesystem::path& executable,
        std::chrono::duration<double> timeout, const std::filesystem::path& workingDirectory);

    RPCProcess(RPCProcess&&) noexcept = default;
    RPCProcess& operator=(RPCProcess&&) noexcept = default;
    ~RPCProcess() { close(); }

    // Sends a request and returns the `result` object of the response with the
    // same id; notifications and other ids met on the way are skipped.
    Result<nlohmann::json, Failure> request(
        std::int64_t id, std::string_view method, const std::optional<nlohmann::json>& params = std::nullopt);
    // Sends a notification: an object with `method` alone.
    std::optional<Failure> notify(std::string_view method);
    // Ends the conversation: the child sees end of input and is stopped if it
    // still runs. Safe to call more than once.
    void close();

    // How long a child gets to exit after SIGTERM before it is killed.
    static constexpr std::chrono::milliseconds kTerminationGrace{2000};

private:
    using Deadline = std::chrono::steady_clock::time_point;
    RPCProcess(ChildProcess child, FileDescriptor input, FileDescriptor output, Deadline deadline);

    std::optional<Failure> send(const nlohmann::json& message);
    // The watchdog's job: at the deadline the child is stopped.
    void expire();

    std::optional<ChildProcess> m_process;
    FileDescriptor m_input;
    FileDescriptor m_output;
    std::string m_buffer;
    Deadline m_deadline;
};

} // namespace meterly
