#include "cli/HistoryMode.h"

#include "core/settings/AccountSettings.h"
#include "core/time/IsoTime.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace meterly {
namespace {

// The shortest text that reads back as the same number: 42.5, 0.1, 7; for
// JSON a whole percentage is written as the integer it was read as.
void appendNumber(std::string& out, double value)
{
    // The shortest form of a double takes at most 24 characters, so 32 suffice and the error code
    // of to_chars is not looked at.
    char text[32];
    // Below 1e15 a whole double fits a 64-bit integer exactly, so the cast loses nothing: 42.0 is
    // written as 42, while 42.5 differs from its floor and keeps its fraction.
    const bool whole = std::floor(value) == value && std::abs(value) < 1e15;
    const auto end = whole ? std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(value)).ptr
                           : std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// A CSV field: quoted where it holds a comma, a quote or a line break (an
// account's folder is the user's to name).
void appendCsvField(std::string& out, const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

std::optional<Seconds> parseSpan(const std::string& text)
{
    // One digit and the unit are the least that can be a span.
    if (text.size() < 2)
        return std::nullopt;
    long long count = 0;
    // The last character is kept back as the unit, and the digits must reach exactly up to it:
    // "1.5h" stops at the point and is refused, and so is "+7d", as from_chars takes no plus sign.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 1, count);
    // "0m" passes. The upper bound keeps the seconds exact in a double: 100,000,000 days are
    // 8.64e12 seconds.
    if (error != std::errc() || end != text.data() + text.size() - 1 || count < 0 || count > 100'000'000)
        return std::nullopt;
    switch (text.back()) {
    case 'm': return Seconds(static_cast<double>(count) * 60);
    case 'h': return Seconds(static_cast<double>(count) * 3600);
    case 'd': return Seconds(static_cast<double>(count) * 86400);
    }
    return std::nullopt;
}

const char* const kHistoryCsvHeader = "observed_at,provider,window,used_percent,resets_at,source,account,scope\n";

void appendHistoryCsv(std::string& out, const HistoryRow& row)
{
    appendIsoTime(out, row.observedAt);
    out += ',';
    out += info(row.provider).option;
    out += ',';
    out += historyWindowName(row.window);
    out += ',';
    appendNumber(out, row.usedPercent);
    out += ',';
    if (row.resetsAt)
        appendIsoTime(out, *row.resetsAt);
    out += ',';
    out += historySourceName(row.source);
    out += ',';
    appendCsvField(out, row.account);
    out += ',';
    appendCsvField(out, row.scope);
    out += '\n';
}

void appendHistoryJson(std::string& out, const HistoryRow& row)
{
    // Every text but the account's folder and the scope is one of ours or a
    // time: nothing in them needs escaping.
    const auto orNull = [](const std::string& text) {
        return text.empty() ? std::string("null")
                            : nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    out += "{\"observed_at\":\"";
    appendIsoTime(out, row.observedAt);
    out += "\",\"provider\":\"";
    out += info(row.provider).option;
    out += "\",\"window\":\"";
    out += historyWindowName(row.window);
    out += "\",\"used_percent\":";
    appendNumber(out, row.usedPercent);
    out += ",\"resets_at\":";
    if (row.resetsAt) {
        out += '"';
        appendIsoTime(out, *row.resetsAt);
        out += '"';
    } else {
        out += "null";
    }
    out += ",\"source\":\"";
    out += historySourceName(row.source);
    out += "\",\"account\":" + orNull(row.account) + ",\"scope\":" + orNull(row.scope) + "}";
}

int runHistory(const HistoryRequest& request, Output& out, Output& err, const HostPaths& paths, Instant now)
{
    const std::optional<std::string>& since = request.since;
    const std::optional<std::string>& provider = request.provider;
    const std::optional<std::string>& format = request.format;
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
        only = providerFromOption(*provider);
        if (!only || !readsLive(*only)) {
            err << "meterly: --provider takes " << readProviderOptions("or") << "\n";
            return 1;
        }
    }
    // The account's folder as the rows keep it: "" for a default account.
    std::optional<std::string> folder;
    if (request.account) {
        const AccountSettings settings = AccountSettings::load(paths);
        std::optional<Source> found;
        for (Provider each : allProviders()) {
            if (readsLive(each) && (!only || *only == each) && !request.account->empty() && !found)
                found = settings.find(paths, each, *request.account);
        }
        if (found)
            folder = found->account.folder.string();
        else if (std::filesystem::path(*request.account).is_absolute())
            folder = std::filesystem::path(*request.account).lexically_normal().string();
        else {
            err << "meterly: --account takes a label or folder of meterly --accounts\n";
            return 1;
        }
    }
    const Result<UsageHistory, std::string> history = UsageHistory::openForReading(UsageHistory::location(paths));
    if (!history) {
        err << history.error() << "\n";
        return 1;
    }
    // Rows are written as they are read: an export of any length holds a
    // few pages in memory, not the whole answer.
    std::string chunk = json ? "[" : kHistoryCsvHeader;
    bool first = true;
    const Result<std::size_t, std::string> whole = history->forEachRow(
        span ? std::optional<Instant>(now - *span) : std::nullopt, only, [&](const HistoryRow& row) {
            if (folder && row.account != *folder)
                return;
            if (json) {
                if (!first)
                    chunk += ',';
                appendHistoryJson(chunk, row);
            } else {
                appendHistoryCsv(chunk, row);
            }
            first = false;
            if (chunk.size() >= 64 * 1024) {
                out << chunk;
                out.flush();
                chunk.clear();
            }
        });
    out << chunk;
    if (!whole) {
        // What was read stands, but the export is not closed as if whole.
        out.flush();
        err << whole.error() << "\n";
        return 1;
    }
    if (json)
        out << "]\n";
    return 0;
}

} // namespace meterly
