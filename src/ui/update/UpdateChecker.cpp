#include "ui/update/UpdateChecker.h"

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

void UpdateChecker::fetchFeed(const QString& url, Done done)
{
    trustCertificateFileFromEnvironment();
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(kTimeoutMilliseconds);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = m_network.get(request);
    // Why the transfer was stopped, when we stopped it.
    auto reason = std::make_shared<QString>();

    connect(reply, &QNetworkReply::redirected, reply, [reply, reason](const QUrl& target) {
        if (target.scheme() == QLatin1String("https")) {
            emit reply->redirectAllowed();
            return;
        }
        *reason = QStringLiteral("The update feed redirected to an address that is not HTTPS.");
        reply->abort();
    });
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

} // namespace meterly
