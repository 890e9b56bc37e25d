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
    // `kind()` is the variant's index, so each dereference below finds the payload its case names.
    switch (kind()) {
    case Kind::unavailable: return *unavailableText();
    case Kind::unsupported: return std::string(displayName(*unsupportedProvider())) + " · No usage data";
    case Kind::live: {
        const UsageSnapshot& live = *snapshot();
        // A read can succeed and still bring no window; the source's name alone would hide that.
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
    const auto& demo = info(provider).demo;
    if (demo.empty())
        return UsageState::unsupported(provider);
    UsageSnapshot sample;
    sample.observedAt = now;
    sample.source = "Demo";
    for (const ProviderInfo::DemoWindow& window : demo)
        sample.set(window.kind, FuelWindow{window.remaining, now + window.resetsIn}, window.scope);
    return UsageState::demo(std::move(sample));
}

} // namespace meterly
