#pragma once

#include "core/Version.h"
#include "core/update/UpdateFeed.h"
#include "platform/Result.h"
#include "ui/update/ReleaseInstaller.h"
#include "ui/update/UpdateTransport.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace meterly {

class UpdateDialog;

// The update service the popover and the diagnostic read: whether a check can
// start now, the version a scheduled check found, and why updates are
// unavailable. Lives on the main thread.
class AppUpdater : public QObject {
    Q_OBJECT
public:
    using FetchDone = std::function<void(Result<UpdateRelease, QString>)>;
    using Fetch = std::function<void(const QString& url, FetchDone done)>;

    // `informationFile` is share/meterly/Info.json; `runningVersion` the
    // version this build reports.
    explicit AppUpdater(QString informationFile,
        QString runningVersion
        = QString::fromUtf8(meterlyVersion().data(), static_cast<qsizetype>(meterlyVersion().size())),
        QObject* parent = nullptr);
    ~AppUpdater() override;

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    const std::optional<QString>& availableVersion() const { return m_availableVersion; }
    const std::optional<QString>& configurationError() const { return m_configurationError; }
    // No feed and no key configured: the popover says nothing of updates
    // (configurationError still says why none can be checked).
    bool managedElsewhere() const { return m_managedElsewhere; }
    const QString& feedURL() const { return m_feedURL; }
    const QString& runningVersion() const { return m_runningVersion; }

    // Set by the application before `start`; closes the popover so that no
    // dialog of ours opens under it.
    std::function<void()> dismissPopover;
    // How the feed is read; the HTTPS reader unless a test puts its own.
    Fetch fetch;

    // Validates the configuration and starts the service; a second call does
    // nothing. Never fails: a failure lands in `configurationError`.
    void start();
    // The tray application's gentle reminder: a check 60 s after this call,
    // then every 24 hours, that never opens a window; a newer release only
    // sets `availableVersion`.
    void startScheduledChecks();
    void runScheduledCheck();
    // A check the user asked for, with its dialog; ignored while none can start.
    void checkForUpdates();

    // Downloads `release`, checks its length and signature, installs it
    // beside this one and switches to it; the result is the executable to
    // relaunch. The unpacking and checks run on a thread of their own.
    using Installed = std::function<void(Result<std::filesystem::path, QString>)>;
    using Progress = std::function<void(qint64 received, qint64 total)>;
    void install(const UpdateRelease& release, Progress progress, Installed done);
    void cancelInstall();
    // The installation this process runs from, and whether this user may change it.
    std::optional<Installation> installation() const;
    bool canInstall() const;
    // The executable this process runs; tests point it into an installation.
    std::filesystem::path executable;
    UpdateDialog* dialog() const;

    static constexpr int kFirstCheckSeconds = 60;
    static constexpr int kCheckIntervalSeconds = 24 * 60 * 60;

signals:
    void changed();
    // An update is installed: quit and start `executable`.
    void relaunchRequested(const QString& executable);

private:
    void setCanCheckForUpdates(bool value);
    void setAvailableVersion(std::optional<QString> version);
    void setConfigurationError(std::optional<QString> error);
    bool newer(const UpdateRelease& release) const;
    // Loads the update module at the first check; false, with the reason in
    // `configurationError`, when it cannot.
    bool loadTransport();
    // Reads the feed once; `then` runs on the main thread if this still exists.
    void readFeed(std::function<void(AppUpdater&, Result<UpdateRelease, QString>)> then);

    QString m_informationFile;
    QString m_runningVersion;
    bool m_started = false;
    bool m_canCheckForUpdates = false;
    bool m_checking = false;
    std::optional<QString> m_availableVersion;
    std::optional<QString> m_configurationError;
    bool m_managedElsewhere = false;
    QString m_feedURL;
    std::string m_publicKey;
    bool m_installing = false;
    std::unique_ptr<UpdateTransport> m_transport;
    QTimer m_schedule;
    QPointer<UpdateDialog> m_dialog;
};

} // namespace meterly
