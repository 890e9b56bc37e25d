#pragma once

#include "core/model/UsageError.h"
#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "platform/Result.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

// One conversation with a tool's JSON-RPC server on its standard input and
// output, under one deadline for the whole conversation: `codex app-server`
// (one message per line) or `copilot --headless --stdio` (LSP framing, a
// `Content-Length` header before each message). Closed on every path; the
// child and its process group are always ended and reaped.
class RPCProcess {
public:
    enum class Framing { lines, contentLength };

    struct Failure {
        enum class Kind { launch, write, parse, usage } kind;
        UsageError usage = UsageError::invalidResponse; // for Kind::usage
        int code = 0; // errno for launch and write; the error's code for UsageError::remote
        std::string message = {}; // the error's message for UsageError::remote

        bool isTimeout() const { return kind == Kind::usage && usage == UsageError::timeout; }
        bool isRemote() const { return kind == Kind::usage && usage == UsageError::remote; }
        static Failure of(UsageError error) { return {Kind::usage, error, 0}; }
    };

    // JSON-RPC's code for a method the server does not have.
    static constexpr int kMethodNotFound = -32601;
    static constexpr std::size_t kBufferLimit = 1'048'576;

    // `<executable> app-server`, one message per line.
    // `variables` are set for the child (an account's folder), the rest inherited.
    static Result<RPCProcess, Failure> launch(const std::filesystem::path& executable,
        std::chrono::duration<double> timeout, const std::filesystem::path& workingDirectory,
        const ChildProcess::Variables& variables = {});
    static Result<RPCProcess, Failure> launch(const std::filesystem::path& executable,
        const std::vector<std::string>& arguments, Framing framing, std::chrono::duration<double> timeout,
        const std::filesystem::path& workingDirectory, const ChildProcess::Variables& variables = {});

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
    RPCProcess(ChildProcess child, FileDescriptor input, FileDescriptor output, Deadline deadline, Framing framing);

    std::optional<Failure> send(nlohmann::json message);
    // The next whole message in the buffer, taken out of it; none when more
    // bytes are needed. A malformed frame is a parse failure.
    Result<std::optional<std::string>, Failure> nextMessage();
    // The watchdog's job: at the deadline the child is stopped.
    void expire();

    std::optional<ChildProcess> m_process;
    FileDescriptor m_input;
    FileDescriptor m_output;
    std::string m_buffer;
    // How far the buffer has been searched for the end of a line or header.
    std::size_t m_searched = 0;
    Deadline m_deadline;
    Framing m_framing = Framing::lines;
};

} // namespace meterly
