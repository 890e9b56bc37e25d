#pragma once

#include "platform/FileDescriptor.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace meterly {

// One tray application per user session: the first listens on a Unix socket
// in the user's private runtime folder; a later start asks it to show its
// popover and leaves. Plain sockets watched by the event loop: Qt's local
// sockets would map Qt Network into every tray for this one line.
//
// Only this user's own is trusted on either side: a start hands over only to
// a socket this user owns whose listener runs as this user (SO_PEERCRED), and
// never follows, nor removes, a link or another user's file at the path; the
// running one answers only this user's callers. Two starts at the same
// instant are put in turn by a lock beside the socket, so one of them runs.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        listening, // this one runs and listens
        handedOver, // a running one took the request; this one leaves
        alone, // this one runs, unreachable by later starts (the note says why)
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The folder for the socket: $XDG_RUNTIME_DIR when it is this user's own,
    // private folder; else one of this user's own making in the temporary
    // folder (meterly-UID, mode 0700), checked as made. nullopt, with `why`,
    // when neither can be trusted.
    static std::optional<std::string> runtimeFolder(std::string& why);

    // Under the lock in `folder`: hands over to the running instance or
    // listens. `note` says why a claim is alone.
    Claim claim(const std::string& folder, std::string& note);
    // What a later start's request runs.
    void onShow(std::function<void()> show) { m_show = std::move(show); }

    // True when a running instance of this user took the request to show its popover.
    static bool askRunningToShow(const QString& path);
    // Starts listening at `path`, taking over a socket of this user's that
    // nobody answers at. False, with `note`, when the socket cannot be made or
    // the path holds anything else (which is left as it is).
    bool listen(const QString& path, std::string& note);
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
