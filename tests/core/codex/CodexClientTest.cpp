#include "core/codex/CodexClient.h"

#include "FakeTool.h"
#include "Subprocess.h"
#include "TempDir.h"

#include "Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace meterly {
namespace {

using json = nlohmann::json;
using test::TempDir;

// The general message for a conversation that broke down: the program did not start or exited, a
// request was answered with an error, or an answer could not be used.
const std::string kCheckSignIn = "Codex unavailable · check sign-in or connection";
// Here the conversation worked and an account was found, but its type is not an accepted one such
// as chatgpt or chatgptAuthTokens. Letter case matters: "ChatGPT" is refused.
const std::string kSignInRequired = "ChatGPT sign-in required · API quotas differ";

class CodexClientTest : public ::testing::Test {
protected:
    TempDir dir;

    // Writes the launcher anew at the same path on each call, so a client has to be read before
    // the next call changes the flags under it. The timeout is in seconds; the default is roomy so
    // that rows about other failures do not end as timeouts.
    CodexClient client(const std::vector<std::string>& flags, double timeout = 10)
    {
        const auto path = dir / "bin/codex";
        test::writeLauncher(path, test::fakeProgram("fake_codex"), flags);
        CodexClient codex;
        codex.executable = path;
        codex.timeout = timeout;
        codex.workingDirectory = dir.path();
        return codex;
    }
};

TEST_F(CodexClientTest, EveryOutcome)
{
    const UsageState live = client({}).read();
    ASSERT_EQ(live.kind(), UsageState::Kind::live);
    EXPECT_EQ(live.snapshot()->fiveHour(), (FuelWindow{75, instantFromUnixSeconds(4102444800)}));
    EXPECT_EQ(live.snapshot()->weekly(), (FuelWindow{40, instantFromUnixSeconds(4102531200)}));
    EXPECT_EQ(live.summary(), "ChatGPT");

    struct Case {
        const char* name;
        std::vector<std::string> flags;
        UsageState::Kind kind;
        std::string summary;
    };
    using Kind = UsageState::Kind;
    const std::vector<Case> cases = {
        {"empty account result", {"--account", "{}"}, Kind::authRequired, "Sign in with Codex"},
        {"account null", {"--account", R"({"account":null,"requiresOpenaiAuth":true})"}, Kind::authRequired,
            "Sign in with Codex"},
        {"account not an object", {"--account", R"({"account":"ada"})"}, Kind::authRequired, "Sign in with Codex"},
        {"API key sign-in", {"--account", R"({"account":{"type":"apiKey"}})"}, Kind::unavailable, kSignInRequired},
        {"type missing", {"--account", R"({"account":{"planType":"plus"}})"}, Kind::unavailable, kSignInRequired},
        {"type in other letter case", {"--account", R"({"account":{"type":"ChatGPT"}})"}, Kind::unavailable,
            kSignInRequired},
        {"type not a string", {"--account", R"({"account":{"type":1}})"}, Kind::unavailable, kSignInRequired},
        {"free plan", {"--account", R"({"account":{"type":"chatgpt","planType":"free"}})"}, Kind::freePlan,
            "Free plan · fuel hidden"},
        {"free plan in capitals", {"--account", R"({"account":{"type":"chatgptAuthTokens","planType":"FREE"}})"},
            Kind::freePlan, "Free plan · fuel hidden"},
        // Workspace plans that newer Codex CLIs name: their fuel is read like any other.
        {"self-serve business plan",
            {"--account", R"({"account":{"type":"chatgpt","planType":"self_serve_business_usage_based"}})"}, Kind::live,
            "ChatGPT"},
        {"enterprise plan", {"--account", R"({"account":{"type":"chatgpt","planType":"enterprise_cbp_usage_based"}})"},
            Kind::live, "ChatGPT"},
        {"free workspace", {"--account", R"({"account":{"type":"chatgpt","planType":"free_workspace"}})"}, Kind::live,
            "ChatGPT"},
        {"other plan goes on", {"--account", R"({"account":{"type":"chatgptAuthTokens","planType":"pro"}})"},
            Kind::live, "ChatGPT"},
        {"plan not a string goes on", {"--account", R"({"account":{"type":"chatgpt","planType":3}})"}, Kind::live,
            "ChatGPT"},
        {"no Codex bucket", {"--rate-limits", R"({"rateLimitsByLimitId":{"other":{}}})"}, Kind::live,
            "No matching quota windows"},
        {"rate limits of the wrong type", {"--rate-limits", R"({"rateLimits":{"primary":{"usedPercent":"12"}}})"},
            Kind::unavailable, kCheckSignIn},
        {"error on initialize", {"--error-on", "initialize"}, Kind::unavailable, kCheckSignIn},
        {"error on account/read", {"--error-on", "account/read"}, Kind::unavailable, kCheckSignIn},
        {"error on the rate limits", {"--error-on", "account/rateLimits/read"}, Kind::unavailable, kCheckSignIn},
        {"answers that are not JSON", {"--garbage-on", "account/read"}, Kind::unavailable, kCheckSignIn},
        {"exits at once", {"--exit-at-once"}, Kind::unavailable, kCheckSignIn},
        {"noise and answers ahead", {"--noise", "--ahead"}, Kind::live, "ChatGPT"},
        // Only what is read can spoil an answer: a number beyond a double elsewhere cannot.
        {"number beyond a double in a member nobody reads",
            {"--raw-result-on",
                R"(account/rateLimits/read={"credits":{"balance":1e400},)"
                R"("rateLimits":{"primary":{"usedPercent":25,"windowDurationMins":300}}})"},
            Kind::live, "ChatGPT"},
        {"number beyond a double where the percentage is read",
            {"--raw-result-on",
                R"(account/rateLimits/read={"rateLimits":{"primary":{"usedPercent":1e400,"windowDurationMins":300}}})"},
            Kind::unavailable, kCheckSignIn},
        {"a whole answer line beyond a double elsewhere",
            {"--raw-result-on", R"(account/read={"account":{"type":"chatgpt"},"x":-1e999})"}, Kind::live, "ChatGPT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UsageState state = client(c.flags).read();
        EXPECT_EQ(state.kind(), c.kind);
        EXPECT_EQ(state.summary(), c.summary);
    }
}

TEST_F(CodexClientTest, NotInstalledOrNotStartable)
{
    // A client with no executable set gives the install hint. A path that is set but leads nowhere
    // gives the general message instead.
    EXPECT_EQ(CodexClient{}.read(), UsageState::unavailable("Install Codex to connect"));
    CodexClient missing;
    missing.executable = dir / "missing/codex";
    EXPECT_EQ(missing.read(), UsageState::unavailable(kCheckSignIn));
}

TEST_F(CodexClientTest, SilentToolTimesOut)
{
    const auto start = std::chrono::steady_clock::now();
    // A timeout has its own message. The bound of 1.5 seconds covers writing the launcher, the
    // 1-second wait and stopping the child, so a read that hung on after its deadline would fail
    // here.
    EXPECT_EQ(client({"--silent"}, 1).read(), UsageState::unavailable("Codex timed out · retry"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(CodexClientTest, ExactWireConversation)
{
    const auto wire = dir / "wire";
    // Returns the recorded lines in the order sent, one JSON value per line, and deletes the file
    // so that the first conversation cannot leak into the check of the second. Comparing parsed
    // values makes the order of members irrelevant.
    auto readWire = [&] {
        std::ifstream stream(wire);
        std::vector<json> lines;
        for (std::string line; std::getline(stream, line);)
            lines.push_back(json::parse(line));
        std::filesystem::remove(wire);
        return lines;
    };
    // nlohmann reads a braced list as an object when every item is a pair that starts with a
    // string, so the depth of the braces matters here. Requests carry the ids 0, 1 and 2 in order;
    // "initialized" is a notification and has no id, because no answer is expected.
    const json initialize = {{"id", 0}, {"method", "initialize"},
        {"params", {{"clientInfo", {{"name", "meterly"}, {"title", "Meterly"}, {"version", "1.0.0"}}}}}};
    const json initialized = {{"method", "initialized"}};
    const json account = {{"id", 1}, {"method", "account/read"}, {"params", {{"refreshToken", false}}}};
    const json limits = {{"id", 2}, {"method", "account/rateLimits/read"}};

    client({"--record", wire.string()}).read();
    EXPECT_EQ(readWire(), (std::vector<json>{initialize, initialized, account, limits}));

    client({"--record", wire.string(), "--account", R"({"account":{"type":"chatgpt","planType":"free"}})"}).read();
    EXPECT_EQ(readWire(), (std::vector<json>{initialize, initialized, account})) << "no rate-limit read for free plans";
}

// The real Codex CLI from npm, installed by the set-up outside the repository.
class RealCodex : public ::testing::Test {
protected:
    void SetUp() override
    {
        // May be null. The path is then built from an empty string only for the skip message, and
        // the test on peers keeps a relative path that happens to exist from being used.
        const char* peers = std::getenv("METERLY_PEERS_DIR");
        m_codex = std::filesystem::path(peers ? peers : "") / "node_modules/.bin/codex";
        if (!peers || !std::filesystem::exists(m_codex))
            GTEST_SKIP() << "the Codex CLI is not installed at " << m_codex;
        // Copied into a string before setenv runs, since the pointer from getenv may not survive a
        // change to the environment. GTEST_SKIP has returned by now where there is no CLI;
        // TearDown still runs then, finds m_savedHome empty and leaves HOME alone.
        if (const char* home = std::getenv("HOME"))
            m_savedHome = home;
        // The child inherits this process's environment: a fresh home, never the real one.
        ::setenv("HOME", m_home.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_savedHome)
            ::setenv("HOME", m_savedHome->c_str(), 1);
    }

    CodexClient client() const
    {
        CodexClient codex;
        codex.executable = m_codex;
        codex.workingDirectory = m_home.path();
        return codex;
    }

    std::filesystem::path m_codex;
    // Removed only with the fixture, after TearDown has put a saved HOME back.
    TempDir m_home;
    std::optional<std::string> m_savedHome;
};

// The order matters: both reads share one home, and the login in between stores its key there. The
// first read therefore has to find an empty home, and the second an account of the API key type.
TEST_F(RealCodex, SignedOutThenSignedInWithAnApiKey)
{
    EXPECT_EQ(client().read(), UsageState::authRequired());

    // The key goes in through standard input, and HOME is named explicitly so that the login
    // writes to the temporary home.
    const auto login = test::runProcess(
        {m_codex.string(), "login", "--with-api-key"}, "sk-test-not-a-real-key\n", {{"HOME", m_home.path().string()}});
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(client().read(), UsageState::unavailable(kSignInRequired));
}

} // namespace
} // namespace meterly
