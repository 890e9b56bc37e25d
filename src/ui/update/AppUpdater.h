#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace meterly {

// The update service the popover and the diagnostic read: whether a check can
// start now, the version a scheduled check found, and why updates are
// unavailable. Lives on the main thread.
class AppUpdater : public QObject {
    Q_OBJECT
public:
    // `informationFile` is share/meterly/Info.json.
    explicit AppUpdater(QString informationFile, QObject* parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    const std::optional<QString>& availableVersion() const { return m_availableVersion; }
    const std::optional<QString>& configurationError() const { return m_configurationError; }
    bool started() const { return m_started; }

    // Set by the application before `start`; closes the popover so that no
    // dialog of ours opens under it.
    std::function<void()> dismissPopover;

    // Validates the configuration and starts the service; a second call does
    // nothing. Never fails: a failure lands in `configurationError`.
    void start();
    // A check the user asked for; ignored while none can start.
    void checkForUpdates();

signals:
    void changed();

private:
    void setCanCheckForUpdates(bool value);
    void setAvailableVersion(std::optional<QString> version);
    void setConfigurationError(std::optional<QString> error);

    QString m_informationFile;
    bool m_started = false;
    bool m_canCheckForUpdates = false;
    std::optional<QString> m_availableVersion;
    std::optional<QString> m_configurationError;
    QString m_feedURL;
};

} // namespace meterly
