#include "ui/app/SingleInstance.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

// Whether `path` is a folder of this user's that nobody else may enter, not a link.
bool privateFolder(const std::string& path, std::string& why)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        why = path + " is not a folder";
        return false;
    }
    if (status.st_uid != ::getuid()) {
        why = path + " belongs to another user";
        return false;
    }
    if ((status.st_mode & 077) != 0) {
        why = path + " is open to other users";
        return false;
    }
    return true;
}

enum class Entry { none, ownSocket, other };

// What occupies `path`, never following a link.
Entry entryAt(const char* path)
{
    struct stat status { };
    if (::lstat(path, &status) != 0)
        return errno == ENOENT ? Entry::none : Entry::other;
    return S_ISSOCK(status.st_mode) && status.st_uid == ::getuid() ? Entry::ownSocket : Entry::other;
}

// Runs as this user: its credentials, as the kernel recorded them.
bool peerIsThisUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
        && peer.uid == ::getuid();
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

std::optional<std::string> SingleInstance::runtimeFolder(std::string& why)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string runtimeWhy;
    if (runtime && *runtime && privateFolder(runtime, runtimeWhy))
        return std::string(runtime);
    // No runtime folder of the user's (or one that cannot be trusted): never
    // the shared temporary folder itself, where another user could listen
    // first, but a folder of this user's own inside it.
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary && *temporary == '/' ? temporary : "/tmp";
    const std::string own = base + "/meterly-" + std::to_string(::getuid());
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        why = own + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!privateFolder(own, why))
        return std::nullopt;
    return own;
}

SingleInstance::Claim SingleInstance::claim(const std::string& folder, std::string& note)
{
    const std::string lockPath = folder + "/meterly.lock";
    const QString socket = QFile::decodeName((folder + "/meterly.socket").c_str());
    const FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat status { };
    if (!lock.valid() || ::fstat(lock.get(), &status) != 0 || status.st_uid != ::getuid()) {
        note = lockPath + (lock.valid() ? " belongs to another user" : std::string(": ") + std::strerror(errno));
        return Claim::alone;
    }
    // Waits its turn behind another start that is asking or binding. One
    // that hangs there (stopped in a debugger) is not waited for for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
            note = lockPath + " stayed locked by another start";
            return Claim::alone;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The lock is let go as `lock` closes, once the socket listens.
    if (askRunningToShow(socket))
        return Claim::handedOver;
    return listen(socket, note) ? Claim::listening : Claim::alone;
}

bool SingleInstance::askRunningToShow(const QString& path)
{
    sockaddr_un address;
    if (!addressOf(path, address))
        return false;
    // Only a socket of this user's is tried: a link, or another user's file,
    // is not followed.
    if (entryAt(address.sun_path) != Entry::ownSocket)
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
    // Swapped for another user's socket after the look: that listener gets nothing.
    if (!peerIsThisUser(socket.get()))
        return false;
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

bool SingleInstance::listen(const QString& path, std::string& note)
{
    close();
    sockaddr_un address;
    if (!addressOf(path, address)) {
        note = "the socket's path is too long for a Unix socket";
        return false;
    }
    switch (entryAt(address.sun_path)) {
    case Entry::none: break;
    case Entry::ownSocket:
        // Left behind by an instance that did not end cleanly (nobody answered).
        if (::unlink(address.sun_path) != 0 && errno != ENOENT) {
            note = std::string(address.sun_path) + ": " + std::strerror(errno);
            return false;
        }
        break;
    case Entry::other:
        note = std::string(address.sun_path) + " is not this user's socket; it is left as it is";
        return false;
    }
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        note = std::string(address.sun_path) + ": " + std::strerror(errno);
        return false;
    }
    // Only this user may ask (the folder is private too).
    if (::chmod(address.sun_path, 0600) != 0 || ::listen(listener.get(), 8) != 0) {
        note = std::string(address.sun_path) + ": " + std::strerror(errno);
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
        if (!peerIsThisUser(fd.get()))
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
