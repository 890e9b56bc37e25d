#include "core/codex/RPCProcess.h"

#include "core/model/JsonRules.h"
#include "platform/Pipe.h"

#include <signal.h>

#include <cerrno>

namespace meterly {

using json = nlohmann::json;

RPCProcess::RPCProcess(ChildProcess child, FileDescriptor input, FileDescriptor output, Deadline deadline)
    : m_process(std::move(child))
    , m_input(std::move(input))
    , m_output(std::move(output))
    , m_deadline(deadline)
{
}

Result<RPCProcess, RPCProcess::Failure> RPCProcess::launch(const std::filesystem::path& executable,
    std::chrono::duration<double> timeout, const std::filesystem::path& workingDirectory)
{
    const Deadline deadline
        = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    std::optional<Pipe> input = Pipe::create();
    std::optional<Pipe> output = Pipe::create();
    if (!input || !output)
        return failed(Failure{Failure::Kind::launch, UsageError::invalidResponse, errno});

    ChildProcess::Options options;
    options.executable = executable;
    options.arguments = {"app-server"};
    options.workingDirectory = workingDirectory;
    options.environment = ChildProcess::withToolFolderFirst(ChildProcess::currentEnvironment(), executable);
    options.standardInput = input->readEnd.get();
    options.standardOutput = output->writeEnd.get();
    std::optional<ChildProcess> child = ChildProcess::spawn(options);
    if (!child)
        return failed(Failure{Failure::Kind::launch, UsageError::invalidResponse, errno});

    // Our ends only; the child holds the others.
    input->readEnd.reset();
    output->writeEnd.reset();
    // Writes wait for room under the deadline instead of blocking.
    Pipe::setNonBlocking(input->writeEnd.get());
    return RPCProcess(std::move(*child), std::move(input->writeEnd), std::move(output->readEnd), deadline);
}

std::optional<RPCProcess::Failure> RPCProcess::send(const json& message)
{
    if (!m_input.valid())
        return Failure{Failure::Kind::write, UsageError::invalidResponse, EBADF};
    std::string line = message.dump();
    line += '\n';
    if (std::error_code error = Pipe::writeAll(m_input.get(), line, m_deadline)) {
        if (error == std::errc::timed_out) {
            expire();
            return Failure::of(UsageError::timeout);
        }
        return Failure{Failure::Kind::write, UsageError::invalidResponse, error.value()};
    }
    return std::nullopt;
}

Result<json, RPCProcess::Failure> RPCProcess::request(
    std::int64_t id, std::string_view method, const std::optional<json>& params)
{
    json message = {{"id", id}, {"method", method}};
    if (params)
        message["params"] = *params;
    if (std::optional<Failure> failure = send(message))
        return failed(*failure);

    // Bytes already searched for a line feed are not searched again, so a
    // child that drips a long line costs linear time.
    std::size_t searched = 0;
    while (std::chrono::steady_clock::now() < m_deadline) {
        const std::size_t newline = m_buffer.find('\n', searched);
        if (newline == std::string::npos) {
            searched = m_buffer.size();
            const Pipe::ReadResult read = Pipe::readSome(m_output.get(), m_deadline, m_buffer);
            if (read == Pipe::ReadResult::timedOut) {
                expire();
                break;
            }
            if (read != Pipe::ReadResult::data)
                break;
            if (m_buffer.size() > kBufferLimit)
                return failed(Failure::of(UsageError::invalidResponse));
            continue;
        }
        const std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        searched = 0;

        std::optional<json> parsed = JsonRules::parse(line);
        if (!parsed || !(parsed->is_object() || parsed->is_array()))
            return failed(Failure{Failure::Kind::parse, UsageError::invalidResponse, 0});
        json& value = *parsed;
        if (!value.is_object())
            continue;
        auto found = value.find("id");
        if (found == value.end() || !found->is_number_integer())
            continue;
        // Unsigned ids beyond the signed range can never be ours.
        if (found->is_number_unsigned() ? found->get<std::uint64_t>() != static_cast<std::uint64_t>(id) || id < 0
                                        : found->get<std::int64_t>() != id)
            continue;

        if (value.contains("error"))
            return failed(Failure::of(UsageError::remote));
        auto result = value.find("result");
        if (result == value.end() || !result->is_object())
            return failed(Failure::of(UsageError::invalidResponse));
        return std::move(*result);
    }
    if (std::chrono::steady_clock::now() >= m_deadline) {
        expire();
        return failed(Failure::of(UsageError::timeout));
    }
    return failed(Failure::of(UsageError::invalidResponse));
}

std::optional<RPCProcess::Failure> RPCProcess::notify(std::string_view method)
{
    return send(json{{"method", method}});
}

void RPCProcess::expire()
{
    // Stopped, not yet reaped: close() reaps.
    if (m_process && m_process->running())
        m_process->signal(SIGTERM);
}

void RPCProcess::close()
{
    m_input.reset();
    if (m_process) {
        m_process->terminate(kTerminationGrace);
        m_process.reset();
    }
    m_output.reset();
}

} // namespace meterly
