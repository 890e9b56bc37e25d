#include "cli/StatusMode.h"

#include "FakeReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

namespace meterly {
namespace {

const Instant kNow = instantFromUnixSeconds(1'797'400'000); // 2026-12-16 05:46:40 UTC

using test::TestProvider;
using test::TestReader;

UsageSnapshot liveSnapshot()
{
    return TestProvider::snapshot(kNow, 52.5, kNow + Seconds(86400 * 3));
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Each call gets two new empty folders as home and root, so no cache or tool from an earlier call
// or from the host is found. They last until runStatus has returned.
Outcome runWith(const Readers& readers, const char* format, std::chrono::milliseconds patience)
{
    test::TempDir home;
    test::TempDir root;
    StatusOptions options;
    // A null format leaves the option unset, which is how the default, text, is tested.
    if (format)
        options.format = format;
    options.context.paths = HostPaths{home.path(), root.path()};
    options.context.executablePath = "/opt/meterly/bin/meterly";
    options.context.clock = [] { return kNow; };
    options.context.timeZone = [] { return TimeZone::utc(); };
    options.readers = readers;
    options.patience = patience;
    Output out, err;
    const int status = runStatus(options, out, err);
    return {status, out.text(), err.text()};
}

// ChatGPT signed out, Claude unavailable (no cache, Claude Code not there to
// probe), Copilot hanging past the patience and the test provider live.
TEST(StatusModeTest, EveryStateInTextAndJson)
{
    std::atomic<bool> hang = true;
    test::FakeReads reads;
    reads.chatGPT = [] { return UsageState::authRequired(); };
    reads.copilot = [&hang] {
        while (hang)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return UsageState::unavailable("late");
    };
    reads.gemini = [] { return UsageState::unavailable("Gemini CLI uses an API key: no daily limits to show"); };
    Readers readers = test::readersWith(reads);
    readers.push_back(std::make_shared<TestReader>([] { return UsageState::live(liveSnapshot()); }));
    // Every built-in provider counts as installed only where its tool is:
    // these readers are asked through the test's own detection instead.
    struct Everywhere final : ProviderReader {
        std::shared_ptr<const ProviderReader> inner;
        explicit Everywhere(std::shared_ptr<const ProviderReader> wrapped)
            : inner(std::move(wrapped))
        {
        }
        Provider provider() const override { return inner->provider(); }
        bool detect(const HostPaths&) const override { return provider() != Provider::grokBot; }
        std::unique_ptr<SourceReader> open(const Account& account, const ReaderContext& context) const override
        {
            return inner->open(account, context);
        }
    };
    for (auto& reader : readers)
        reader = std::make_shared<Everywhere>(reader);

    const Outcome text = runWith(readers, nullptr, std::chrono::milliseconds(300));
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out,
        "ChatGPT: Sign in with Codex\n"
        "Claude: Needs Claude Code to report quota\n"
        "Copilot: Timed out\n"
        "Gemini: Gemini CLI uses an API key: no daily limits to show\n"
        "TestGauge: TestGauge CLI · monthly 53% left, resets Dec 19\n");

    const Outcome asJson = runWith(readers, "json", std::chrono::milliseconds(300));
    ASSERT_EQ(asJson.status, 0);
    const nlohmann::json sources = nlohmann::json::parse(asJson.out);
    ASSERT_EQ(sources.size(), 5u);
    EXPECT_EQ(sources[4],
        nlohmann::json::parse(R"({"provider": "testGauge", "account": {"label": null, "folder": null, "who": null},
            "state": "live", "summary": "TestGauge CLI", "windows": [
              {"kind": "monthly", "scope": null, "percentLeft": 52.5, "resetsAt": "2026-12-19T05:46:40Z",
               "observedAt": "2026-12-16T05:46:40Z"}]})"));
    std::vector<std::string> states;
    for (const auto& source : sources)
        states.push_back(source["state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"signedOut", "unavailable", "timedOut", "unavailable", "live"}));
    hang = false;
}

TEST(StatusModeTest, NothingInstalledAndABadFormat)
{
    // With no readers the command succeeds and says that nothing was found.
    const Outcome none = runWith({}, nullptr, std::chrono::milliseconds(1000));
    EXPECT_EQ(none.status, 0);
    // rfind with position 0 tests for a prefix, so the rest of the sentence may change freely.
    EXPECT_EQ(none.out.rfind("No ChatGPT, Claude", 0), 0u) << none.out;
    // An unknown format is an error even with nothing to report, and stdout stays empty.
    const Outcome bad = runWith({}, "yaml", std::chrono::milliseconds(1000));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "meterly: --status --format takes text or json\n");
}

} // namespace
} // namespace meterly
