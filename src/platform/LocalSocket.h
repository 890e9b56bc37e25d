#pragma once

#include "platform/FileDescriptor.h"
#include "platform/Posix.h"

#include <sys/types.h>

#include <optional>
#include <string>

// Unix stream sockets between processes of one machine. Every descriptor is
// close-on-exec and non-blocking; reads and writes go through Pipe.
namespace meterly::local_socket {

// Whether `path` fits a socket's address (about a hundred bytes).
bool fits(const std::string& path);

// Connected to the listener at `path`. A listener whose queue is full is
// waited for until `deadline`. Invalid with errno set when it cannot be reached.
FileDescriptor connect(const std::string& path, posix::Deadline deadline);

// A listener bound at `path` with `mode`, whose entry nothing else may take:
// an existing entry is EADDRINUSE. On a failure after the bind the entry is
// removed again. Invalid with errno set.
FileDescriptor listen(const std::string& path, mode_t mode, int backlog);

// The next waiting connection; invalid when none waits.
FileDescriptor accept(int listener);

// The user the process at the other end ran as when it connected or listened,
// as the kernel recorded it.
std::optional<uid_t> peerUser(int fd);

} // namespace meterly::local_socket
