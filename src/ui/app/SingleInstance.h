#pragma once

#include "platform/FileDescriptor.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace meterly {

// One tray application per user session: the first listens on a Unix socket
// in the user's runtime folder; a later start asks it to show its popover and
// leaves. Plain sockets watched by the event loop: Qt's local sockets would
// map Qt Network into every tray for this one line.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's path: in $XDG_RUNTIME_DIR, or in the private folder Qt
    // makes when there is none.
    static QString socketPath();
    // True when a running instance took the request to show its popover.
    static bool askRunningToShow(const QString& path);
    // Starts listening; `show` runs when a later start asks. False when the
    // socket cannot be made (the application then runs alone, unreachable).
    bool listen(const QString& path, std::function<void()> show);
    // Stops listening, so that a new instance can take over.
    void close();

private:
    struct Caller;
    void accept();
    void read(Caller* caller);
    void drop(Caller* caller);

    FileDescriptor m_listener;
    QSocketNotifier* m_notifier = nullptr;
    QString m_path;
    std::vector<std::unique_ptr<Caller>> m_callers;
    std::function<void()> m_show;
};

} // namespace meterly
