#include "ui/update/AppUpdater.h"

#include "core/update/UpdateConfiguration.h"

#include <QSslSocket>

#include <nlohmann/json.hpp>

namespace meterly {

AppUpdater::AppUpdater(QString informationFile, QObject* parent)
    : QObject(parent)
    , m_informationFile(std::move(informationFile))
{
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
    setCanCheckForUpdates(true);
}

void AppUpdater::checkForUpdates()
{
    if (!m_canCheckForUpdates)
        return;
    if (dismissPopover)
        dismissPopover();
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
