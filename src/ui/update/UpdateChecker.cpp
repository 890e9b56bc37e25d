/*
 * Fetches the update feed into memory and the release archive into a file, both asynchronously,
 * with the outcome given to a callback. The public calls pick the first set of trusted authorities
 * and hand over to private overloads, which send the request and, after a failed handshake under
 * the narrow set, call themselves again with the wider one. A handler that stops a transfer writes
 * its message into a shared string before aborting, and the finished handler reads that string
 * before the reply's own error. What a failed handshake teaches is kept for the whole process.
 */
#include "ui/update/UpdateChecker.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <atomic>
#include <memory>

namespace meterly {

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent)
{
}

namespace {

// The system's certificate authorities: its bundle file where the system keeps
// one (a third of the time of reading every file of the certificate folders,
// which hold each authority twice over), else as Qt finds them.
QList<QSslCertificate> systemAuthorities()
{
    for (const char* bundle : {
             "/etc/ssl/certs/ca-certificates.crt", // Debian, Ubuntu, Arch
             "/etc/pki/tls/certs/ca-bundle.crt", // Fedora, RHEL
             "/etc/ssl/ca-bundle.pem", // openSUSE
             "/etc/ssl/cert.pem", // Alpine
         }) {
        // FixedString takes the path literally, not as a pattern. A bundle that does not exist
        // gives an empty list, and the loop goes on to the next path.
        QList<QSslCertificate> found = QSslCertificate::fromPath(
            QString::fromLatin1(bundle), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (!found.isEmpty())
            return found;
    }
    return QSslConfiguration::systemCaCertificates();
}

// The certificates of the file SSL_CERT_FILE names, read once.
const QList<QSslCertificate>& fileAuthorities()
{
    // Filled at the first call, so a later change of the variable has no effect in this process.
    // An unset variable and a file without readable certificates both give an empty list, which
    // firstTrust() treats alike.
    static const QList<QSslCertificate> certificates = [] {
        const QString file = qEnvironmentVariable("SSL_CERT_FILE");
        return file.isEmpty() ? QList<QSslCertificate>()
                              : QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    }();
    return certificates;
}

// Set once a handshake trusting SSL_CERT_FILE's authorities alone failed.
std::atomic<bool> fileAloneFailed{false};

// Redirects are followed only to https; `reason` says why one was refused.
void allowOnlySecureRedirects(QNetworkReply* reply, std::shared_ptr<QString> reason, const QString& what)
{
    // Under the policy set in request(), Qt holds each redirect until redirectAllowed() is
    // emitted. The reason has to be written before abort(), which can run the finished handler
    // before it returns.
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

UpdateChecker::Trust UpdateChecker::firstTrust()
{
    if (fileAuthorities().isEmpty())
        return Trust::system;
    return fileAloneFailed ? Trust::systemAndFile : Trust::fileOnly;
}

// Only a failed handshake under fileOnly earns another try. The retry runs with systemAndFile,
// which gives nullopt here, so a request is repeated at most once.
std::optional<UpdateChecker::Trust> UpdateChecker::widerTrust(Trust tried, const QNetworkReply& reply)
{
    if (tried != Trust::fileOnly || reply.error() != QNetworkReply::SslHandshakeFailedError)
        return std::nullopt;
    fileAloneFailed = true;
    return Trust::systemAndFile;
}

QNetworkRequest UpdateChecker::request(const QString& url, Trust trust) const
{
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // No byte for 30 seconds ends the transfer.
    request.setTransferTimeout(kTimeoutMilliseconds);
    // Trust::system leaves the request on Qt's default configuration, because setting a list of
    // authorities would end the search for them on demand.
    if (trust != Trust::system) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        if (trust == Trust::fileOnly) {
            configuration.setCaCertificates(fileAuthorities());
        } else {
            // Built when a request first needs both sets and then kept, so the slow reading of the
            // system's authorities is paid for once per process.
            static const QList<QSslCertificate> every = systemAuthorities() + fileAuthorities();
            configuration.setCaCertificates(every);
        }
        request.setSslConfiguration(configuration);
    }
    return request;
}

void UpdateChecker::fetchFeed(const QString& url, Done done)
{
    fetchFeed(url, std::move(done), firstTrust());
}

void UpdateChecker::fetchFeed(const QString& url, Done done, Trust trust)
{
    QNetworkRequest feed = request(url, trust);
    feed.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = m_network.get(feed);
    // Why the transfer was stopped, when we stopped it.
    auto reason = std::make_shared<QString>();
    allowOnlySecureRedirects(reply, reason, QStringLiteral("The update feed"));
    // `total` is the size the server announces, or -1 when it announces none. Checking it stops a
    // large feed early, while `received` catches one of unannounced size. The limit is cast to
    // signed so that -1 does not compare as a huge number.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, reason](qint64 received, qint64 total) {
        if (received > static_cast<qint64>(UpdateFeed::kMaxBytes)
            || total > static_cast<qint64>(UpdateFeed::kMaxBytes)) {
            *reason = QStringLiteral("The update feed is larger than 1 MiB.");
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, url, trust, reply, reason, done = std::move(done)]() mutable {
        // The reply is still emitting its signal here, so it is deleted later from the event loop
        // and stays usable for the rest of this handler.
        reply->deleteLater();
        // Our own abort() also ends in OperationCanceledError, so the reason is tested first;
        // otherwise a feed that is too large would be reported as a server that did not answer.
        // The wider trust comes next, before a handshake failure could be reported as final.
        if (!reason->isEmpty())
            return done(failed(*reason));
        if (const auto wider = widerTrust(trust, *reply))
            return fetchFeed(url, std::move(done), *wider);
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
    download(url, destination, length, std::move(progress), std::move(done), firstTrust());
}

void UpdateChecker::download(
    const QString& url, const QString& destination, quint64 length, Progress progress, Downloaded done, Trust trust)
{
    // Shared by the handlers below, which outlive this call. If the file cannot be opened, `done`
    // runs before download() returns.
    auto file = std::make_shared<QFile>(destination);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        done(QStringLiteral("Could not write the download to ") + destination + QStringLiteral("."));
        return;
    }
    QNetworkReply* reply = m_network.get(request(url, trust));
    // A second try comes through here too, so cancel() reaches the transfer now running. The
    // QPointer becomes null once the reply is deleted.
    m_download = reply;
    auto reason = std::make_shared<QString>();
    allowOnlySecureRedirects(reply, reason, QStringLiteral("The download"));
    connect(reply, &QNetworkReply::readyRead, reply, [reply, file, reason, length] {
        const QByteArray chunk = reply->readAll();
        // Tested before writing, so the file never grows beyond `length`. With a length of 1000
        // and 900 bytes written, a chunk of 200 makes 1100: the transfer stops and the file stays
        // at 900.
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
    // Progress is measured against the feed's length, not the server's announced size, which may
    // be unknown.
    connect(reply, &QNetworkReply::downloadProgress, reply, [progress, length](qint64 received, qint64) {
        if (progress)
            progress(received, static_cast<qint64>(length));
    });
    connect(reply, &QNetworkReply::finished, this,
        [this, url, destination, length, progress, trust, reply, file, reason, done = std::move(done)]() mutable {
            reply->deleteLater();
            // Closing writes out what is still buffered, so `done` finds the file complete, and a
            // second try can open and empty the same path.
            file->close();
            if (!reason->isEmpty())
                return done(*reason);
            // Made again from the start, the file emptied.
            if (const auto wider = widerTrust(trust, *reply))
                return download(url, destination, length, std::move(progress), std::move(done), *wider);
            if (reply->error() == QNetworkReply::OperationCanceledError)
                return done(QStringLiteral("The download was cancelled or stalled for 30 seconds."));
            if (reply->error() != QNetworkReply::NoError)
                return done(QStringLiteral("Could not download the update: ") + reply->errorString());
            // Success means that the transfer ended without an error. A file shorter than `length`
            // also gets here; ReleaseSignature::check() compares the exact length.
            done(std::nullopt);
        });
}

// Stops a download but not a feed request, and does nothing when no download is left. The finished
// handler then runs and gives `done` the cancelled message.
void UpdateChecker::cancel()
{
    if (m_download)
        m_download->abort();
}

} // namespace meterly
