#pragma once

#include "core/model/Source.h"
#include "core/model/UsageState.h"
#include "core/time/Instant.h"
#include "platform/HostPaths.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// The quota windows Claude Code last reported through its status line, as the
// bridge stores them for the application. Bridge processes and the application
// share nothing but this file.
struct ClaudeCache {
    // One window as Claude Code reports it; stored as it came, unchecked.
    struct Window {
        std::optional<double> used_percentage;
        std::optional<double> resets_at; // seconds since 1970
        friend bool operator==(const Window&, const Window&) = default;
    };
    struct Limits {
        std::optional<Window> five_hour;
        std::optional<Window> seven_day;
        friend bool operator==(const Limits&, const Limits&) = default;
    };
    // The status-line input as far as it is read.
    struct Input {
        std::optional<Limits> rate_limits;
        friend bool operator==(const Input&, const Input&) = default;
    };

    enum class StoreFailure {
        inputTooLarge, // the usage error "invalid response"
        invalidInput,
        fileSystem,
    };

    static constexpr std::size_t kInputLimit = 1'048'576;
    static constexpr std::uintmax_t kApplicationReadLimit = 16'384;
    static constexpr double kFreshnessFuture = 60;
    static constexpr double kFreshnessPast = 900;

    Instant observedAt{};
    std::optional<Window> fiveHour;
    std::optional<Window> sevenDay;

    friend bool operator==(const ClaudeCache&, const ClaudeCache&) = default;

    // The default account's cache, or another account's beside it, named
    // by its folder (claude-usage-<key>.json).
    static std::filesystem::path location(const HostPaths& paths, const Account& account = {});
    // The name part that tells one account's files from another's: the
    // folder, links resolved, as 16 hexadecimal digits.
    static std::string accountKey(const std::filesystem::path& folder);
    // The account whose CLAUDE_CONFIG_DIR is `folder` (as Claude Code passes
    // it on to its status line): the default one when unset, empty or the
    // default folder.
    static Account accountOfConfigFolder(const HostPaths& paths, std::string_view folder);

    // Decodes a status-line document and writes the cache atomically (directory
    // 0700, file 0600). Any failure leaves an existing cache as it was.
    static std::optional<StoreFailure> storeStatusLine(
        std::string_view input, const std::filesystem::path& path, Instant now);

    // The record at `path`, or nothing when the file is missing, larger than
    // `maxSize`, unreadable or malformed.
    static std::optional<ClaudeCache> load(const std::filesystem::path& path, std::optional<std::uintmax_t> maxSize);

    UsageState usageState(Instant now) const;

    static std::optional<Input> decodeInput(std::string_view text);
    static std::optional<ClaudeCache> decode(std::string_view text);
    // Compact JSON; `observedAt` in seconds since 2001-01-01 UTC.
    std::string encode() const;
};

} // namespace meterly
