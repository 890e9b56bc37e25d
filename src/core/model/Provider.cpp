#include "core/model/Provider.h"

namespace meterly {

std::string_view rawValue(Provider provider)
{
    switch (provider) {
    case Provider::chatGPT: return "chatGPT";
    case Provider::claude: return "claude";
    case Provider::grokBot: return "grokBot";
    case Provider::copilot: return "copilot";
    }
    return {};
}

std::string_view displayName(Provider provider)
{
    switch (provider) {
    case Provider::chatGPT: return "ChatGPT";
    case Provider::claude: return "Claude";
    case Provider::grokBot: return "GrokBot";
    case Provider::copilot: return "Copilot";
    }
    return {};
}

bool readsLive(Provider provider)
{
    return provider != Provider::grokBot;
}

bool hasFiveHourWindow(Provider provider)
{
    return provider == Provider::chatGPT || provider == Provider::claude;
}

bool hasMonthlyWindow(Provider provider)
{
    return provider == Provider::copilot;
}

std::optional<Provider> providerFromRawValue(std::string_view raw)
{
    for (Provider provider : kAllProviders) {
        if (rawValue(provider) == raw)
            return provider;
    }
    return std::nullopt;
}

} // namespace meterly
