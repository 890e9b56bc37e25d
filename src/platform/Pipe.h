#pragma once

#include "platform/FileDescriptor.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace meterly {

// A close-on-exec pipe, and reads and writes on descriptors that give up at a
// deadline instead of blocking for ever.
class Pipe {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    FileDescriptor readEnd;
    FileDescriptor writeEnd;

    // nullopt with errno set when the system refuses.
    static std::optional<Pipe> create();

    enum class ReadResult { data, endOfInput, timedOut, error };
    // Waits until something can be read or the deadline passes, then appends
    // whatever is there (up to `most` bytes) to `buffer`.
    static ReadResult readSome(int fd, Deadline deadline, std::string& buffer, std::size_t most = 65536);

    // Writes all of `bytes`, waiting for room as long as the deadline allows. A
    // reader that went away is an error (EPIPE), never a SIGPIPE for this process.
    static std::error_code writeAll(int fd, std::string_view bytes, Deadline deadline);

    static bool setNonBlocking(int fd);
};

} // namespace meterly
