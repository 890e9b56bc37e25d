// The single-instance socket: a later start's request reaches the running
// one, a socket left by a killed instance is taken over, and anything but the
// request gets no answer and shows nothing.
#include "ui/app/SingleInstance.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

using namespace meterly;

namespace {

// Runs `ask` on a thread while this one serves the listener's events.
template <typename Ask> auto whileServing(Ask ask)
{
    auto result = std::async(std::launch::async, ask);
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return result.get();
}

// A socket file nobody listens on, as a killed instance leaves it.
void leaveStaleSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

} // namespace

TEST(SingleInstance, ALaterStartReachesTheRunningOne)
{
    test::TempDir folder;
    const QString path = QString::fromStdString((folder / "meterly.socket").string());
    EXPECT_FALSE(SingleInstance::askRunningToShow(path)) << "nobody is running yet";

    leaveStaleSocket(path.toStdString());
    EXPECT_FALSE(SingleInstance::askRunningToShow(path)) << "a stale socket answers nothing";
    int shown = 0;
    SingleInstance running;
    ASSERT_TRUE(running.listen(path, [&] { ++shown; })) << "the stale socket is taken over";
    struct stat info { };
    ASSERT_EQ(::stat(path.toStdString().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(whileServing([&] { return SingleInstance::askRunningToShow(path); }));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(whileServing([&] { return SingleInstance::askRunningToShow(path); }));
    EXPECT_EQ(shown, 2);

    running.close();
    EXPECT_FALSE(QFile::exists(path)) << "closing frees the path for the next instance";
    EXPECT_FALSE(SingleInstance::askRunningToShow(path));
}

TEST(SingleInstance, OnlyTheRequestIsAnswered)
{
    test::TempDir folder;
    const QString path = QString::fromStdString((folder / "meterly.socket").string());
    int shown = 0;
    SingleInstance running;
    ASSERT_TRUE(running.listen(path, [&] { ++shown; }));
    for (const std::string& sent : {std::string("hide\n"), std::string(200, 'x'), std::string("sh")}) {
        const std::string answer = whileServing([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.toStdString().c_str(), sizeof address.sun_path - 1);
            std::string got;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
                ::shutdown(fd, SHUT_WR);
                timeval limit{2, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                char buffer[16];
                ssize_t n;
                while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                    got.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
            return got;
        });
        EXPECT_EQ(answer, "") << "sent " << sent.substr(0, 10);
    }
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(whileServing([&] { return SingleInstance::askRunningToShow(path); })) << "and it still listens";
    EXPECT_EQ(shown, 1);
}
