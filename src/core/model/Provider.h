#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace meterly {

// The AI services that can have a gauge. The declaration order is the order in
// which providers are detected, listed and drawn everywhere.
enum class Provider { chatGPT, claude, grokBot, copilot };

inline constexpr std::array<Provider, 4> kAllProviders
    = {Provider::chatGPT, Provider::claude, Provider::grokBot, Provider::copilot};

std::string_view rawValue(Provider provider);
std::string_view displayName(Provider provider);
// Whether Meterly reads the provider's quota (GrokBot is shown, never read).
bool readsLive(Provider provider);
// Whether the provider has a five-hour window beside its weekly one.
bool hasFiveHourWindow(Provider provider);
// Whether the provider's one window is monthly (Copilot's premium requests)
// rather than weekly.
bool hasMonthlyWindow(Provider provider);
// Exact, case-sensitive match of a raw value.
std::optional<Provider> providerFromRawValue(std::string_view raw);

} // namespace meterly
