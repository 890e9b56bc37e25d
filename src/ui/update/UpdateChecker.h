#pragma once

#include "core/model/Result.h"
#include "core/update/UpdateFeed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace meterly {

// Reads the update feed: one HTTPS GET with verification always on, redirects
// followed only to HTTPS, at most 1 MiB, within 30 seconds.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(Result<UpdateRelease, QString>)>;

    explicit UpdateChecker(QObject* parent = nullptr);
    void fetchFeed(const QString& url, Done done);

    // Downloads the archive to `destination`, refusing more than `length`
    // bytes. `done` gets the reason when it failed or was cancelled.
    using Progress = std::function<void(qint64 received, qint64 total)>;
    using Downloaded = std::function<void(std::optional<QString> failure)>;
    void download(const QString& url, const QString& destination, quint64 length, Progress progress, Downloaded done);
    void cancel();

    static constexpr int kTimeoutMilliseconds = 30000;
    // Adds the certificates of the file SSL_CERT_FILE names to the system's
    // authorities, as OpenSSL-based tools honour it. Once per process.
    static void trustCertificateFileFromEnvironment();

private:
    QNetworkRequest request(const QString& url) const;

    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_download;
};

} // namespace meterly
