#include "core/model/UsageState.h"

namespace meterly {

const std::string* UsageState::unavailableText() const
{
    const auto* unavailable = std::get_if<Unavailable>(&m_value);
    return unavailable ? &unavailable->text : nullptr;
}

std::optional<Provider> UsageState::unsupportedProvider() const
{
    if (const auto* unsupported = std::get_if<Unsupported>(&m_value))
        return unsupported->provider;
    return std::nullopt;
}

const UsageSnapshot* UsageState::snapshot() const
{
    if (const auto* live = std::get_if<Live>(&m_value))
        return &live->snapshot;
    if (const auto* demo = std::get_if<Demo>(&m_value))
        return &demo->snapshot;
    return nullptr;
}

std::string UsageState::summary() const
{
    switch (kind()) {
    case Kind::unavailable: return *unavailableText();
    case Kind::unsupported: return std::string(displayName(*unsupportedProvider())) + " · No usage data";
    case Kind::live: {
        const UsageSnapshot& live = *snapshot();
        return live.hasWindows() ? live.source : "No matching quota windows";
    }
    case Kind::demo: return "DEMO · Sample data";
    case Kind::loading: return "Checking usage…";
    case Kind::authRequired: return "Sign in with Codex";
    case Kind::freePlan: return "Free plan · fuel hidden";
    }
    return {};
}

UsageState demoState(Provider provider, Instant now)
{
    auto window = [now](double remaining, double resetsIn) { return FuelWindow{remaining, now + Seconds(resetsIn)}; };
    switch (provider) {
    case Provider::chatGPT: return UsageState::demo({window(34, 7'200), window(52, 432'000), now, "Demo"});
    case Provider::claude: return UsageState::demo({window(72, 12'600), window(19, 259'200), now, "Demo"});
    case Provider::copilot: {
        UsageSnapshot sample;
        sample.monthly = window(41, 1'209'600);
        sample.observedAt = now;
        sample.source = "Demo";
        return UsageState::demo(std::move(sample));
    }
    case Provider::grokBot: break;
    }
    return UsageState::unsupported(Provider::grokBot);
}

} // namespace meterly
