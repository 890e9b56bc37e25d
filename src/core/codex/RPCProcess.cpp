#include "core/codex/RPCProcess.h"

#include "core/model/JsonRules.h"
#include "core/model/Text.h"
#include "platform/Pipe.h"

#include <signal.h>

#include <cerrno>
#include <charconv>

namespace meterly {

using json = nlohmann::json;

RPCProcess::RPCProcess(
    ChildProcess child, FileDescriptor input, FileDescriptor output, Deadline deadline, Framing framing)
    : m_process(std::move(child))
    , m_input(std::move(input))
    , m_output(std::move(output))
    , m_deadline(deadline)
    , m_framing(framing)
{
}

Result<RPCProcess, RPCProcess::Failure> RPCProcess::launch(const std::filesystem::path& executable,
    std::chrono::duration<double> timeout, const std::filesystem::path& workingDirectory,
    const ChildProcess::Variables& variables)
{
    return launch(executable, {"app-server"}, Framing::lines, timeout, workingDirectory, variables);
}

Result<RPCProcess, RPCProcess::Failure> RPCProcess::launch(const std::filesystem::path& executable,
    const std::vector<std::string>& arguments, Framing framing, std::chrono::duration<double> timeout,
    const std::filesystem::path& workingDirectory, const ChildProcess::Variables& variables)
{
    const Deadline deadline
        = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    std::optional<Pipe> input = Pipe::create();
    std::optional<Pipe> output = Pipe::create();
    if (!input || !output)
        return failed(Failure{Failure::Kind::launch, UsageError::invalidResponse, errno});

    ChildProcess::Options options;
    options.executable = executable;
    options.arguments = arguments;
    options.workingDirectory = workingDirectory;
    options.environment = ChildProcess::withToolFolderFirst(
        ChildProcess::withVariables(ChildProcess::currentEnvironment(), variables), executable);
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
    return RPCProcess(std::move(*child), std::move(input->writeEnd), std::move(output->readEnd), deadline, framing);
}

// Takes the message by value because Content-Length framing adds a member to it. Line framing
// relies on dump() writing no raw newline, so the one appended is the only one.
std::optional<RPCProcess::Failure> RPCProcess::send(json message)
{
    if (!m_input.valid())
        return Failure{Failure::Kind::write, UsageError::invalidResponse, EBADF};
    std::string line;
    if (m_framing == Framing::lines) {
        line = message.dump();
        line += '\n';
    } else {
        message["jsonrpc"] = "2.0";
        const std::string body = message.dump();
        // The length counts bytes, not characters: {"jsonrpc":"2.0","method":"exit"} gives 33, and
        // an é in UTF-8 adds two.
        line = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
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

    // Buffered messages are used up before more is read, since one read can bring several; waiting
    // for data first could time out with the answer already here.
    while (std::chrono::steady_clock::now() < m_deadline) {
        auto next = nextMessage();
        if (!next)
            return failed(next.error());
        if (!*next) {
            const Pipe::ReadResult read = Pipe::readSome(m_output.get(), m_deadline, m_buffer);
            if (read == Pipe::ReadResult::timedOut) {
                expire();
                break;
            }
            // End of output or a read error leaves the loop, and the clock check after it decides
            // which failure is reported.
            if (read != Pipe::ReadResult::data)
                break;
            // Bounds what a child can make us hold when it never completes a message. The test
            // follows each read, so it covers everything buffered, not just one message.
            if (m_buffer.size() > kBufferLimit)
                return failed(Failure::of(UsageError::invalidResponse));
            continue;
        }
        const std::string line = std::move(**next);

        // Text that is not JSON, or a bare value such as 5, ends the request. An array passes this
        // test but is skipped just below.
        std::optional<json> parsed = JsonRules::parse(line);
        if (!parsed || !(parsed->is_object() || parsed->is_array()))
            return failed(Failure{Failure::Kind::parse, UsageError::invalidResponse, 0});
        json& value = *parsed;
        // Requests and notifications of the server's own carry a method.
        if (!value.is_object() || value.contains("method"))
            continue;
        auto found = value.find("id");
        if (found == value.end() || !found->is_number_integer())
            continue;
        // Unsigned ids beyond the signed range can never be ours.
        if (found->is_number_unsigned() ? found->get<std::uint64_t>() != static_cast<std::uint64_t>(id) || id < 0
                                        : found->get<std::int64_t>() != id)
            continue;

        // The presence of an error member decides, so it wins over a result in the same response.
        if (auto error = value.find("error"); error != value.end()) {
            Failure failure = Failure::of(UsageError::remote);
            if (error->is_object()) {
                if (auto code = error->find("code"); code != error->end() && code->is_number_integer())
                    failure.code = code->get<int>();
                if (auto text = error->find("message"); text != error->end() && text->is_string())
                    failure.message = text->get<std::string>();
            }
            return failed(std::move(failure));
        }
        auto result = value.find("result");
        if (result == value.end() || !result->is_object())
            return failed(Failure::of(UsageError::invalidResponse));
        return std::move(*result);
    }
    // Reached by running out of time or by the output ending early; only the first is a timeout.
    if (std::chrono::steady_clock::now() >= m_deadline) {
        expire();
        return failed(Failure::of(UsageError::timeout));
    }
    return failed(Failure::of(UsageError::invalidResponse));
}

Result<std::optional<std::string>, RPCProcess::Failure> RPCProcess::nextMessage()
{
    // Bytes already searched are not searched again, so a child that drips a
    // long message costs linear time.
    if (m_framing == Framing::lines) {
        // With {"a":1}, a newline and {"b" buffered, the newline is at 7: seven bytes are
        // returned, eight erased. The next call finds no newline in the four left and sets
        // m_searched to 4.
        const std::size_t newline = m_buffer.find('\n', m_searched);
        if (newline == std::string::npos) {
            m_searched = m_buffer.size();
            return std::optional<std::string>();
        }
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        m_searched = 0;
        return std::optional(std::move(line));
    }
    // Headers, each ending in CR LF, an empty line, then Content-Length bytes.
    const std::size_t end = m_buffer.find("\r\n\r\n", m_searched > 3 ? m_searched - 3 : 0);
    if (end == std::string::npos) {
        // The next search starts three bytes before this point, as the separator may be split
        // between reads: if 20 bytes end in CR LF CR, it starts at 17 and matches once the LF
        // arrives.
        m_searched = m_buffer.size();
        return std::optional<std::string>();
    }
    std::optional<std::size_t> length;
    std::size_t start = 0;
    while (start < end) {
        // Always found: the last header's CR LF is the first half of the separator at `end`, so
        // `stop` never passes `end`.
        std::size_t stop = m_buffer.find("\r\n", start);
        const std::string_view header = std::string_view(m_buffer).substr(start, stop - start);
        start = stop + 2;
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos)
            return failed(Failure{Failure::Kind::parse, UsageError::invalidResponse, 0});
        if (Text::lowercased(header.substr(0, colon)) != "content-length")
            continue;
        // from_chars does not skip blanks, so they are trimmed first.
        std::string_view digits = header.substr(colon + 1);
        while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
            digits.remove_prefix(1);
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
            digits.remove_suffix(1);
        std::size_t value = 0;
        const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Refuses an empty value, a sign, trailing characters as in 12a, a length over the buffer
        // limit, and a second Content-Length header.
        if (digits.empty() || error != std::errc() || rest != digits.data() + digits.size() || value > kBufferLimit
            || length)
            return failed(Failure{Failure::Kind::parse, UsageError::invalidResponse, 0});
        length = value;
    }
    if (!length)
        return failed(Failure{Failure::Kind::parse, UsageError::invalidResponse, 0});
    // While the body is incomplete, the next call finds this separator again at once and parses
    // the headers anew.
    m_searched = end;
    const std::size_t body = end + 4;
    // Cannot wrap below zero, because the four separator bytes are known to be in the buffer.
    if (m_buffer.size() - body < *length)
        return std::optional<std::string>();
    std::string message = m_buffer.substr(body, *length);
    m_buffer.erase(0, body + *length);
    m_searched = 0;
    return std::optional(std::move(message));
}

std::optional<RPCProcess::Failure> RPCProcess::notify(std::string_view method)
{
    return send(json{{"method", method}});
}

// Sends the signal and returns without waiting. The pipes stay open and m_process stays set, so
// close() still has a child to reap.
void RPCProcess::expire()
{
    // Stopped, not yet reaped: close() reaps.
    if (m_process && m_process->running())
        m_process->signal(SIGTERM);
}

void RPCProcess::close()
{
    // Input goes first, so the child can see end of input before it is terminated; output stays
    // open until the child is gone.
    m_input.reset();
    if (m_process) {
        m_process->terminate(kTerminationGrace);
        m_process.reset();
    }
    m_output.reset();
}

} // namespace meterly
