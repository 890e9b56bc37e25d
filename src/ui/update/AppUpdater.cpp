#include "ui/update/AppUpdater.h"

#include "core/update/UpdateConfiguration.h"
#include "ui/update/UpdateChecker.h"
#include "ui/update/UpdateDialog.h"

#include <QSslSocket>

#include <nlohmann/json.hpp>

namespace meterly {

AppUpdater::AppUpdater(QString informationFile, QString runningVersion, QObject* parent)
    : QObject(parent)
    , m_informationFile(std::move(informationFile))
    , m_runningVersion(std::move(runningVersion))
{
    m_schedule.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        m_schedule.start(kCheckIntervalSeconds * 1000);
        runScheduledCheck();
    });
}

AppUpdater::~AppUpdater()
{
    delete m_dialog.data();
}

UpdateDialog* AppUpdater::dialog() const
{
    return m_dialog.data();
}

void AppUpdater::start()
{
    if (m_started)
        return;
    m_started = true;
    const auto configuration = UpdateConfiguration::validate(
        UpdateConfiguration::readInformationDictionary(m_informationFile.toStdString()));
    if (!configuration) {
        setConfigurationError(QString::fromStdString(UpdateConfiguration::description(configuration.error())));
        return;
    }
    m_feedURL = QString::fromStdString(configuration->feedURL);
    // The feed is only ever read over verified TLS: without a TLS backend
    // there is nothing to start.
    if (!QSslSocket::supportsSsl()) {
        setConfigurationError(QStringLiteral("HTTPS is not available on this system (no TLS library for Qt)."));
        return;
    }
    if (!fetch) {
        m_checker = std::make_unique<UpdateChecker>();
        fetch = [checker = m_checker.get()](
                    const QString& url, FetchDone done) { checker->fetchFeed(url, std::move(done)); };
    }
    setCanCheckForUpdates(true);
}

void AppUpdater::startScheduledChecks()
{
    if (m_canCheckForUpdates && !m_schedule.isActive())
        m_schedule.start(kFirstCheckSeconds * 1000);
}

bool AppUpdater::newer(const UpdateRelease& release) const
{
    const auto order = UpdateFeed::compareVersions(release.version, m_runningVersion.toStdString());
    return order && *order > 0;
}

void AppUpdater::runScheduledCheck()
{
    if (!m_canCheckForUpdates)
        return;
    m_checking = true;
    setCanCheckForUpdates(false);
    QPointer<AppUpdater> self(this);
    fetch(m_feedURL, [self](Result<UpdateRelease, QString> result) {
        if (!self)
            return;
        self->m_checking = false;
        self->setCanCheckForUpdates(true);
        // Only a reminder: failures wait for the next check, nothing opens.
        if (result && self->newer(*result))
            self->setAvailableVersion(QString::fromStdString(result->displayVersion));
    });
}

void AppUpdater::checkForUpdates()
{
    if (!m_canCheckForUpdates)
        return;
    if (dismissPopover)
        dismissPopover();
    if (!m_dialog) {
        m_dialog = new UpdateDialog;
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The user has seen the dialog: the reminder has done its job.
        connect(m_dialog, &QDialog::finished, this, [this] {
            if (!m_checking)
                setAvailableVersion(std::nullopt);
        });
    }
    m_dialog->showChecking();
    m_checking = true;
    setCanCheckForUpdates(false);
    QPointer<AppUpdater> self(this);
    fetch(m_feedURL, [self](Result<UpdateRelease, QString> result) {
        if (!self)
            return;
        self->m_checking = false;
        self->setCanCheckForUpdates(true);
        UpdateDialog* dialog = self->m_dialog;
        if (!dialog || !dialog->isVisible())
            return; // cancelled
        if (!result)
            dialog->showFailure(result.error());
        else if (self->newer(*result))
            dialog->showFound(*result, self->m_runningVersion);
        else
            dialog->showUpToDate(self->m_runningVersion);
    });
}

void AppUpdater::setCanCheckForUpdates(bool value)
{
    if (value != m_canCheckForUpdates) {
        m_canCheckForUpdates = value;
        emit changed();
    }
}

void AppUpdater::setAvailableVersion(std::optional<QString> version)
{
    if (version != m_availableVersion) {
        m_availableVersion = std::move(version);
        emit changed();
    }
}

void AppUpdater::setConfigurationError(std::optional<QString> error)
{
    if (error != m_configurationError) {
        m_configurationError = std::move(error);
        emit changed();
    }
}

} // namespace meterly
