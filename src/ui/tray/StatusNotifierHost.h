#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

class QDBusServiceWatcher;

namespace meterly {

// Whether a StatusNotifierItem host (a bar's tray) is on the session bus, as
// the watcher's IsStatusNotifierHostRegistered says. Every question is asked
// without blocking: the answer comes as a signal.
class StatusNotifierHost : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierHost(QObject* parent = nullptr);
    ~StatusNotifierHost() override;

    // Until a host is there: asks each time a watcher registers, and every
    // 250 ms after that (a bar registers its host a moment after its watcher).
    // `appeared` once one is there.
    void waitForHost();
    // While an item is on a host: `vanished` when the host leaves (its
    // watcher goes, or says the host is no longer registered).
    void watchForLoss();

public slots:
    // Asks once; `answered` follows (false also when no watcher answers within a second).
    void ask();

signals:
    void answered(bool present);
    void appeared();
    void vanished();
    // Once a host is there: the program that runs the watcher (its name and
    // arguments, as /proc has them), which tells what the bar looks like.
    void hostProgram(const QStringList& commandLine);

private:
    void answer(bool present);
    void askProgram();

    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    QTimer m_poll;
    bool m_asking = false;
    bool m_programAsked = false;
    std::unique_ptr<QDBusServiceWatcher> m_lossWatcher;
    bool m_lost = false;
};

} // namespace meterly
