// The update module's entry point: the HTTPS reader and the signature check
// behind the interface the GUI module knows.
#include "ui/update/ReleaseSignature.h"
#include "ui/update/UpdateChecker.h"
#include "ui/update/UpdateTransport.h"

#include <QSslSocket>

#include <cstdio>

namespace {

class HttpsTransport final : public meterly::UpdateTransport {
public:
    void fetchFeed(const QString& url, Fetched done) override { m_checker.fetchFeed(url, std::move(done)); }
    void download(
        const QString& url, const QString& destination, quint64 length, Progress progress, Downloaded done) override
    {
        m_checker.download(url, destination, length, std::move(progress), std::move(done));
    }
    void cancel() override { m_checker.cancel(); }
    SignatureCheck signatureCheck() const override { return &meterly::ReleaseSignature::check; }

private:
    meterly::UpdateChecker m_checker;
};

} // namespace

extern "C" __attribute__((visibility("default"))) meterly::UpdateTransport* meterly_make_update_transport_v1(
    char* reason, int reasonSize)
{
    // The feed is only ever read over verified TLS: without a TLS backend
    // there is nothing to start.
    if (!QSslSocket::supportsSsl()) {
        std::snprintf(reason, static_cast<std::size_t>(reasonSize), "%s",
            "HTTPS is not available on this system (no TLS library for Qt).");
        return nullptr;
    }
    return new HttpsTransport;
}
