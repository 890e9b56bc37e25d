/*
 * Creates close-on-exec pipes and moves bytes over plain descriptors under a steady-clock
 * deadline. Reading waits with poll first and then reads once; writing tries first and waits only
 * when there is no room, looping until every byte is gone. Both go back to the wait after EINTR or
 * EAGAIN, so only data, an end, an error or the deadline ends them. Writing holds a guard over the
 * thread's signal mask, which turns SIGPIPE into a plain EPIPE result without touching the
 * process-wide handler.
 */
#include "platform/Pipe.h"

#include "platform/Posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace meterly {
namespace {

using posix::waitFor;

// Blocks SIGPIPE on this thread for one write and swallows the one it raises.
class SigpipeGuard {
public:
    // Notes whether a SIGPIPE was already pending before blocking it: that one belongs to somebody
    // else and must still be delivered later.
    SigpipeGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigpipeGuard()
    {
        // Runs before the old mask returns, because unblocking with our own SIGPIPE still pending
        // would deliver it. The zero timeout makes sigtimedwait return at once even if nothing is
        // pending.
        if (m_raised && !m_wasPending) {
            const struct timespec zero {
                0, 0
            };
            posix::retryOnInterrupt([&] { return sigtimedwait(&m_pipe, nullptr, &zero); });
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    void raised() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_raised = false;
};

} // namespace

std::optional<Pipe> Pipe::create()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    Pipe pipe;
    pipe.readEnd.reset(fds[0]);
    pipe.writeEnd.reset(fds[1]);
    return pipe;
}

bool Pipe::setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

Pipe::ReadResult Pipe::readSome(int fd, Deadline deadline, std::string& buffer, std::size_t most)
{
    for (;;) {
        // A deadline already past still polls once with a zero timeout, so bytes that are waiting
        // are returned rather than reported as timed out.
        if (!waitFor(fd, POLLIN, deadline))
            return ReadResult::timedOut;
        const std::size_t used = buffer.size();
        // Reads straight into the string's tail and then cuts it to what arrived: with 100 bytes
        // held and 20 read, the size goes from 100 to 65636 to 120. A failed or empty read
        // restores the old size.
        buffer.resize(used + most);
        const ssize_t got = ::read(fd, buffer.data() + used, most);
        buffer.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got > 0)
            return ReadResult::data;
        if (got == 0)
            return ReadResult::endOfInput;
        if (errno == EINTR || errno == EAGAIN)
            continue;
        // A terminal whose other side is gone reports EIO rather than end of input.
        return errno == EIO ? ReadResult::endOfInput : ReadResult::error;
    }
}

std::error_code Pipe::writeAll(int fd, std::string_view bytes, Deadline deadline)
{
    SigpipeGuard guard;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // The deadline is looked at only here, when a non-blocking descriptor has no room.
        if (written < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT, deadline))
                return std::make_error_code(std::errc::timed_out);
            continue;
        }
        // A write of zero bytes sets no errno, so it is reported as EIO rather than looping for
        // ever.
        const int error = written < 0 ? errno : EIO;
        if (error == EPIPE)
            guard.raised();
        return {error, std::generic_category()};
    }
    return {};
}

} // namespace meterly
