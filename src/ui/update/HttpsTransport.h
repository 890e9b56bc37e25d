#pragma once

#include "ui/update/UpdateChecker.h"
#include "ui/update/UpdateTransport.h"

namespace meterly {

// The update module's transport: the feed and the archive over verified
// HTTPS, the Ed25519 check, and the install into this installation.
class HttpsTransport final : public UpdateTransport {
public:
    void fetchFeed(const QString& url, Fetched done) override;
    void install(const UpdateRelease& release, const std::string& publicKey,
        const std::optional<Installation>& installation, Progress progress, Installed done) override;
    void cancel() override;

private:
    UpdateChecker m_checker;
};

} // namespace meterly
