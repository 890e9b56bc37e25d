#include "ui/app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace meterly {
namespace {

constexpr char kShow[] = "show\n";
constexpr char kTaken[] = "ok\n";
// A caller's request is one short line.
constexpr std::size_t kLongestLine = 64;

bool addressOf(const QString& path, sockaddr_un& address)
{
    const QByteArray bytes = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

struct SingleInstance::Caller {
    FileDescriptor fd;
    std::unique_ptr<QSocketNotifier> notifier;
    std::string line;
};

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance()
{
    close();
}

QString SingleInstance::socketPath()
{
    // Qt checks the folder: owned by the user and private, or made so.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("meterly.socket"));
}

bool SingleInstance::askRunningToShow(const QString& path)
{
    sockaddr_un address;
    if (!addressOf(path, address))
        return false;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        return false;
    const auto start = std::chrono::steady_clock::now();
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A listener whose queue is full answers EAGAIN: it is there, but busy.
        if (errno != EAGAIN && errno != EINPROGRESS)
            return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (!waitFor(socket.get(), POLLOUT, start + std::chrono::seconds(1))
            || ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
    }
    if (::send(socket.get(), kShow, sizeof kShow - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kShow - 1))
        return false;
    // The running one answers once it has taken the request.
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (answer.size() < sizeof kTaken - 1) {
        if (!waitFor(socket.get(), POLLIN, deadline))
            return false;
        char buffer[16];
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer.rfind(kTaken, 0) == 0;
}

bool SingleInstance::listen(const QString& path, std::function<void()> show)
{
    close();
    m_show = std::move(show);
    sockaddr_un address;
    if (!addressOf(path, address))
        return false;
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid())
        return false;
    const auto bindTo
        = [&] { return ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
    if (!bindTo()) {
        // Left behind by an instance that did not end cleanly (nobody answered).
        if (errno != EADDRINUSE || ::unlink(address.sun_path) != 0 || !bindTo())
            return false;
    }
    // Only this user may ask (the folder is private too).
    if (::chmod(address.sun_path, 0600) != 0 || ::listen(listener.get(), 8) != 0) {
        ::unlink(address.sun_path);
        return false;
    }
    m_listener = std::move(listener);
    m_path = path;
    m_notifier = new QSocketNotifier(m_listener.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { accept(); });
    return true;
}

void SingleInstance::close()
{
    m_callers.clear();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_listener.valid()) {
        m_listener.reset();
        ::unlink(QFile::encodeName(m_path).constData());
    }
}

void SingleInstance::accept()
{
    for (;;) {
        FileDescriptor fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid())
            return;
        // Another user's process never gets an answer.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
            continue;
        auto caller = std::make_unique<Caller>();
        caller->fd = std::move(fd);
        caller->notifier = std::make_unique<QSocketNotifier>(caller->fd.get(), QSocketNotifier::Read);
        Caller* raw = caller.get();
        connect(caller->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { read(raw); });
        m_callers.push_back(std::move(caller));
    }
}

void SingleInstance::read(Caller* caller)
{
    char buffer[kLongestLine];
    const ssize_t got = ::recv(caller->fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0)
        return drop(caller);
    caller->line.append(buffer, static_cast<std::size_t>(got));
    const auto end = caller->line.find('\n');
    if (end == std::string::npos) {
        if (caller->line.size() > kLongestLine)
            drop(caller);
        return;
    }
    const bool asked = caller->line.compare(0, end + 1, kShow) == 0;
    if (asked)
        ::send(caller->fd.get(), kTaken, sizeof kTaken - 1, MSG_NOSIGNAL);
    drop(caller);
    if (asked && m_show)
        m_show();
}

void SingleInstance::drop(Caller* caller)
{
    // Deleted after the notifier's signal has returned.
    caller->notifier->setEnabled(false);
    const auto found = std::find_if(
        m_callers.begin(), m_callers.end(), [caller](const auto& owned) { return owned.get() == caller; });
    if (found == m_callers.end())
        return;
    std::unique_ptr<Caller> owned = std::move(*found);
    m_callers.erase(found);
    QSocketNotifier* notifier = owned->notifier.release();
    notifier->deleteLater();
    // The descriptor closes with `owned`, after the notifier stopped watching it.
}

} // namespace meterly
