#include "core/model/Provider.h"

#include <algorithm>
#include <deque>

namespace meterly {
namespace {

// The table. A provider's row is its place here: append, never reorder, and
// never reuse a history code.
std::deque<ProviderInfo> builtInRows()
{
    std::deque<ProviderInfo> rows;
    rows.push_back({"chatGPT", "ChatGPT", "chatgpt",
        Tool{"codex", "Codex", "METERLY_CODEX", "CODEX_HOME", ".codex", {"auth.json", "config.toml"}},
        {WindowKind::fiveHour, WindowKind::weekly}, 0, Seconds(0), "the Codex CLI", 0,
        {{WindowKind::fiveHour, 34, Seconds(7'200)}, {WindowKind::weekly, 52, Seconds(432'000)}},
        {{"ChatGPT", "codex", 0}}, false});
    rows.push_back({"claude", "Claude", "claude",
        Tool{"claude", "Claude Code", "METERLY_CLAUDE", "CLAUDE_CONFIG_DIR", ".claude",
            {".claude.json", "settings.json"}, {".claude/local"}},
        {WindowKind::fiveHour, WindowKind::weekly}, 1, Seconds(0), "Claude Code", 2,
        {{WindowKind::fiveHour, 72, Seconds(12'600)}, {WindowKind::weekly, 19, Seconds(259'200)}},
        {{"Claude Code \u00B7 status line", "statusLine", 1}, {"Claude Code \u00B7 /usage", "probe", 2}}});
    rows.push_back({"grokBot", "GrokBot", "grokbot", std::nullopt, {}, 2, Seconds(0), "", 1});
    // A month's window changes slowly, and each read starts the CLI.
    rows.push_back({"copilot", "Copilot", "copilot",
        Tool{"copilot", "Copilot CLI", "METERLY_COPILOT", "COPILOT_HOME", ".copilot", {"config.json"}},
        {WindowKind::monthly}, 3, Seconds(300), "the Copilot CLI", 3, {{WindowKind::monthly, 41, Seconds(1'209'600)}},
        {{"Copilot CLI", "copilot", 3}}});
    // Its folder is the home the CLI keeps `.gemini` in (GEMINI_CLI_HOME). A
    // day's limits change slowly, and each read asks Google's service.
    rows.push_back({"gemini", "Gemini", "gemini",
        Tool{"gemini", "Gemini CLI", "METERLY_GEMINI", "GEMINI_CLI_HOME", "",
            {".gemini/oauth_creds.json", ".gemini/settings.json"}, {}, ", then Login with Google"},
        {WindowKind::daily}, 4, Seconds(300), "the Gemini CLI", 4,
        {{WindowKind::daily, 58, Seconds(30'000), "Pro"}, {WindowKind::daily, 81, Seconds(30'000), "Flash"}},
        {{"Gemini CLI", "gemini", 4}}});
    return rows;
}

struct Table {
    std::deque<ProviderInfo> rows = builtInRows(); // a deque keeps references to rows valid
    std::vector<Provider> providers;

    Table()
    {
        for (std::size_t i = 0; i < rows.size(); ++i)
            providers.emplace_back(static_cast<std::uint16_t>(i));
    }
};

Table& table()
{
    // Built on the first call, so the table is ready even when another file's static initializer
    // asks for it.
    static Table instance;
    return instance;
}

// The providers that are read, each named by `name`, as a list whose last two
// are joined by `conjunction`.
template <class Name> std::string listOfRead(std::string_view conjunction, Name name)
{
    // These views outlive each call to `name`, so it must return text held by the row, not by a
    // temporary.
    std::vector<std::string_view> names;
    for (Provider provider : allProviders()) {
        if (readsLive(provider))
            names.push_back(name(info(provider)));
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With "or", three names give "A, B or C", two give "A or B", and one stands alone. No
        // names give an empty text.
        if (i > 0)
            text += i + 1 == names.size() ? " " + std::string(conjunction) + " " : ", ";
        text += names[i];
    }
    return text;
}

} // namespace

// The reference is to the live list: registering a provider can reallocate it, so don't register
// while looping over it.
const std::vector<Provider>& allProviders()
{
    return table().providers;
}

const ProviderInfo& info(Provider provider)
{
    // An index without a row throws std::out_of_range.
    return table().rows.at(provider.index());
}

// The row goes in first, so its index is the new size minus one: the first one registered after
// the four built-in rows gets 4.
Provider registerProvider(ProviderInfo row)
{
    Table& t = table();
    t.rows.push_back(std::move(row));
    t.providers.emplace_back(static_cast<std::uint16_t>(t.rows.size() - 1));
    return t.providers.back();
}

bool reportsWindow(Provider provider, WindowKind kind)
{
    const std::vector<WindowKind>& kinds = info(provider).windowKinds;
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A later row that repeats an earlier raw value is never found here; the same holds for options
// and history codes below.
std::optional<Provider> providerFromRawValue(std::string_view raw)
{
    for (Provider provider : allProviders()) {
        if (rawValue(provider) == raw)
            return provider;
    }
    return std::nullopt;
}

std::optional<Provider> providerFromOption(std::string_view option)
{
    for (Provider provider : allProviders()) {
        if (info(provider).option == option)
            return provider;
    }
    return std::nullopt;
}

std::optional<Provider> providerFromHistoryCode(int code)
{
    for (Provider provider : allProviders()) {
        if (info(provider).historyCode == code)
            return provider;
    }
    return std::nullopt;
}

std::string readProviderNames(std::string_view conjunction)
{
    return listOfRead(conjunction, [](const ProviderInfo& row) -> std::string_view { return row.displayName; });
}

std::string readProviderOptions(std::string_view conjunction)
{
    return listOfRead(conjunction, [](const ProviderInfo& row) -> std::string_view { return row.option; });
}

} // namespace meterly
