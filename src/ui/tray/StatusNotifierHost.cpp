#include "ui/tray/StatusNotifierHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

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
        answer(!reply.isError() && reply.value().variant().toBool());
    });
}

void StatusNotifierHost::answer(bool present)
{
    emit answered(present);
    if (present && m_watcher) {
        m_poll.stop();
        m_watcher.reset();
        emit appeared();
    }
}

void StatusNotifierHost::waitForHost()
{
    if (m_watcher)
        return;
    m_watcher = std::make_unique<QDBusServiceWatcher>(
        kWatcher, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, &m_poll, qOverload<>(&QTimer::start));
}

} // namespace meterly
