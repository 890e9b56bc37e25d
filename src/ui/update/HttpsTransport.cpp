/*
 * Carries out the network and install work behind the updater. Feed reads, downloads and
 * cancelling go straight to the one `UpdateChecker`. An install first passes its refusals in order
 * (no installation, not writable, lock taken, no staging folder), then downloads into staging,
 * then checks and unpacks on a worker thread, and reports back on the checker's thread. The early
 * refusals call `done` before `install` returns, so callers must be ready for that.
 */
#include "ui/update/HttpsTransport.h"

#include "ui/update/ReleaseInstaller.h"
#include "ui/update/ReleaseSignature.h"

#include <QPointer>
#include <QThread>

#include <memory>

namespace meterly {

void HttpsTransport::fetchFeed(const QString& url, Fetched done)
{
    m_checker.fetchFeed(url, std::move(done));
}

void HttpsTransport::cancel()
{
    // Reaches the checker only: once the worker has started, the signature check and the install
    // run to their end.
    m_checker.cancel();
}

void HttpsTransport::install(const UpdateRelease& release, const std::string& publicKey,
    const std::optional<Installation>& installation, Progress progress, Installed done)
{
    if (!installation) {
        done(failed(QStringLiteral("Updates cannot be installed here.")));
        return;
    }
    if (!installation->writable()) {
        done(failed(QStringLiteral("Meterly is installed in %1, which you cannot change: update it through your "
                                   "package manager.")
                        .arg(QString::fromStdString(installation->prefix.string()))));
        return;
    }
    const ReleaseInstaller installer(*installation);
    // Held until the install ends, so that no start tidies its download away.
    auto lock = std::make_shared<ReleaseInstaller::Lock>(installer.lock());
    if (!lock->held()) {
        done(failed(QStringLiteral("Another update of this installation is under way.")));
        return;
    }
    // Must follow the lock, because this first removes leftover staging folders and would
    // otherwise delete the download of another update in progress.
    const auto staging = installer.makeStagingDirectory();
    if (!staging) {
        done(failed(QString::fromStdString(staging.error())));
        return;
    }
    const std::filesystem::path archive = *staging / "release.tar.gz";
    QPointer<UpdateChecker> checker(&m_checker);
    m_checker.download(QString::fromStdString(release.url), QString::fromStdString(archive.string()), release.length,
        std::move(progress),
        [checker, release, publicKey, archive, installer, lock, staging = *staging, done = std::move(done)](
            std::optional<QString> failure) {
            if (failure) {
                // The error code overload does not throw on a failed removal, so the download's
                // own failure still gets reported.
                std::error_code ignored;
                std::filesystem::remove_all(staging, ignored);
                return done(failed(*failure));
            }
            if (!checker)
                return;
            // The signature check, unpacking and trial run take a moment and
            // start child processes: off the main thread.
            auto outcome = std::make_shared<Result<std::filesystem::path, QString>>(failed(QString()));
            QThread* worker = QThread::create([outcome, release, publicKey, archive, installer, staging] {
                // Nothing is unpacked or run until the length and signature have passed; a
                // returned value is the reason for refusal.
                if (auto wrong = ReleaseSignature::check(archive, release.length, release.signature, publicKey)) {
                    *outcome = failed(QString::fromStdString(*wrong));
                } else {
                    auto installed = installer.install(archive, release.version);
                    *outcome = installed
                        ? Result<std::filesystem::path, QString>(*installed)
                        : Result<std::filesystem::path, QString>(failed(QString::fromStdString(installed.error())));
                }
                std::error_code ignored;
                // Removed on success too: the installer unpacks into the releases folder, so
                // staging holds just the archive.
                std::filesystem::remove_all(staging, ignored);
            });
            // With the checker as context, the handler runs on its thread, and not at all once the
            // checker is gone. `outcome` needs no mutex: the worker has finished writing before it
            // is read. Capturing `lock` keeps it held until then.
            QObject::connect(worker, &QThread::finished, checker, [worker, outcome, lock, done] {
                worker->deleteLater();
                done(std::move(*outcome));
            });
            worker->start();
        });
}

} // namespace meterly
