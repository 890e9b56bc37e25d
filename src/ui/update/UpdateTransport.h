#pragma once

#include "core/update/Installation.h"
#include "core/update/UpdateFeed.h"
#include "platform/Result.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace meterly {

// What the update service needs of the network and of libsodium. It lives in
// a module of its own, lib/meterly/libmeterly-update.so (Qt Network, TLS,
// libsodium), loaded at the first check or install: a tray that never checks
// maps none of it.
class UpdateTransport {
public:
    using Fetched = std::function<void(Result<UpdateRelease, QString>)>;
    using Progress = std::function<void(qint64 received, qint64 total)>;
    using Installed = std::function<void(Result<std::filesystem::path, QString>)>;

    virtual ~UpdateTransport() = default;
    // One HTTPS read of the feed; `done` runs on the main thread.
    virtual void fetchFeed(const QString& url, Fetched done) = 0;
    // Downloads `release` beside `installation`, checks its length and its
    // signature by `publicKey`, installs it and switches to it (the checks and
    // the unpacking on a thread of their own). `done` runs on the main thread
    // with the executable to relaunch, or why not; never after the transport
    // is gone.
    virtual void install(const UpdateRelease& release, const std::string& publicKey,
        const std::optional<Installation>& installation, Progress progress, Installed done)
        = 0;
    // Stops a download under way; its install then fails.
    virtual void cancel() = 0;

    // Loads the module from `moduleFile` (once per process; it stays loaded)
    // and makes a transport on the calling (main) thread, or says why none
    // can be made: the module is missing, or Qt has no TLS here.
    // (Installation::updateModuleOf names the module beside an executable.)
    static Result<std::unique_ptr<UpdateTransport>, QString> load(const std::filesystem::path& moduleFile);
};

} // namespace meterly
