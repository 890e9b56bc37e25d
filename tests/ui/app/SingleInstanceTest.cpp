// The single-instance socket: a later start's request reaches the running
// one, a socket left by a killed instance is taken over, and anything but the
// request gets no answer and shows nothing.
#include "ui/app/SingleInstance.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "Subprocess.h"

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
    running.onShow([&] { ++shown; });
    std::string note;
    ASSERT_TRUE(running.listen(path, note)) << "the stale socket is taken over: " << note;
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
    running.onShow([&] { ++shown; });
    std::string note;
    ASSERT_TRUE(running.listen(path, note)) << note;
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

namespace {

// Runs `body` in a child process as the unprivileged user 65534; its exit status.
template <typename Body> int asOtherUser(Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A listener that answers "ok" to anything, as a hostile neighbour would, and
// reports on `report` whether any byte reached it. Its socket is bound at
// `path` by `bindAs` (its file that user's), and listens as `listenAs`.
struct Impostor {
    pid_t pid = -1;
    int report = -1;
    ~Impostor()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (report >= 0)
            ::close(report);
    }
    // True when something was sent to it within the wait.
    bool heardAnything()
    {
        pollfd watched{report, POLLIN, 0};
        return ::poll(&watched, 1, 300) > 0;
    }
};

void startImpostor(Impostor& impostor, const std::string& path, bool bindAsOther)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    impostor.pid = ::fork();
    if (impostor.pid == 0) {
        ::close(pipeFds[0]);
        ::close(ready[0]);
        if (bindAsOther && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(91);
        ::chmod(path.c_str(), 0777);
        // Bound as this user, listening as another: the listener's credentials
        // are the ones the kernel records.
        if (!bindAsOther && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        if (::listen(fd, 8) != 0 || ::write(ready[1], "r", 1) != 1)
            ::_exit(92);
        for (;;) {
            const int caller = ::accept(fd, nullptr, nullptr);
            if (caller < 0)
                continue;
            ::send(caller, "ok\n", 3, MSG_NOSIGNAL);
            char byte;
            if (::recv(caller, &byte, 1, 0) > 0 && ::write(pipeFds[1], "x", 1) != 1)
                ::_exit(93);
            ::close(caller);
        }
    }
    ::close(pipeFds[1]);
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the impostor listens";
    ::close(ready[0]);
    impostor.report = pipeFds[0];
}

struct Environment {
    std::map<std::string, std::optional<std::string>> saved;
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (!saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~Environment()
    {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
};

} // namespace

// What sits at the socket's path and is not this user's own socket is never
// connected to through a link, never sent the request, and never removed.
TEST(SingleInstance, OnlyThisUsersOwnSocketIsTrusted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another user takes root";
    test::TempDir folder;
    ::chmod(folder.path().c_str(), 0777); // so that the other user can bind in it
    const std::string path = (folder / "meterly.socket").string();
    const std::string elsewhere = (folder / "elsewhere.socket").string();
    struct Case {
        const char* name;
        bool link; // the path is a link to the impostor's socket
        bool bindAsOther;
    };
    const Case cases[] = {
        {"another user's socket at the path", false, true},
        {"a socket of this user's, listened at by another user", false, false},
        {"a link to another user's socket", true, true},
        {"a link to a socket of this user's file", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        std::filesystem::remove(elsewhere);
        Impostor impostor;
        startImpostor(impostor, c.link ? elsewhere : path, c.bindAsOther);
        if (c.link)
            std::filesystem::create_symlink(elsewhere, path);
        EXPECT_FALSE(SingleInstance::askRunningToShow(QString::fromStdString(path)));
        EXPECT_FALSE(impostor.heardAnything()) << "the request reached a listener of another user";
        SingleInstance running;
        std::string note;
        if (c.link || c.bindAsOther) {
            EXPECT_FALSE(running.listen(QString::fromStdString(path), note));
            EXPECT_NE(note.find("not this user's socket"), std::string::npos) << note;
            EXPECT_TRUE(std::filesystem::is_symlink(path) == c.link && std::filesystem::exists(path))
                << "left as it is";
        }
    }
    // A plain file at the path is left too.
    std::filesystem::remove(path);
    test::writeText(path, "mine");
    SingleInstance running;
    std::string note;
    EXPECT_FALSE(running.listen(QString::fromStdString(path), note));
    EXPECT_EQ(test::readText(path), "mine");
}

// Without a runtime folder of the user's own, never the shared temporary
// folder itself: a folder of this user's, private, not a link.
TEST(SingleInstance, TheRuntimeFolderIsThisUsersOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another user takes root";
    test::TempDir temporary;
    ::chmod(temporary.path().c_str(), 01777);
    Environment environment;
    environment.set("TMPDIR", temporary.path().string());
    const std::string own = (temporary / ("meterly-" + std::to_string(::getuid()))).string();
    std::string why;

    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(SingleInstance::runtimeFolder(why), std::optional<std::string>(own)) << why;
    EXPECT_EQ(test::permissions(own), 0700u);

    test::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_EQ(SingleInstance::runtimeFolder(why), std::optional<std::string>(runtime.path().string()));
    ::chmod(runtime.path().c_str(), 0755);
    EXPECT_EQ(SingleInstance::runtimeFolder(why), std::optional<std::string>(own)) << "a runtime folder open to others";

    // Another user made the name first: neither used nor changed.
    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    std::filesystem::remove_all(own);
    ASSERT_EQ(asOtherUser([&] { return ::mkdir(own.c_str(), 0700) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(SingleInstance::runtimeFolder(why), std::nullopt);
    EXPECT_NE(why.find("another user"), std::string::npos) << why;
    std::filesystem::remove_all(own);
    // A link in its place, to a folder of this user's: not followed.
    test::TempDir target;
    ::chmod(target.path().c_str(), 0700);
    std::filesystem::create_directory_symlink(target.path(), own);
    EXPECT_EQ(SingleInstance::runtimeFolder(why), std::nullopt);
    std::filesystem::remove(own);
}

// Two starts at the same instant: one listens, the other hands over to it.
TEST(SingleInstance, TwoStartsAtOnceGiveOneTray)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::TempDir folder;
        ::chmod(folder.path().c_str(), 0700);
        const auto start = [&] { return test::runProcess({METERLY_CLAIM, folder.path().string(), "5000"}, ""); };
        auto first = std::async(std::launch::async, start);
        auto second = std::async(std::launch::async, start);
        const std::string outcomes = first.get().out + second.get().out;
        EXPECT_TRUE(outcomes == "listening\nshown\nhandedOver\n" || outcomes == "handedOver\nlistening\nshown\n")
            << outcomes;
    }
}
