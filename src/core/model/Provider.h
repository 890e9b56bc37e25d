#pragma once

#include "core/model/WindowKind.h"
#include "core/time/Instant.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

// A command-line tool Meterly reads a provider through.
struct Tool {
    std::string command; // "codex": its executable's name
    std::string name; // "Codex": how texts name it
    std::string overrideVariable; // "METERLY_CODEX": the user's choice of executable
    // "CODEX_HOME": the tool's own variable naming the folder of one account.
    std::string accountVariable;
    // ".codex": the default account's folder under the home, where the tool
    // keeps it when that variable is not set.
    std::string defaultFolder;
    // Files one of which an account's folder holds once the tool has used it.
    std::vector<std::string> accountFiles;
    // Folders under the home the tool's own installer uses beside the common
    // ones (Claude Code's ~/.claude/local).
    std::vector<std::string> homeFolders = {};
    // What follows the command to sign in ("codex login").
    std::string signIn = " login";
};

// The AI services that can have a gauge: a row each in one table (see
// ProviderInfo). A Provider is that row's place in the table, so its order is
// the order in which providers are detected, listed and drawn everywhere.
class Provider {
public:
    static const Provider chatGPT;
    static const Provider claude;
    static const Provider grokBot;
    static const Provider copilot;
    static const Provider gemini;

    constexpr explicit Provider(std::uint16_t index)
        : m_index(index)
    {
    }
    constexpr std::uint16_t index() const { return m_index; }
    friend constexpr auto operator<=>(Provider, Provider) = default;

private:
    std::uint16_t m_index;
};

inline constexpr Provider Provider::chatGPT{0};
inline constexpr Provider Provider::claude{1};
inline constexpr Provider Provider::grokBot{2};
inline constexpr Provider Provider::copilot{3};
inline constexpr Provider Provider::gemini{4};

// One way a provider's readings come (a snapshot's `source`), kept in the
// usage history by its number, which is never reused.
struct RecordSource {
    std::string snapshotSource; // "Claude Code · status line"
    std::string name; // "statusLine": how exports name it
    int code = 0;
};

// One row of the table: everything the rest of Meterly needs to know of a
// provider, so that no code outside its own folder branches on which one it is.
struct ProviderInfo {
    std::string rawValue; // "chatGPT"
    std::string displayName; // "ChatGPT"
    // "chatgpt": its name on the command line (`--history --provider`).
    std::string option;
    // The tool it is read through; none for a provider that is detected only.
    std::optional<Tool> tool;
    // The windows it reports, shortest first.
    std::vector<WindowKind> windowKinds;
    // Its number in the usage history; never reused.
    int historyCode = 0;
    // The least time between two reads that nobody asked for.
    Seconds leastInterval{0};
    // How the descriptions name the way it is read: "the Codex CLI".
    std::string readThrough = {};
    // Where its line stands in `--check-connections`, which keeps the order
    // that report has always had (GrokBot's line before Claude's).
    int connectionCheckRank = 0;
    // The sample figures previews draw: each window's percent left, and
    // how far away its reset is.
    struct DemoWindow {
        WindowKind kind;
        double remaining;
        Seconds resetsIn;
        std::string scope = {};
    };
    std::vector<DemoWindow> demo = {};
    // The ways its readings come that the usage history keeps.
    std::vector<RecordSource> recordSources = {};
    // Whether its gauge in the popover, while it has no figures, carries the
    // state's summary as a caption (ChatGPT's does not).
    bool statesUnderGauge = true;
};

// Every provider, in table order.
const std::vector<Provider>& allProviders();
const ProviderInfo& info(Provider provider);
// Adds a row after the others: for a provider that is not built in (the tests
// use one). Not thread-safe; call before any reading starts.
Provider registerProvider(ProviderInfo row);

inline std::string_view rawValue(Provider provider)
{
    return info(provider).rawValue;
}
inline std::string_view displayName(Provider provider)
{
    return info(provider).displayName;
}
// Whether Meterly reads the provider's quota (GrokBot is shown, never read).
inline bool readsLive(Provider provider)
{
    return info(provider).tool.has_value();
}
bool reportsWindow(Provider provider, WindowKind kind);
inline bool hasFiveHourWindow(Provider provider)
{
    return reportsWindow(provider, WindowKind::fiveHour);
}
inline bool hasMonthlyWindow(Provider provider)
{
    return reportsWindow(provider, WindowKind::monthly);
}
// The tool of a provider that is read (see readsLive).
inline const Tool& toolOf(Provider provider)
{
    return *info(provider).tool;
}
// Exact, case-sensitive match of a raw value.
std::optional<Provider> providerFromRawValue(std::string_view raw);
// The command-line name ("chatgpt"), matched exactly.
std::optional<Provider> providerFromOption(std::string_view option);
std::optional<Provider> providerFromHistoryCode(int code);

// "ChatGPT, Claude or Copilot": the providers that are read, for texts that
// list them; `conjunction` joins the last two.
std::string readProviderNames(std::string_view conjunction);
// "chatgpt, claude or copilot": their command-line names, listed so.
std::string readProviderOptions(std::string_view conjunction);

} // namespace meterly
