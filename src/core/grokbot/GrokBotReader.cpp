/*
 * Detects the application by its installed name and answers a plan request with a fixed
 * unsupported state.
 */
#include "core/grokbot/GrokBotReader.h"

namespace meterly {
namespace {

// The plan carries its state at once and an empty second part, whatever the request asks for.
class Unsupported final : public SourceReader {
public:
    Plan plan(const ReadRequest&) override { return {UsageState::unsupported(Provider::grokBot), {}}; }
};

} // namespace

// One of three application names is enough.
bool GrokBotReader::detect(const HostPaths& paths) const
{
    return applicationInstalled(paths, "Grok Bot") || applicationInstalled(paths, "GrokBot")
        || applicationInstalled(paths, "Grok");
}

std::unique_ptr<SourceReader> GrokBotReader::open(const Account&, const ReaderContext&) const
{
    return std::make_unique<Unsupported>();
}

// Its summary alone, without a name before it.
std::string GrokBotReader::connectionLine(const ReaderContext&) const
{
    return UsageState::unsupported(provider()).summary();
}

} // namespace meterly
