/*
 * Exercises RPCProcess, which exchanges JSON lines with a child process under a single deadline
 * for the whole conversation. A test launches the fake tool with flags, sends requests by id and
 * checks the result or the Failure. Several then look from outside, through the recorded lines,
 * the pid file or /proc, at what the child received and whether it is gone. launch has to succeed
 * before anything is requested, and either close or destruction ends the conversation.
 */
#include "core/codex/RPCProcess.h"

#include "FakeTool.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

namespace meterly {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Kind = RPCProcess::Failure::Kind;
using test::TempDir;

class RPCProcessTest : public ::testing::Test {
protected:
    TempDir dir;

    std::filesystem::path fake(const std::vector<std::string>& flags)
    {
        const auto path = dir / "bin/codex";
        test::writeLauncher(path, test::fakeProgram("fake_codex"), flags);
        return path;
    }

    // The default timeout is long, so that a failure in these tests comes from the fault asked for
    // and not from the deadline.
    Result<RPCProcess, RPCProcess::Failure> launch(
        const std::vector<std::string>& flags, std::chrono::duration<double> timeout = 10s)
    {
        return RPCProcess::launch(fake(flags), timeout, dir.path());
    }
};

struct FailureCase {
    const char* name;
    std::vector<std::string> flags;
    Kind kind;
    // Compared only when kind is usage; the value in the parse row is not checked.
    UsageError usage;
};

TEST_F(RPCProcessTest, FailureTable)
{
    // An error member wins even when a result stands beside it. A result has to be an object, so
    // null, 5 and [] are all refused. Text that is not JSON is the one row that reports a parse
    // failure; an overlong line is refused as an invalid response.
    const std::vector<FailureCase> cases = {
        {"error member", {"--error-on", "initialize"}, Kind::usage, UsageError::remote},
        {"error and result", {"--error-and-result-on", "initialize"}, Kind::usage, UsageError::remote},
        {"result null", {"--raw-result-on", "initialize=null"}, Kind::usage, UsageError::invalidResponse},
        {"result a number", {"--raw-result-on", "initialize=5"}, Kind::usage, UsageError::invalidResponse},
        {"result an array", {"--raw-result-on", "initialize=[]"}, Kind::usage, UsageError::invalidResponse},
        {"line that is not JSON", {"--garbage-on", "initialize"}, Kind::parse, UsageError::invalidResponse},
        {"line over 1 MiB", {"--huge-line"}, Kind::usage, UsageError::invalidResponse},
        {"exits before answering", {"--exit-at-once"}, Kind::usage, UsageError::invalidResponse},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto rpc = launch(c.flags);
        // Launching succeeds even for a child that exits at once; that fault shows only when a
        // request is made.
        ASSERT_TRUE(rpc);
        auto result = rpc->request(0, "initialize", json::object());
        ASSERT_FALSE(result);
        if (c.kind == Kind::usage && c.usage == UsageError::invalidResponse && result.error().kind == Kind::write) {
            // A child that is gone before the request is written fails the write instead.
            EXPECT_STREQ(c.name, "exits before answering");
            // Skips the explicit close below, so the destructor ends this conversation.
            continue;
        }
        EXPECT_EQ(result.error().kind, c.kind);
        if (c.kind == Kind::usage) {
            EXPECT_EQ(result.error().usage, c.usage);
        }
        rpc->close();
    }
}

TEST_F(RPCProcessTest, SkipsNotificationsAndOtherIdsAndKeepsLinesForLaterRequests)
{
    auto rpc = launch({"--noise", "--ahead", "--record", (dir / "wire").string()});
    ASSERT_TRUE(rpc);
    auto first = rpc->request(0, "initialize", json{{"clientInfo", {{"name", "meterly"}}}});
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["userAgent"], "fake_codex/0.0.0");
    // notify returns an error only on failure, so an empty result means the line was written.
    EXPECT_FALSE(rpc->notify("initialized"));
    // The fake answered id 1 in the same write as id 0; it is still buffered.
    auto second = rpc->request(1, "account/read", json{{"refreshToken", false}});
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["account"]["type"], "chatgpt");
    // Called without params, and the line sent then has no params member at all, as the last check
    // on the wire shows.
    auto third = rpc->request(2, "account/rateLimits/read");
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->contains("rateLimits"));
    // Closed before the recording is read, so the child is gone and can add nothing more.
    rpc->close();

    std::ifstream wire(dir / "wire");
    std::vector<json> sent;
    for (std::string line; std::getline(wire, line);)
        sent.push_back(json::parse(line));
    // Asserted before the lines are indexed. Four lines for three requests: the notification is
    // the one without an id.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(
        sent[0], (json{{"id", 0}, {"method", "initialize"}, {"params", {{"clientInfo", {{"name", "meterly"}}}}}}));
    EXPECT_EQ(sent[1], (json{{"method", "initialized"}}));
    EXPECT_EQ(sent[2], (json{{"id", 1}, {"method", "account/read"}, {"params", {{"refreshToken", false}}}}));
    EXPECT_EQ(sent[3], (json{{"id", 2}, {"method", "account/rateLimits/read"}}));
}

TEST_F(RPCProcessTest, SilentChildTimesOutAtTheDeadlineAndIsStopped)
{
    const auto pidFile = dir / "pid";
    const auto start = std::chrono::steady_clock::now();
    auto rpc = launch({"--silent", "--pid-file", pidFile.string()}, 1s);
    ASSERT_TRUE(rpc);
    auto result = rpc->request(0, "initialize");
    // Taken before close, so it measures only launch and request. The answer may come neither
    // before the 1-second deadline nor more than half a second after it.
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isTimeout());
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 1500ms);

    rpc->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a child that obeys SIGTERM is gone at once";
    const pid_t pid = std::stoi(test::readText(pidFile));
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, so a
    // failure here shows that the child was also waited for.
    EXPECT_NE(::kill(pid, 0), 0) << "the child was stopped and reaped";
}

TEST_F(RPCProcessTest, ChildThatIgnoresTerminationIsKilled)
{
    const auto pidFile = dir / "pid";
    auto rpc = launch({"--silent", "--ignore-term", "--linger", "--pid-file", pidFile.string()}, 200ms);
    ASSERT_TRUE(rpc);
    EXPECT_TRUE(rpc->request(0, "initialize").error().isTimeout());
    // Started after the request has timed out, so the 200 ms deadline is not counted as part of
    // the grace period.
    const auto start = std::chrono::steady_clock::now();
    rpc->close();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, RPCProcess::kTerminationGrace) << "SIGTERM first, SIGKILL after the grace";
    EXPECT_LT(took, RPCProcess::kTerminationGrace + 1s);
    EXPECT_NE(::kill(std::stoi(test::readText(pidFile)), 0), 0);
}

TEST_F(RPCProcessTest, RequestAfterTheDeadlineTimesOutEvenWithItsAnswerBuffered)
{
    auto rpc = launch({"--ahead"}, 300ms);
    ASSERT_TRUE(rpc);
    ASSERT_TRUE(rpc->request(0, "initialize"));
    // 400 ms takes the conversation past its 300 ms deadline. The answer to id 1 came along with
    // the first one, so this shows that the deadline is checked before the buffer is used.
    std::this_thread::sleep_for(400ms);
    auto late = rpc->request(1, "account/read");
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().isTimeout());
}

TEST_F(RPCProcessTest, MissingExecutableFailsToLaunch)
{
    // A path that does not exist is reported by launch itself, unlike a child that starts and then
    // exits.
    auto rpc = RPCProcess::launch(dir / "nowhere/codex", 1s, dir.path());
    ASSERT_FALSE(rpc);
    EXPECT_EQ(rpc.error().kind, Kind::launch);
}

TEST_F(RPCProcessTest, WriteToAChildThatIsGoneIsAnErrorNotASignal)
{
    auto rpc = launch({"--exit-at-once"});
    ASSERT_TRUE(rpc);
    // Gives the child time to exit, so that the writes meet a closed pipe. By default that raises
    // SIGPIPE, which would end the whole test program.
    std::this_thread::sleep_for(200ms);
    // Repeated because later requests on the same dead child must fail in the same way, without
    // waiting for the deadline.
    for (int i = 0; i < 3; ++i) {
        auto result = rpc->request(i, "initialize");
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().isTimeout());
    }
}

TEST_F(RPCProcessTest, ChildGetsOnlyItsStandardStreams)
{
    const auto pidFile = dir / "pid";
    auto rpc = launch({"--silent", "--pid-file", pidFile.string()});
    ASSERT_TRUE(rpc);
    // The fake writes its pid before reading; wait for it.
    for (int i = 0; i < 200 && test::readText(pidFile).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    // The wait above lasts at most 200 x 10 ms = 2 seconds; if the file were still empty, stoi
    // would throw and fail the test.
    const auto descriptors = "/proc/" + std::to_string(std::stoi(test::readText(pidFile))) + "/fd";
    std::vector<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors))
        open.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified, so the names are sorted before the
    // comparison.
    std::sort(open.begin(), open.end());
    // A pipe end inherited by mistake would appear here as a further number. A child holding the
    // write end of its own input would never see that input end.
    EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(RPCProcessTest, ManyConversationsLeaveNoZombieAndNoDescriptor)
{
    const auto before = test::openDescriptors();
    for (int i = 0; i < 30; ++i) {
        // Every third child exits at once and every odd round closes explicitly, so both kinds of
        // child meet both ways of ending. Each rpc is destroyed at the end of its round, before
        // anything is counted.
        auto rpc = launch(i % 3 == 0 ? std::vector<std::string>{"--exit-at-once"} : std::vector<std::string>{});
        ASSERT_TRUE(rpc);
        (void)rpc->request(0, "initialize");
        if (i % 2)
            rpc->close(); // explicit close and close by destruction alike
    }
    // Compared with the count taken before the loop, because the test program has descriptors of
    // its own open.
    EXPECT_EQ(test::openDescriptors(), before);
    EXPECT_EQ(test::zombieChildren(), 0);
}

} // namespace
} // namespace meterly
