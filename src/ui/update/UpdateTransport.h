#pragma once

#include "core/model/Result.h"
#include "core/update/UpdateFeed.h"

#include <QString>

#include <cstdint>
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
    using Downloaded = std::function<void(std::optional<QString> failure)>;
    // The reason the file at `archive` is not the release the feed announced,
    // or nullopt when it is. Safe on any thread; stays valid for the process.
    using SignatureCheck = std::optional<std::string> (*)(const std::filesystem::path& archive, std::uint64_t length,
        const std::string& signature, const std::string& publicKey);

    virtual ~UpdateTransport() = default;
    // One HTTPS read of the feed; `done` runs on the main thread.
    virtual void fetchFeed(const QString& url, Fetched done) = 0;
    // Downloads the archive to `destination`, refusing more than `length` bytes.
    virtual void download(
        const QString& url, const QString& destination, quint64 length, Progress progress, Downloaded done)
        = 0;
    virtual void cancel() = 0;
    virtual SignatureCheck signatureCheck() const = 0;

    // Loads the module from `moduleFile` (once per process; it stays loaded)
    // and makes a transport on the calling (main) thread, or says why none
    // can be made: the module is missing, or Qt has no TLS here.
    static Result<std::unique_ptr<UpdateTransport>, QString> load(const std::filesystem::path& moduleFile);
    // lib/meterly/libmeterly-update.so beside this process's bin/.
    static std::filesystem::path moduleFileOf(const std::filesystem::path& executable);
};

} // namespace meterly

// The module's one entry point: a new transport, or null with the reason in
// `reason`.
#define METERLY_UPDATE_TRANSPORT_ENTRY "meterly_make_update_transport_v1"
using MeterlyMakeUpdateTransport = meterly::UpdateTransport* (*)(char* reason, int reasonSize);
