#pragma once

#include "core/update/UpdateFeed.h"
#include "platform/Result.h"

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

private:
    // Which authorities a request trusts. The system's, found on demand, as
    // Qt does by default; when SSL_CERT_FILE names certificates (as
    // OpenSSL-based tools honour it), those too. Qt cannot add authorities
    // and still find the system's on demand, and reading all of the system's
    // takes longer than the rest of a check, so a request first trusts only
    // SSL_CERT_FILE's; should its handshake fail, it is made again trusting
    // both (and so is every later one).
    enum class Trust { system, fileOnly, systemAndFile };
    static Trust firstTrust();
    // The trust to make a failed request again with, if any.
    static std::optional<Trust> widerTrust(Trust tried, const QNetworkReply& reply);
    QNetworkRequest request(const QString& url, Trust trust) const;
    void fetchFeed(const QString& url, Done done, Trust trust);
    void download(const QString& url, const QString& destination, quint64 length, Progress progress, Downloaded done,
        Trust trust);

    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_download;
};

} // namespace meterly
