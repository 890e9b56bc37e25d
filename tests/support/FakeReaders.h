#pragma once

#include "core/claude/ClaudeReader.h"
#include "core/codex/CodexReader.h"
#include "core/copilot/CopilotReader.h"
#include "core/gemini/GeminiReader.h"
#include "core/grokbot/GrokBotReader.h"

namespace meterly::test {

// The built-in readers with the reads a test chooses; an empty function keeps
// the real one.
struct FakeReads {
    std::function<UsageState()> chatGPT = {};
    std::function<UsageState()> copilot = {};
    std::function<UsageState()> gemini = {};
    // The probe to run; unset: none (Claude Code cannot be run).
    std::function<std::optional<ClaudeUsageProbe>()> makeProbe = [] { return std::nullopt; };
    std::function<ClaudeUsageProbe::Outcome(const ClaudeUsageProbe&)> runProbe = {};
};

inline Readers readersWith(FakeReads reads)
{
    const auto adapt = [](std::function<UsageState()> read) {
        return read ? [read](const Account&, const ReaderContext&) { return read(); }
                    : std::function<UsageState(const Account&, const ReaderContext&)>();
    };
    ClaudeReader::Hooks claude;
    if (reads.makeProbe)
        claude.makeProbe = [make = reads.makeProbe](const ReaderContext&, const Account&) { return make(); };
    claude.runProbe = reads.runProbe;
    return {std::make_shared<CodexReader>(adapt(reads.chatGPT)), std::make_shared<ClaudeReader>(claude),
        std::make_shared<GrokBotReader>(), std::make_shared<CopilotReader>(adapt(reads.copilot)),
        std::make_shared<GeminiReader>(reads.gemini
                ? [read = reads.gemini](const Account&, const ReaderContext&, GeminiClient::Memory&) { return read(); }
                : GeminiReader::Read())};
}

// A provider the tests add to the table, never built in: it goes through the
// same table row and reader interface into `--status`, the popover and the
// usage history as the built-in ones. Its read answers what `read` gives.
struct TestProvider {
    static Provider provider()
    {
        static const Provider registered = registerProvider({"testGauge", "TestGauge", "testgauge",
            Tool{"testgauge", "TestGauge CLI", "METERLY_TESTGAUGE", "TESTGAUGE_HOME", ".testgauge", {"state"}},
            {WindowKind::monthly}, 99, Seconds(0), "a test", 9, {}, {{"TestGauge CLI", "testGauge", 99}}});
        return registered;
    }
    // A reading of its monthly window.
    static UsageSnapshot snapshot(Instant at, double remaining, Instant resetsAt)
    {
        UsageSnapshot snapshot;
        snapshot.observedAt = at;
        snapshot.source = "TestGauge CLI";
        snapshot.set(WindowKind::monthly, FuelWindow{remaining, resetsAt});
        return snapshot;
    }
};

class TestReader final : public ProviderReader {
public:
    // Installed where `here` says so (always without it).
    explicit TestReader(std::function<UsageState()> read, std::function<bool()> here = {})
        : m_read(std::move(read))
        , m_here(std::move(here))
    {
        TestProvider::provider(); // in the table before anything looks
    }
    Provider provider() const override { return TestProvider::provider(); }
    bool detect(const HostPaths&) const override { return !m_here || m_here(); }
    std::unique_ptr<SourceReader> open(const Account&, const ReaderContext&) const override
    {
        return blockingSource(m_read);
    }

private:
    std::function<UsageState()> m_read;
    std::function<bool()> m_here;
};

} // namespace meterly::test
