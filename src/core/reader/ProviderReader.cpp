#include "core/reader/ProviderReader.h"

#include "platform/FileIO.h"

#include <algorithm>

namespace meterly {
namespace {

class BlockingSource final : public SourceReader {
public:
    explicit BlockingSource(std::function<UsageState()> read)
        : m_read(std::move(read))
    {
    }

    Plan plan(const ReadRequest&) override
    {
        // The job holds its own copy of `read`, not `this`, so it can still run after the source
        // is destroyed. The finish only hands over the state already read.
        return {std::nullopt, [read = m_read]() -> Finish {
                    UsageState state = read();
                    return [state = std::move(state)] { return state; };
                }};
    }

private:
    std::function<UsageState()> m_read;
};

} // namespace

std::unique_ptr<SourceReader> blockingSource(std::function<UsageState()> read)
{
    return std::make_unique<BlockingSource>(std::move(read));
}

std::string ProviderReader::connectionLine(const ReaderContext& context) const
{
    const UsageState state = readOnce(*this, Account{}, context);
    const bool figures = state.kind() == UsageState::Kind::live || state.kind() == UsageState::Kind::demo;
    std::string line = std::string(displayName(provider())) + ": " + state.summary();
    for (WindowKind kind : info(provider()).windowKinds) {
        const bool available = figures
            && std::any_of(state.snapshot()->windows.begin(), state.snapshot()->windows.end(),
                [kind](const UsageWindow& window) { return window.kind == kind; });
        line += "; " + std::string(windowKindWords(kind)) + " available: " + (available ? "true" : "false");
    }
    return line;
}

void ProviderReader::addDoctorReport(nlohmann::json&, const ReaderContext&) const
{
}

void ProviderReader::addDoctorLines(const nlohmann::json&, std::vector<DoctorLine>&) const
{
}

bool applicationInstalled(const HostPaths& paths, std::string_view name)
{
    const std::string bundle = "Applications/" + std::string(name) + ".app";
    return FileIO::exists(paths.underRoot("/" + bundle).string()) || FileIO::exists((paths.home / bundle).string());
}

const ProviderReader* readerFor(const Readers& readers, Provider provider)
{
    for (const auto& reader : readers) {
        if (reader->provider() == provider)
            return reader.get();
    }
    return nullptr;
}

ChildProcess::Variables accountVariables(Provider provider, const Account& account)
{
    if (account.isDefault() || !readsLive(provider))
        return {};
    return {{toolOf(provider).accountVariable, account.folder.string()}};
}

UsageState readOnce(const ProviderReader& reader, const Account& account, const ReaderContext& context)
{
    std::unique_ptr<SourceReader> source = reader.open(account, context);
    // Both flags are set, so the source is asked to read whatever its throttles say.
    SourceReader::Plan plan = source->plan({context.clock(), true, true});
    if (plan.job)
        return plan.job()();
    return plan.state.value_or(UsageState::loading());
}

} // namespace meterly
