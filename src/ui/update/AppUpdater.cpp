/*
 * Keeps the update state that other code reads through getters and signals with `changed`, and
 * drives a release from feed to installed program. Nothing can be checked until `start` has
 * accepted the configuration. Scheduled and requested checks share `readFeed`, which closes the
 * `m_canCheckForUpdates` gate while it runs; `install` closes the same gate, so the two never
 * overlap. A scheduled check ends in the available version at most, while a requested one ends in
 * the dialog, whose install button leads to `install` and then `relaunchRequested`. Answers can
 * arrive after the updater or the dialog is gone, so the callbacks hold both through QPointer.
 */
#include "ui/update/AppUpdater.h"

#include "core/update/UpdateConfiguration.h"
#include "platform/HostPaths.h"
#include "ui/update/UpdateDialog.h"

#include <nlohmann/json.hpp>

namespace meterly {

AppUpdater::AppUpdater(QString informationFile, QString runningVersion, QObject* parent)
    : QObject(parent)
    , m_informationFile(std::move(informationFile))
    , m_runningVersion(std::move(runningVersion))
{
    executable = HostPaths::executablePath("");
    m_schedule.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        // The timer repeats, so without this restart the first interval of 60 s would go on for
        // good. The new one is 24 * 60 * 60 * 1000 = 86,400,000 ms, which fits an int.
        m_schedule.start(kCheckIntervalSeconds * 1000);
        runScheduledCheck();
    });
}

AppUpdater::~AppUpdater()
{
    // The dialog has no parent to delete it. If it was closed before, the QPointer is null and
    // this does nothing.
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
    // What a killed update left in this installation (a download, a partial
    // unpack, a link about to be renamed), unless an update is under way.
    if (const auto at = installation(); at && at->writable())
        ReleaseInstaller(*at).tidyAtStart();
    // Both early returns below leave `m_canCheckForUpdates` false, so scheduled and requested
    // checks stay ignored for the life of this object.
    const auto dictionary = UpdateConfiguration::readInformationDictionary(m_informationFile.toStdString());
    if (!dictionary) {
        setConfigurationError(QString::fromStdString(dictionary.error()));
        return;
    }
    const auto configuration = UpdateConfiguration::validate(*dictionary);
    if (!configuration) {
        // Set before the error, because `setConfigurationError` emits `changed` and a listener may
        // read both.
        m_managedElsewhere = UpdateConfiguration::managedElsewhere(*dictionary);
        setConfigurationError(QString::fromStdString(UpdateConfiguration::description(configuration.error())));
        return;
    }
    m_feedURL = QString::fromStdString(configuration->feedURL);
    m_publicKey = configuration->publicKey;
    if (!fetch) {
        // The HTTPS reader loads at the first check: until then the tray maps
        // no network or crypto library.
        fetch = [this](const QString& url, FetchDone done) {
            // The failure is answered at once, inside the call to `fetch`. `loadTransport` has
            // just stored the reason, so the optional holds a value here.
            if (!loadTransport())
                return done(failed(*m_configurationError));
            m_transport->fetchFeed(url, std::move(done));
        };
    }
    setCanCheckForUpdates(true);
}

bool AppUpdater::loadTransport()
{
    // Loaded once and then kept: later checks and `install` use the same transport.
    if (m_transport)
        return true;
    auto loaded = UpdateTransport::load(Installation::updateModuleOf(HostPaths::executablePath("")));
    if (!loaded) {
        setConfigurationError(loaded.error());
        setCanCheckForUpdates(false);
        return false;
    }
    m_transport = std::move(*loaded);
    return true;
}

void AppUpdater::startScheduledChecks()
{
    // Has no effect before a successful `start`, or when the timer already runs, so a repeated
    // call does not push the next check back.
    if (m_canCheckForUpdates && !m_schedule.isActive())
        m_schedule.start(kFirstCheckSeconds * 1000);
}

bool AppUpdater::newer(const UpdateRelease& release) const
{
    const auto order = UpdateFeed::compareVersions(release.version, m_runningVersion.toStdString());
    // Versions that cannot be compared give no order and count as not newer, so such a release is
    // never offered.
    return order && *order > 0;
}

void AppUpdater::readFeed(std::function<void(AppUpdater&, Result<UpdateRelease, QString>)> then)
{
    // No second check, and no install, while this one runs.
    m_checking = true;
    setCanCheckForUpdates(false);
    QPointer<AppUpdater> self(this);
    fetch(m_feedURL, [self, then = std::move(then)](Result<UpdateRelease, QString> result) {
        if (!self)
            return;
        // The state is restored before `then` runs, so that `then` finds a finished check and may
        // start the next step.
        self->m_checking = false;
        // Not when the reader could not load: no check can succeed then.
        self->setCanCheckForUpdates(!self->m_configurationError);
        then(*self, std::move(result));
    });
}

void AppUpdater::runScheduledCheck()
{
    if (!m_canCheckForUpdates)
        return;
    readFeed([](AppUpdater& updater, Result<UpdateRelease, QString> result) {
        // Only a reminder: failures wait for the next check, nothing opens.
        if (result && updater.newer(*result))
            updater.setAvailableVersion(QString::fromStdString(result->displayVersion));
    });
}

void AppUpdater::checkForUpdates()
{
    if (!m_canCheckForUpdates)
        return;
    if (dismissPopover)
        dismissPopover();
    // A dialog still open from an earlier check is used again. A closed one has deleted itself,
    // which makes `m_dialog` null.
    if (!m_dialog) {
        m_dialog = new UpdateDialog;
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The user has seen the dialog: the reminder has done its job.
        connect(m_dialog, &QDialog::finished, this, [this] {
            if (m_installing)
                cancelInstall();
            // Closed during a check, the dialog has not shown its answer yet, so a version found
            // earlier stays announced.
            if (!m_checking)
                setAvailableVersion(std::nullopt);
        });
    }
    // Comes before `readFeed`, which can answer before it returns when the transport does not
    // load; the answer is dropped unless the dialog is visible.
    m_dialog->showChecking();
    readFeed([](AppUpdater& updater, Result<UpdateRelease, QString> result) {
        QPointer<AppUpdater> self(&updater);
        // The user may close the dialog at any moment (it is deleted then).
        QPointer<UpdateDialog> dialog = self->m_dialog;
        if (!dialog || !dialog->isVisible())
            return; // cancelled
        // The popover may have been opened again while the check ran: the
        // answer never shows beside it.
        if (self->dismissPopover)
            self->dismissPopover();
        if (!result)
            dialog->showFailure(result.error());
        else if (self->newer(*result)) {
            dialog->showFound(*result, self->m_runningVersion, self->canInstall());
            // A copy for the handler below, which runs at a later press, when `result` no longer
            // exists.
            const UpdateRelease release = *result;
            // One install per press, however many checks this dialog has shown.
            QObject::disconnect(dialog, &UpdateDialog::installRequested, self, nullptr);
            QObject::connect(dialog, &UpdateDialog::installRequested, self, [self, dialog, release] {
                if (!dialog)
                    return;
                dialog->showInstalling();
                self->install(
                    release,
                    [dialog](qint64 received, qint64 total) {
                        if (dialog)
                            dialog->setProgress(received, total);
                    },
                    [self, dialog, release](Result<std::filesystem::path, QString> installed) {
                        // Closed meanwhile: an installed release runs from the next start.
                        if (!self || !dialog)
                            return;
                        if (!installed) {
                            if (dialog->isVisible())
                                dialog->showFailure(installed.error());
                            return;
                        }
                        dialog->showInstalled(QString::fromStdString(release.displayVersion));
                        // Reached only with the dialog still there: closing it during the install
                        // means no relaunch is requested.
                        emit self->relaunchRequested(QString::fromStdString(installed->string()));
                    });
            });
        } else
            dialog->showUpToDate(self->m_runningVersion);
    });
}

void AppUpdater::setCanCheckForUpdates(bool value)
{
    // `changed` is emitted on a real change only, as in the two setters below, so setting the same
    // value again wakes no listener.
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

std::optional<Installation> AppUpdater::installation() const
{
    // Located anew at each call rather than stored, so a changed `executable` or changed
    // permissions count at once.
    return Installation::locate(executable);
}

bool AppUpdater::canInstall() const
{
    const auto at = installation();
    return at && at->writable();
}

void AppUpdater::cancelInstall()
{
    if (m_transport)
        m_transport->cancel();
}

void AppUpdater::install(const UpdateRelease& release, Progress progress, Installed done)
{
    // The transport exists only once the default `fetch` has loaded it; with a `fetch` set from
    // outside it stays null and the install is refused here.
    if (!m_transport) {
        done(failed(QStringLiteral("Updates cannot be installed here.")));
        return;
    }
    // Set before the transport is called, since a refusal can call back before that call returns;
    // set afterwards, the flag would stay true with no install running.
    m_installing = true;
    setCanCheckForUpdates(false);
    QPointer<AppUpdater> self(this);
    m_transport->install(release, m_publicKey, installation(), std::move(progress),
        [self, done = std::move(done)](Result<std::filesystem::path, QString> result) {
            if (self) {
                self->m_installing = false;
                self->setCanCheckForUpdates(!self->m_configurationError);
            }
            // Called even when the updater is gone, so `done` must check for itself what it
            // touches.
            done(std::move(result));
        });
}

} // namespace meterly
