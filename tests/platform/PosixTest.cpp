/*
 * Checks the thin wrappers over system calls and local sockets against the real kernel. Failures
 * are read from errno or from a returned error code, so each errno check directly follows the call
 * it belongs to. The signal test runs two threads: one blocks in a read while the other interrupts
 * it and then sends the byte it waits for.
 */
#include "platform/Posix.h"
#include "platform/LocalSocket.h"
#include "platform/Pipe.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace meterly {
namespace {

using test::TempDir;

// At namespace scope because a signal handler cannot capture anything; atomic because the handler
// runs on the reading thread while the writer polls it.
std::atomic<int> interruptions{0};

TEST(Posix, ACallASignalInterruptedRunsAgain)
{
    // No SA_RESTART: the kernel hands the interruption back to the caller.
    struct sigaction action { };
    action.sa_handler = [](int) { ++interruptions; };
    struct sigaction old { };
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    const std::optional<Pipe> pipe = Pipe::create();
    ASSERT_TRUE(pipe);
    const pthread_t reader = ::pthread_self();
    std::thread writer([&] {
        // One signal could arrive before the read has started, so it is repeated until the handler
        // has run. The byte is written only after that, so a read that blocks in the meantime has
        // nothing to return but the interruption.
        while (interruptions == 0) {
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(::write(pipe->writeEnd.get(), "x", 1), 1);
    });
    char got = 0;
    // Without the retry, an interrupted read would give -1 with EINTR and leave got at 0.
    const ssize_t count = posix::retryOnInterrupt([&] { return ::read(pipe->readEnd.get(), &got, 1); });
    writer.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(got, 'x');
    EXPECT_GE(interruptions, 1);
}

TEST(Posix, OpenedFilesCloseOnExecAndFailuresSayWhy)
{
    TempDir dir;
    const FileDescriptor made = posix::open(dir / "made", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(made.valid());
    EXPECT_TRUE(::fcntl(made.get(), F_GETFD) & FD_CLOEXEC);

    EXPECT_FALSE(posix::open(dir / "missing", O_RDONLY).valid());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(posix::unlink(dir / "missing"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(posix::makeFolder(dir / "made", 0700), std::errc::file_exists);

    // The target is relative to the link's own folder, so it names the file made above.
    ASSERT_EQ(::symlink("made", (dir / "link").c_str()), 0);
    const std::optional<struct stat> link = posix::linkStatus(dir / "link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(S_ISLNK(link->st_mode)) << "the link itself, not its target";
}

TEST(LocalSocket, ListenConnectAcceptAndThePeersUser)
{
    TempDir dir;
    const std::string path = (dir / "socket").string();
    const FileDescriptor listener = local_socket::listen(path, 0600, 4);
    ASSERT_TRUE(listener.valid()) << std::strerror(errno);
    EXPECT_EQ(posix::linkStatus(path)->st_mode & 0777, 0600u);
    EXPECT_FALSE(local_socket::listen(path, 0600, 4).valid()) << "an entry at the path is never replaced";
    EXPECT_EQ(errno, EADDRINUSE);
    // With no caller queued, accept gives an invalid descriptor instead of blocking the test.
    EXPECT_FALSE(local_socket::accept(listener.get()).valid()) << "nobody waits yet";

    const FileDescriptor caller
        = local_socket::connect(path, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    ASSERT_TRUE(caller.valid()) << std::strerror(errno);
    // One thread can play both sides: the kernel completes the connection into the listener's
    // queue, and accept picks it up from there.
    const FileDescriptor taken = local_socket::accept(listener.get());
    ASSERT_TRUE(taken.valid());
    EXPECT_EQ(local_socket::peerUser(caller.get()), ::getuid());
    EXPECT_EQ(local_socket::peerUser(taken.get()), ::getuid());

    // A Unix socket address has room for about a hundred bytes of path, so 200 characters cannot
    // fit and connect reports the length.
    EXPECT_FALSE(local_socket::fits(std::string(200, 'a')));
    EXPECT_FALSE(local_socket::connect(std::string(200, 'a'), std::chrono::steady_clock::now()).valid());
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The deadline is already reached, yet the missing socket is what gets reported, not a
    // timeout.
    EXPECT_FALSE(local_socket::connect((dir / "nobody").string(), std::chrono::steady_clock::now()).valid());
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
} // namespace meterly
