#pragma once

#include "core/model/Result.h"
#include "core/update/UpdateFeed.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>

namespace meterly {

// Reads the update feed: one HTTPS GET with verification always on, redirects
// followed only to HTTPS, at most 1 MiB, within 30 seconds.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(Result<UpdateRelease, QString>)>;

    explicit UpdateChecker(QObject* parent = nullptr);
    void fetchFeed(const QString& url, Done done);

    static constexpr int kTimeoutMilliseconds = 30000;
    // Adds the certificates of the file SSL_CERT_FILE names to the system's
    // authorities, as OpenSSL-based tools honour it. Once per process.
    static void trustCertificateFileFromEnvironment();

private:
    QNetworkAccessManager m_network;
};

} // namespace meterly
