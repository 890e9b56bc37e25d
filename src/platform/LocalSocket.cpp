/*
 * Creates Unix stream sockets that don't block and aren't inherited by programs this process
 * executes. Connecting and listening both turn the path into a socket address first, and failures
 * come back as an invalid descriptor with errno holding the reason. A listening socket leaves an
 * entry in the file system, and closing the descriptor does not remove it.
 */
#include "platform/LocalSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace meterly::local_socket {
namespace {

// The path must leave room for a terminating zero, which the zeroed structure supplies: with
// Linux's 108-byte field, 107 bytes fit and 108 don't. An empty path is refused with the same
// error.
std::optional<sockaddr_un> addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

FileDescriptor newSocket()
{
    return FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

} // namespace

bool fits(const std::string& path)
{
    return addressOf(path).has_value();
}

FileDescriptor connect(const std::string& path, posix::Deadline deadline)
{
    const std::optional<sockaddr_un> address = addressOf(path);
    if (!address)
        return {};
    FileDescriptor socket = newSocket();
    if (!socket.valid())
        return {};
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0)
        return socket;
    // A listener whose queue is full answers EAGAIN: it is there, but busy.
    if (errno != EAGAIN && errno != EINPROGRESS)
        return {};
    if (!posix::waitFor(socket.get(), POLLOUT, deadline)) {
        errno = ETIMEDOUT;
        return {};
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return {};
    if (error != 0) {
        errno = error;
        return {};
    }
    return socket;
}

FileDescriptor listen(const std::string& path, mode_t mode, int backlog)
{
    const std::optional<sockaddr_un> address = addressOf(path);
    if (!address)
        return {};
    FileDescriptor listener = newSocket();
    if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return {};
    // The mode is set between bind and listen because a bound socket refuses connections until it
    // listens, so no client gets in under the umask's permissions.
    if (::chmod(path.c_str(), mode) != 0 || ::listen(listener.get(), backlog) != 0) {
        // Saved because unlink may overwrite errno, and the caller needs the reason for the first
        // failure.
        const int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return {};
    }
    return listener;
}

FileDescriptor accept(int listener)
{
    return FileDescriptor(posix::retryOnInterrupt(
        [listener] { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }));
}

// The kernel supplies this identity, recorded when the connection was made, so the peer can't
// state it in its own data.
std::optional<uid_t> peerUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return std::nullopt;
    return peer.uid;
}

} // namespace meterly::local_socket
