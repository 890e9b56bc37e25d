#include "ui/tray/StatusNotifierHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFile>

namespace meterly {
namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int kAnswerMilliseconds = 1000;

} // namespace

StatusNotifierHost::StatusNotifierHost(QObject* parent)
    : QObject(parent)
{
    m_poll.setInterval(250);
    connect(&m_poll, &QTimer::timeout, this, &StatusNotifierHost::ask);
}

StatusNotifierHost::~StatusNotifierHost() = default;

void StatusNotifierHost::ask()
{
    // One question at a time: the poll may tick while a slow bus answers.
    if (m_asking)
        return;
    m_asking = true;
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kAnswerMilliseconds), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        // An error, a timeout included, counts as no host.
        answer(!reply.isError() && reply.value().variant().toBool());
    });
}

void StatusNotifierHost::answer(bool present)
{
    if (present)
        askProgram();
    emit answered(present);
    if (!present && m_lossWatcher && !m_lost) {
        m_lost = true;
        emit vanished();
    }
    if (present && m_watcher) {
        m_poll.stop();
        m_watcher.reset();
        emit appeared();
    }
}

void StatusNotifierHost::askProgram()
{
    if (m_programAsked)
        return;
    // Set before the reply is known: the lookup is made once per object, even if it fails.
    m_programAsked = true;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixProcessID"));
    call << kWatcher;
    auto* pending
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kAnswerMilliseconds), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError())
            return;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(reply.value()));
        if (!file.open(QIODevice::ReadOnly))
            return;
        QStringList commandLine;
        // Arguments in cmdline each end in a NUL, so "bar\0-c\0" splits into "bar", "-c" and an
        // empty piece, which is dropped. At most 64 KiB is read.
        for (const QByteArray& argument : file.read(1 << 16).split('\0'))
            if (!argument.isEmpty())
                commandLine << QString::fromLocal8Bit(argument);
        if (!commandLine.isEmpty())
            emit hostProgram(commandLine);
    });
}

void StatusNotifierHost::watchForLoss()
{
    if (m_lossWatcher)
        return;
    m_lossWatcher = std::make_unique<QDBusServiceWatcher>(
        kWatcher, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration);
    connect(m_lossWatcher.get(), &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (!m_lost) {
            m_lost = true;
            emit vanished();
        }
    });
    // A watcher that stays (a daemon of its own) says when its host leaves.
    QDBusConnection::sessionBus().connect(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
        QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(ask()));
}

void StatusNotifierHost::waitForHost()
{
    if (m_watcher)
        return;
    // This reports only registrations from now on. No question is asked here, so a host that is
    // already registered is found by calling `ask`.
    m_watcher = std::make_unique<QDBusServiceWatcher>(
        kWatcher, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, &m_poll, qOverload<>(&QTimer::start));
    // A watcher already there says when a host joins it.
    QDBusConnection::sessionBus().connect(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(ask()));
}

} // namespace meterly
