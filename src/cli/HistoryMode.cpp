#include "cli/HistoryMode.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <ctime>

namespace meterly {
namespace {

std::string isoTime(Instant instant)
{
    return utcText(instant, "%Y-%m-%dT%H:%M:%SZ");
}

// The shortest text that reads back as the same number: 42.5, 0.1, 7.
std::string numberText(double value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string providerName(Provider provider)
{
    std::string name(rawValue(provider));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

std::optional<Seconds> parseSpan(const std::string& text)
{
    if (text.size() < 2)
        return std::nullopt;
    long long count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 1, count);
    if (error != std::errc() || end != text.data() + text.size() - 1 || count < 0 || count > 100'000'000)
        return std::nullopt;
    switch (text.back()) {
    case 'm': return Seconds(static_cast<double>(count) * 60);
    case 'h': return Seconds(static_cast<double>(count) * 3600);
    case 'd': return Seconds(static_cast<double>(count) * 86400);
    }
    return std::nullopt;
}

std::string historyCsv(const std::vector<HistoryRow>& rows)
{
    std::string out = "observed_at,provider,window,used_percent,resets_at,source\n";
    for (const HistoryRow& row : rows) {
        out += isoTime(row.observedAt) + "," + providerName(row.provider) + ","
            + std::string(historyWindowName(row.window)) + "," + numberText(row.usedPercent) + ","
            + (row.resetsAt ? isoTime(*row.resetsAt) : std::string()) + "," + std::string(historySourceName(row.source))
            + "\n";
    }
    return out;
}

std::string historyJson(const std::vector<HistoryRow>& rows)
{
    // A whole percentage is written as the integer it was read as (42, not 42.0).
    const auto percent = [](double value) {
        return std::floor(value) == value && std::abs(value) < 1e15
            ? nlohmann::ordered_json(static_cast<std::int64_t>(value))
            : nlohmann::ordered_json(value);
    };
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const HistoryRow& row : rows) {
        array.push_back({{"observed_at", isoTime(row.observedAt)}, {"provider", providerName(row.provider)},
            {"window", historyWindowName(row.window)}, {"used_percent", percent(row.usedPercent)},
            {"resets_at", row.resetsAt ? nlohmann::ordered_json(isoTime(*row.resetsAt)) : nullptr},
            {"source", historySourceName(row.source)}});
    }
    return array.dump() + "\n";
}

int runHistory(const std::optional<std::string>& since, const std::optional<std::string>& provider,
    const std::optional<std::string>& format, Output& out, Output& err, const HostPaths& paths, Instant now)
{
    const bool json = format && *format == "json";
    if (format && !json && *format != "csv") {
        err << "meterly: --format takes csv or json\n";
        return 1;
    }
    std::optional<Seconds> span;
    if (since && !(span = parseSpan(*since))) {
        err << "meterly: --since takes a whole number of minutes, hours or days, such as 30m, 12h or 7d\n";
        return 1;
    }
    std::optional<Provider> only;
    if (provider) {
        if (*provider == "chatgpt")
            only = Provider::chatGPT;
        else if (*provider == "claude")
            only = Provider::claude;
        else {
            err << "meterly: --provider takes chatgpt or claude\n";
            return 1;
        }
    }
    std::string error;
    const UsageHistory history = UsageHistory::openForReading(UsageHistory::location(paths), error);
    if (!error.empty()) {
        err << error << "\n";
        return 1;
    }
    const std::vector<HistoryRow> rows = history.rows(span ? std::optional<Instant>(now - *span) : std::nullopt, only);
    out << (json ? historyJson(rows) : historyCsv(rows));
    return 0;
}

} // namespace meterly
