#include "core/claude/ClaudeCache.h"

#include "core/model/FuelWindow.h"
#include "core/model/JsonRules.h"
#include "platform/FileIO.h"

#include <nlohmann/json.hpp>

namespace meterly {
namespace {

using json = nlohmann::json;

std::optional<ClaudeCache::Window> readWindow(const json& parent, std::string_view key)
{
    const json* object = JsonRules::object(parent, key);
    if (!object)
        return std::nullopt;
    return ClaudeCache::Window{JsonRules::number(*object, "used_percentage"), JsonRules::number(*object, "resets_at")};
}

// Leaves out a figure that is absent instead of writing null or 0, so that "not reported" survives
// the round trip through readWindow.
json windowJson(const ClaudeCache::Window& window)
{
    json object = json::object();
    if (window.used_percentage)
        object["used_percentage"] = *window.used_percentage;
    if (window.resets_at)
        object["resets_at"] = *window.resets_at;
    return object;
}

std::optional<FuelWindow> fuelWindow(const std::optional<ClaudeCache::Window>& window, Instant now)
{
    if (!window)
        return std::nullopt;
    return FuelWindow::fromUsage(window->used_percentage, window->resets_at, now);
}

} // namespace

std::filesystem::path ClaudeCache::location(const HostPaths& paths, const Account& account)
{
    if (account.isDefault())
        return paths.supportDirectory() / "claude-usage.json";
    return paths.supportDirectory() / ("claude-usage-" + accountKey(account.folder) + ".json");
}

std::string ClaudeCache::accountKey(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error)
        resolved = folder.lexically_normal();
    // FNV-1a: stable across builds and machines, unlike std::hash.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : resolved.string()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        key[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
    return key;
}

Account ClaudeCache::accountOfConfigFolder(const HostPaths& paths, std::string_view folder)
{
    if (folder.empty())
        return {};
    std::filesystem::path path = std::filesystem::path(std::string(folder)).lexically_normal();
    if (path.has_parent_path() && path.filename().empty())
        path = path.parent_path();
    if (!path.is_absolute() || FileIO::sameFile(path, paths.home / toolOf(Provider::claude).defaultFolder))
        return {};
    return Account{"", path};
}

// A document without "rate_limits" is valid input and gives an Input with no limits; text that
// does not parse, or a value of the wrong type, gives nothing.
std::optional<ClaudeCache::Input> ClaudeCache::decodeInput(std::string_view text)
{
    std::optional<json> document = JsonRules::parse(text);
    if (!document)
        return std::nullopt;
    try {
        JsonRules::requireObject(*document);
        Input input;
        if (const json* limits = JsonRules::object(*document, "rate_limits"))
            input.rate_limits = Limits{readWindow(*limits, "five_hour"), readWindow(*limits, "seven_day")};
        return input;
    } catch (const JsonRules::WrongType&) {
        return std::nullopt;
    }
}

std::optional<ClaudeCache> ClaudeCache::decode(std::string_view text)
{
    std::optional<json> document = JsonRules::parse(text);
    if (!document)
        return std::nullopt;
    try {
        JsonRules::requireObject(*document);
        // The time is the one required member: without it the age of the figures could not be
        // judged. Either window may be missing.
        std::optional<double> observed = JsonRules::number(*document, "observedAt");
        if (!observed)
            return std::nullopt;
        return ClaudeCache{instantFromReferenceSeconds(*observed), readWindow(*document, "fiveHour"),
            readWindow(*document, "sevenDay")};
    } catch (const JsonRules::WrongType&) {
        return std::nullopt;
    }
}

std::string ClaudeCache::encode() const
{
    json object = json::object();
    object["observedAt"] = referenceSeconds(observedAt);
    if (fiveHour)
        object["fiveHour"] = windowJson(*fiveHour);
    if (sevenDay)
        object["sevenDay"] = windowJson(*sevenDay);
    return object.dump();
}

std::optional<ClaudeCache::StoreFailure> ClaudeCache::storeStatusLine(
    std::string_view input, const std::filesystem::path& path, Instant now)
{
    // Checked before parsing, so that an oversized input costs no parse; exactly kInputLimit bytes
    // still pass.
    if (input.size() > kInputLimit)
        return StoreFailure::inputTooLarge;
    std::optional<Input> decoded = decodeInput(input);
    if (!decoded)
        return StoreFailure::invalidInput;

    // Input without limits still yields a record, with a time and no windows. It replaces the
    // previous figures, and usageState then reports that there is no quota.
    ClaudeCache record;
    record.observedAt = now;
    if (decoded->rate_limits) {
        record.fiveHour = decoded->rate_limits->five_hour;
        record.sevenDay = decoded->rate_limits->seven_day;
    }

    // Both FileIO calls return an error code, which is true on failure. The directory has to exist
    // before the file can be written into it.
    if (path.empty() || FileIO::createDirectories(path.parent_path(), 0700))
        return StoreFailure::fileSystem;
    if (FileIO::writeAtomically(path, record.encode(), 0600))
        return StoreFailure::fileSystem;
    return std::nullopt;
}

std::optional<ClaudeCache> ClaudeCache::load(const std::filesystem::path& path, std::optional<std::uintmax_t> maxSize)
{
    const auto bytes = FileIO::readFile(path, maxSize);
    if (!bytes)
        return std::nullopt;
    return decode(*bytes);
}

UsageState ClaudeCache::usageState(Instant now) const
{
    // Positive for a record from the past. A record may be up to 60 seconds ahead of `now`, which
    // tolerates small clock differences, and up to 900 seconds old: ages of -60 and 900 still
    // count as fresh, -61 and 901 do not.
    const double age = (now - observedAt).count();
    // Written this way round so that an age that is not a number is stale too.
    if (!(age >= -kFreshnessFuture && age <= kFreshnessPast))
        return UsageState::unavailable("No recent Claude data · use Claude Code to update");

    UsageSnapshot snapshot{
        fuelWindow(fiveHour, now), fuelWindow(sevenDay, now), observedAt, "Claude Code · status line"};
    if (!snapshot.hasWindows())
        return UsageState::unavailable("Claude has not reported quota");
    return UsageState::live(std::move(snapshot));
}

} // namespace meterly
