// The update module's entry points: the transport the tray's update service
// loads at its first check, and the command-line update modes, which need
// nothing of the GUI module.
#include "core/modules/UpdateModuleEntries.h"
#include "core/update/Installation.h"
#include "core/update/UpdateConfiguration.h"
#include "platform/HostPaths.h"
#include "ui/update/HttpsTransport.h"
#include "ui/update/ReleaseInstaller.h"

#include <QCoreApplication>
#include <QSslSocket>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>

namespace {

constexpr const char* kNoTls = "HTTPS is not available on this system (no TLS library for Qt).";

} // namespace

extern "C" __attribute__((visibility("default"))) meterly::UpdateTransport* meterly_make_update_transport_v1(
    char* reason, int reasonSize)
{
    // The feed is only ever read over verified TLS: without a TLS backend
    // there is nothing to start.
    if (!QSslSocket::supportsSsl()) {
        std::snprintf(reason, static_cast<std::size_t>(reasonSize), "%s", kNoTls);
        return nullptr;
    }
    return new meterly::HttpsTransport;
}

namespace {

struct Quiet {
    Quiet()
    {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    }
};

// The application a command-line update mode runs in; Qt's own notes are not
// printed.
struct ModeApplication {
    Quiet quiet;
    int argc = 1;
    char name[8] = "meterly";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
};

// The configuration in Info.json, or why updates are unavailable.
meterly::Result<meterly::UpdateConfiguration, std::string> configurationIn(const char* resourceDirectory)
{
    const auto dictionary = meterly::UpdateConfiguration::readInformationDictionary(
        std::filesystem::path(resourceDirectory) / "Info.json");
    if (!dictionary)
        return meterly::failed(dictionary.error());
    const auto configuration = meterly::UpdateConfiguration::validate(*dictionary);
    if (!configuration)
        return meterly::failed(meterly::UpdateConfiguration::description(configuration.error()));
    if (!QSslSocket::supportsSsl())
        return meterly::failed(std::string(kNoTls));
    return *configuration;
}

// `--check-for-updates` and `--install-update`: one read of the feed, and
// then `act` with a newer release. `act` gives the exit status to `done`.
int runUpdateMode(const char* resourceDirectory, const char* runningVersion,
    const std::function<void(const meterly::UpdateRelease&, const std::string& publicKey, meterly::HttpsTransport&,
        std::function<void(int)>)>& act)
{
    ModeApplication mode;
    const auto configuration = configurationIn(resourceDirectory);
    if (!configuration) {
        std::fprintf(stderr, "meterly: updates unavailable: %s\n", configuration.error().c_str());
        return 1;
    }
    int status = 1;
    const auto done = [&](int result) {
        status = result;
        mode.application.quit();
    };
    meterly::HttpsTransport transport;
    transport.fetchFeed(
        QString::fromStdString(configuration->feedURL), [&](meterly::Result<meterly::UpdateRelease, QString> result) {
            if (!result) {
                std::fprintf(stderr, "meterly: %s\n", result.error().toUtf8().constData());
                return done(1);
            }
            const auto order = meterly::UpdateFeed::compareVersions(result->version, runningVersion);
            if (!order || *order <= 0) {
                std::printf("Meterly %s is up to date\n", runningVersion);
                return done(0);
            }
            act(*result, configuration->publicKey, transport, done);
        });
    mode.application.exec();
    std::fflush(stdout);
    return status;
}

} // namespace

// `--check-updater-configuration`'s second half: the update service's
// start-up (TLS); 0 when it would start, else the reason in `reason`.
extern "C" __attribute__((visibility("default"))) int meterly_start_updater_v1(
    const char* resourceDirectory, char* reason, int reasonSize)
{
    ModeApplication mode;
    const auto configuration = configurationIn(resourceDirectory);
    if (configuration)
        return 0;
    std::snprintf(reason, static_cast<std::size_t>(reasonSize), "%s", configuration.error().c_str());
    return 1;
}

// `--check-for-updates`: one read of the feed, the answer on standard output
// (status 0) or the reason on standard error (status 1).
extern "C" __attribute__((visibility("default"))) int meterly_check_for_updates_v1(
    const char* resourceDirectory, const char* runningVersion)
{
    return runUpdateMode(resourceDirectory, runningVersion,
        [](const meterly::UpdateRelease& release, const std::string&, meterly::HttpsTransport&,
            std::function<void(int)> done) {
            std::printf("Meterly %s is available: %s\n", release.displayVersion.c_str(), release.url.c_str());
            done(0);
        });
}

// `--install-update`: checks the feed and installs a newer signed release over
// this installation, saying what it did (status 0) or why not (status 1).
extern "C" __attribute__((visibility("default"))) int meterly_install_update_v1(
    const char* resourceDirectory, const char* runningVersion)
{
    const auto installation = meterly::Installation::locate(meterly::HostPaths::executablePath(""));
    // What a killed update left in this installation, unless an update is under way.
    if (installation && installation->writable())
        meterly::ReleaseInstaller(*installation).tidyAtStart();
    return runUpdateMode(resourceDirectory, runningVersion,
        [&installation](const meterly::UpdateRelease& release, const std::string& publicKey,
            meterly::HttpsTransport& transport, std::function<void(int)> done) {
            transport.install(release, publicKey, installation, {},
                [release, done](meterly::Result<std::filesystem::path, QString> installed) {
                    if (!installed) {
                        std::fprintf(stderr, "meterly: %s\n", installed.error().toUtf8().constData());
                        return done(1);
                    }
                    std::printf("Installed Meterly %s: %s\n", release.displayVersion.c_str(), installed->c_str());
                    done(0);
                });
        });
}
