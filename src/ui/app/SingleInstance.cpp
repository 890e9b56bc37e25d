#include "ui/app/SingleInstance.h"

#include "platform/LocalSocket.h"
#include "platform/Pipe.h"
#include "platform/Posix.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/stat.h>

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

// Whether `path` is a folder of this user's that nobody else may enter, not a link.
bool privateFolder(const std::string& path, std::string& why)
{
    const std::optional<struct stat> found = posix::linkStatus(path);
    if (!found) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    const struct stat& status = *found;
    if (!S_ISDIR(status.st_mode)) {
        why = path + " is not a folder";
        return false;
    }
    if (status.st_uid != posix::currentUser()) {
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
Entry entryAt(const std::string& path)
{
    const std::optional<struct stat> status = posix::linkStatus(path);
    if (!status)
        return errno == ENOENT ? Entry::none : Entry::other;
    return S_ISSOCK(status->st_mode) && status->st_uid == posix::currentUser() ? Entry::ownSocket : Entry::other;
}

// Runs as this user: its credentials, as the kernel recorded them.
bool peerIsThisUser(int fd)
{
    return local_socket::peerUser(fd) == posix::currentUser();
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
    const std::string own = base + "/meterly-" + std::to_string(posix::currentUser());
    if (const std::error_code made = posix::makeFolder(own, 0700); made && made != std::errc::file_exists) {
        why = own + ": " + made.message();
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
    const FileDescriptor lock = posix::open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    const std::optional<struct stat> status = lock.valid() ? posix::status(lock.get()) : std::nullopt;
    if (!status || status->st_uid != posix::currentUser()) {
        note = lockPath + (lock.valid() ? " belongs to another user" : std::string(": ") + std::strerror(errno));
        return Claim::alone;
    }
    // Waits its turn behind another start that is asking or binding. One
    // that hangs there (stopped in a debugger) is not waited for for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!posix::tryLock(lock.get())) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline) {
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
    const std::string name = QFile::encodeName(path).toStdString();
    // Only a socket of this user's is tried: a link, or another user's file,
    // is not followed.
    if (entryAt(name) != Entry::ownSocket)
        return false;
    const auto start = std::chrono::steady_clock::now();
    const FileDescriptor socket = local_socket::connect(name, start + std::chrono::seconds(1));
    // Swapped for another user's socket after the look: that listener gets nothing.
    if (!socket.valid() || !peerIsThisUser(socket.get()))
        return false;
    if (Pipe::writeAll(socket.get(), kShow, start + std::chrono::seconds(1)))
        return false;
    // The running one answers once it has taken the request.
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (answer.size() < std::strlen(kTaken)) {
        if (Pipe::readSome(socket.get(), deadline, answer, 16) != Pipe::ReadResult::data)
            return false;
    }
    return answer.rfind(kTaken, 0) == 0;
}

bool SingleInstance::listen(const QString& path, std::string& note)
{
    close();
    const std::string name = QFile::encodeName(path).toStdString();
    if (!local_socket::fits(name)) {
        note = "the socket's path is too long for a Unix socket";
        return false;
    }
    switch (entryAt(name)) {
    case Entry::none: break;
    case Entry::ownSocket:
        // Left behind by an instance that did not end cleanly (nobody answered).
        if (const std::error_code removed = posix::unlink(name);
            removed && removed != std::errc::no_such_file_or_directory) {
            note = name + ": " + removed.message();
            return false;
        }
        break;
    case Entry::other: note = name + " is not this user's socket; it is left as it is"; return false;
    }
    // Only this user may ask (the folder is private too).
    FileDescriptor listener = local_socket::listen(name, 0600, 8);
    if (!listener.valid()) {
        note = name + ": " + std::strerror(errno);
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
        (void)posix::unlink(QFile::encodeName(m_path).toStdString());
    }
}

void SingleInstance::accept()
{
    for (;;) {
        FileDescriptor fd = local_socket::accept(m_listener.get());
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
    // The notifier said there is something to read: no waiting.
    switch (Pipe::readSome(caller->fd.get(), std::chrono::steady_clock::now(), caller->line, kLongestLine)) {
    case Pipe::ReadResult::data: break;
    case Pipe::ReadResult::timedOut: return;
    case Pipe::ReadResult::endOfInput:
    case Pipe::ReadResult::error: return drop(caller);
    }
    const auto end = caller->line.find('\n');
    if (end == std::string::npos) {
        if (caller->line.size() > kLongestLine)
            drop(caller);
        return;
    }
    const bool asked = caller->line.compare(0, end + 1, kShow) == 0;
    if (asked)
        (void)Pipe::writeAll(
            caller->fd.get(), kTaken, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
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
