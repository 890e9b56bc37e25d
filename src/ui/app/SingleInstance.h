#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

namespace meterly {

// One tray application per user session: the first listens on a socket in the
// user's runtime folder; a later start asks it to show its popover and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);

    // The socket's path: in $XDG_RUNTIME_DIR, or in the private folder Qt
    // makes when there is none.
    static QString socketPath();
    // True when a running instance took the request to show its popover.
    static bool askRunningToShow(const QString& path);
    // Starts listening; `show` runs when a later start asks. False when the
    // socket cannot be made (the application then runs alone, unreachable).
    bool listen(const QString& path, std::function<void()> show);
    // Stops listening, so that a new instance can take over.
    void close() { m_server.close(); }

private:
    QLocalServer m_server;
    std::function<void()> m_show;
};

} // namespace meterly
