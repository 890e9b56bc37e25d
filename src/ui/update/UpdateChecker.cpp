#include "ui/update/UpdateChecker.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>

namespace meterly {

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent)
{
}

void UpdateChecker::trustCertificateFileFromEnvironment()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (file.isEmpty())
        return;
    const QList<QSslCertificate> extra
        = QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (extra.isEmpty())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QNetworkRequest UpdateChecker::request(const QString& url) const
{
    trustCertificateFileFromEnvironment();
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // No byte for 30 seconds ends the transfer.
    request.setTransferTimeout(kTimeoutMilliseconds);
    return request;
}

namespace {

// Redirects are followed only to https; `reason` says why one was refused.
void allowOnlySecureRedirects(QNetworkReply* reply, std::shared_ptr<QString> reason, const QString& what)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, reason, what](const QUrl& target) {
        if (target.scheme() == QLatin1String("https")) {
            emit reply->redirectAllowed();
            return;
        }
        *reason = what + QStringLiteral(" redirected to an address that is not HTTPS.");
        reply->abort();
    });
}

} // namespace

void UpdateChecker::fetchFeed(const QString& url, Done done)
{
    QNetworkRequest feed = request(url);
    feed.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = m_network.get(feed);
    // Why the transfer was stopped, when we stopped it.
    auto reason = std::make_shared<QString>();
    allowOnlySecureRedirects(reply, reason, QStringLiteral("The update feed"));
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, reason](qint64 received, qint64 total) {
        if (received > static_cast<qint64>(UpdateFeed::kMaxBytes)
            || total > static_cast<qint64>(UpdateFeed::kMaxBytes)) {
            *reason = QStringLiteral("The update feed is larger than 1 MiB.");
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, reason, done = std::move(done)] {
        reply->deleteLater();
        if (!reason->isEmpty())
            return done(failed(*reason));
        if (reply->error() == QNetworkReply::OperationCanceledError)
            return done(failed(QStringLiteral("The update server did not answer within 30 seconds.")));
        if (reply->error() != QNetworkReply::NoError)
            return done(failed(QStringLiteral("Could not read the update feed: ") + reply->errorString()));
        const QByteArray bytes = reply->readAll();
        auto release = UpdateFeed::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!release)
            return done(failed(QString::fromStdString(release.error())));
        done(std::move(release.value()));
    });
}

void UpdateChecker::download(
    const QString& url, const QString& destination, quint64 length, Progress progress, Downloaded done)
{
    auto file = std::make_shared<QFile>(destination);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        done(QStringLiteral("Could not write the download to ") + destination + QStringLiteral("."));
        return;
    }
    QNetworkReply* reply = m_network.get(request(url));
    m_download = reply;
    auto reason = std::make_shared<QString>();
    allowOnlySecureRedirects(reply, reason, QStringLiteral("The download"));
    connect(reply, &QNetworkReply::readyRead, reply, [reply, file, reason, length] {
        const QByteArray chunk = reply->readAll();
        if (static_cast<quint64>(file->size()) + static_cast<quint64>(chunk.size()) > length) {
            *reason = QStringLiteral("The download is larger than the feed says.");
            reply->abort();
            return;
        }
        if (file->write(chunk) != chunk.size()) {
            *reason = QStringLiteral("Could not write the download.");
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [progress, length](qint64 received, qint64) {
        if (progress)
            progress(received, static_cast<qint64>(length));
    });
    connect(reply, &QNetworkReply::finished, this, [reply, file, reason, done = std::move(done)] {
        reply->deleteLater();
        file->close();
        if (!reason->isEmpty())
            return done(*reason);
        if (reply->error() == QNetworkReply::OperationCanceledError)
            return done(QStringLiteral("The download was cancelled or stalled for 30 seconds."));
        if (reply->error() != QNetworkReply::NoError)
            return done(QStringLiteral("Could not download the update: ") + reply->errorString());
        done(std::nullopt);
    });
}

void UpdateChecker::cancel()
{
    if (m_download)
        m_download->abort();
}

} // namespace meterly
