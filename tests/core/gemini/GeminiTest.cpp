#include "core/gemini/GeminiClient.h"
#include "core/gemini/GeminiQuota.h"
#include "platform/HttpClient.h"

#include "TempDir.h"

#include "Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace meterly {
namespace {

using json = nlohmann::json;

const Instant kNow = instantFromUnixSeconds(1'797'400'000); // 2026-12-16 05:46:40 UTC
const char* kTonight = "2026-12-16T20:02:53Z";
const Instant kTonightAt = instantFromUnixSeconds(1'797'451'373);

json bucket(const char* model, const json& fraction, const json& reset = kTonight)
{
    json entry = {{"modelId", model}, {"tokenType", "REQUESTS"}, {"remainingFraction", fraction}};
    if (!reset.is_null())
        entry["resetTime"] = reset;
    return entry;
}

TEST(GeminiQuota, ADailyWindowPerTierEachItsLowestModel)
{
    struct Tier {
        const char* model;
        const char* tier;
    };
    for (const Tier& t : std::initializer_list<Tier>{{"gemini-2.5-pro", "Pro"}, {"gemini-3.1-pro-preview", "Pro"},
             {"gemini-2.5-flash", "Flash"}, {"gemini-3-flash-preview", "Flash"},
             {"gemini-2.5-flash-lite", "Flash Lite"}, {"gemini-3.1-flash-lite", "Flash Lite"}, {"gemma-4-31b-it", ""},
             {"gemini-embedding-001", ""}, {"gemini-2.5-proto", ""}, {"auto", ""}})
        EXPECT_EQ(GeminiQuota::tierOf(t.model), t.tier) << t.model;

    struct Case {
        const char* name;
        json answer;
        // "Pro 42 20:02" per window, in order; else the summary.
        std::vector<std::string> windows;
        std::string summary = {};
    };
    const std::string changed = "Gemini unavailable · unexpected answer from Code Assist";
    const auto of = [](std::vector<json> buckets) { return json{{"buckets", std::move(buckets)}}; };
    json extra = bucket("gemini-2.5-pro", 0.5);
    extra["remainingAmount"] = "700";
    extra["new"] = json::array({1});
    const Case cases[] = {
        {"several models per tier, the lowest with its reset",
            of({bucket("gemini-2.5-flash", 0.9), bucket("gemini-2.5-pro", 0.42),
                bucket("gemini-3.1-pro-preview", 0.7, "2026-12-17T01:00:00Z"), bucket("gemini-3-flash-preview", 0.55),
                bucket("gemini-2.5-flash-lite", 0.1)}),
            {"Pro 42 tonight", "Flash 55 tonight"}},
        {"Flash Lite where it is the only tier", of({bucket("gemini-2.5-flash-lite", 0.25)}),
            {"Flash Lite 25 tonight"}},
        {"Flash, then Pro: Pro still first", of({bucket("gemini-2.5-flash", 1), bucket("gemini-2.5-pro", 0)}),
            {"Pro 0 tonight", "Flash 100 tonight"}},
        {"a bucket without a model or a fraction is no limit",
            of({json{{"remainingFraction", 0.1}}, json{{"modelId", "gemini-2.5-pro"}}, bucket("gemini-2.5-pro", 0.5)}),
            {"Pro 50 tonight"}},
        {"no reset known", of({bucket("gemini-2.5-pro", 0.5, nullptr)}), {"Pro 50 none"}},
        {"a past reset says nothing of today",
            of({bucket("gemini-2.5-pro", 0.1, "2026-12-15T20:00:00Z"), bucket("gemini-2.5-flash", 0.8)}),
            {"Flash 80 tonight"}},
        {"every reset past", of({bucket("gemini-2.5-pro", 0.1, "2026-12-15T20:00:00Z")}), {},
            "Gemini unavailable · every daily limit in the answer has reset"},
        {"only models of no tier", of({bucket("gemma-4-31b-it", 0.3)}), {}, "Gemini reports no daily limits"},
        {"no buckets", json::object(), {}, "Gemini reports no daily limits"},
        {"unknown fields are ignored", of({extra}), {"Pro 50 tonight"}},
        {"a fraction above one", of({bucket("gemini-2.5-pro", 1.2)}), {}, changed},
        {"a fraction below zero", of({bucket("gemini-2.5-pro", -0.1)}), {}, changed},
        {"a fraction as text", of({bucket("gemini-2.5-pro", "0.5")}), {}, changed},
        {"a reset that is no time", of({bucket("gemini-2.5-pro", 0.5, "tonight")}), {}, changed},
        {"a model that is no text", of({json{{"modelId", 7}, {"remainingFraction", 0.5}}}), {}, changed},
        {"buckets that are no list", json{{"buckets", "none"}}, {}, changed},
        {"an answer that is no object", json::array(), {}, changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UsageState state = GeminiQuota::stateOf(c.answer, kNow);
        if (c.windows.empty()) {
            EXPECT_NE(state.kind(), UsageState::Kind::live);
            EXPECT_EQ(state.summary(), c.summary);
            continue;
        }
        ASSERT_EQ(state.kind(), UsageState::Kind::live) << state.summary();
        std::vector<std::string> windows;
        for (const UsageWindow& window : state.snapshot()->windows) {
            EXPECT_EQ(window.kind, WindowKind::daily);
            const std::optional<Instant>& at = window.fuel.resetsAt;
            windows.push_back(window.scope + " " + std::to_string(std::lround(window.fuel.remaining)) + " "
                + (!at                      ? "none"
                        : *at == kTonightAt ? "tonight"
                                            : "other"));
        }
        EXPECT_EQ(windows, c.windows);
        EXPECT_EQ(state.snapshot()->source, "Gemini CLI");
    }

    EXPECT_EQ(GeminiQuota::projectOf({{"cloudaicompanionProject", "proj-1"}}), "proj-1");
    EXPECT_EQ(GeminiQuota::projectOf({{"cloudaicompanionProject", {{"id", "proj-2"}}}}), "proj-2");
    EXPECT_EQ(GeminiQuota::projectOf({{"currentTier", {{"id", "free-tier"}}}}), std::nullopt);
    EXPECT_EQ(GeminiQuota::refusalMessage(R"({"error":{"code":403,"message":"The caller does not have permission."}})"),
        "The caller does not have permission");
    EXPECT_EQ(GeminiQuota::refusalMessage("<html>"), std::nullopt);
}

TEST(HttpClient, LoopbackIsTheLoopbackAddressesOnly)
{
    for (const char* url : {"http://127.0.0.1:80/x", "http://127.1.2.3", "http://localhost:9/", "http://[::1]:8/"})
        EXPECT_TRUE(isLoopbackUrl(url)) << url;
    for (const char* url : {"http://127.0.0.1.example.com/", "http://128.0.0.1/", "http://example.com/127.0.0.1",
             "http://127.0.0.1@example.com/", "http://1270.0.0.1/", "http://127.0.0/"})
        EXPECT_FALSE(isLoopbackUrl(url)) << url;
    EXPECT_EQ(urlHost("https://user@Cloudcode-PA.googleapis.com:443/v1"), "cloudcode-pa.googleapis.com");
}

// A loopback HTTP server answering each request from `route`, which sees
// the request's first line, headers and body as they came.
class Service {
public:
    struct Answer {
        int status = 200;
        std::string body;
        bool silent = false; // never answers
    };
    using Route = std::function<Answer(const std::string& request)>;

    explicit Service(Route route)
        : m_route(std::move(route))
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_socket, 8), 0);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Service()
    {
        m_stop = true;
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> requests()
    {
        std::lock_guard held(m_lock);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stop) {
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::string request;
            char buffer[4096];
            // The headers, then as much body as they announce.
            while (true) {
                const std::size_t end = request.find("\r\n\r\n");
                if (end != std::string::npos) {
                    const std::size_t length = request.find("Content-Length: ");
                    const std::size_t body = length == std::string::npos ? 0 : std::stoul(request.substr(length + 16));
                    if (request.size() >= end + 4 + body)
                        break;
                }
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            {
                std::lock_guard held(m_lock);
                m_requests.push_back(request);
            }
            const Answer answer = m_route(request);
            if (answer.silent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            } else {
                const std::string reply = "HTTP/1.1 " + std::to_string(answer.status)
                    + " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                    + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
                (void)!::write(client, reply.data(), reply.size());
            }
            ::close(client);
        }
    }

    Route m_route;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

const std::string kQuota = json{{"buckets", {bucket("gemini-2.5-pro", 0.42), bucket("gemini-2.5-flash", 0.8)}}}.dump();

// Code Assist's two methods as the CLI's sign-in meets them: the token
// `accepted` only.
Service::Answer codeAssist(const std::string& request, const std::string& accepted = "ya29.live")
{
    if (request.find("Authorization: Bearer " + accepted + "\r\n") == std::string::npos)
        return {401, R"({"error":{"code":401,"message":"Request had invalid authentication credentials."}})"};
    if (request.rfind("POST /v1internal:loadCodeAssist ", 0) == 0)
        return {200, R"({"currentTier":{"id":"standard-tier"},"cloudaicompanionProject":"proj-1"})"};
    if (request.rfind("POST /v1internal:retrieveUserQuota ", 0) == 0
        && request.find(R"({"project":"proj-1"})") != std::string::npos)
        return {200, kQuota};
    return {404, "{}"};
}

struct GeminiHome {
    test::TempDir dir;
    std::filesystem::path home = dir.path() / "home";

    GeminiHome()
    {
        std::filesystem::create_directories(home / ".gemini");
        write(".gemini/settings.json", R"({"security": {"auth": {"selectedType": "oauth-personal"}}} // at login)");
        write(".gemini/google_accounts.json", R"({"active": "ada@example.com", "old": []})");
        token("ya29.live", unixSeconds(kNow) + 3000);
    }
    void write(const std::string& name, const std::string& text) const { std::ofstream(home / name) << text; }
    void token(const std::string& access, double expiresAt) const
    {
        write(".gemini/oauth_creds.json",
            json{{"access_token", access}, {"refresh_token", "1//refresh-meterly"}, {"token_type", "Bearer"},
                {"expiry_date", expiresAt * 1000}}
                .dump());
        std::filesystem::permissions(home / ".gemini/oauth_creds.json", std::filesystem::perms(0600));
    }
    // A `gemini` that renews the token as the CLI does: writes the file anew.
    std::filesystem::path renewingCli(const std::string& access) const
    {
        const std::filesystem::path cli = dir.path() / "gemini";
        const json creds = {{"access_token", access}, {"refresh_token", "1//refresh-meterly"},
            {"expiry_date", (unixSeconds(kNow) + 3600) * 1000}};
        std::ofstream(cli) << "#!/bin/sh\necho \"$*\" >> '" << (dir.path() / "cli-calls").string() << "'\n"
                           << "printf '%s' '" << creds.dump()
                           << "' > \"${GEMINI_CLI_HOME:-$HOME}/.gemini/oauth_creds.json\"\n";
        std::filesystem::permissions(cli, std::filesystem::perms(0755));
        return cli;
    }
    GeminiClient client(const Service& service) const
    {
        GeminiClient client;
        client.home = home;
        client.variables = {{"GEMINI_CLI_HOME", home.string()}};
        client.endpoint = service.url();
        client.clock = [] { return kNow; };
        client.timeout = 5;
        client.workingDirectory = dir.path();
        return client;
    }
};

TEST(GeminiClient, ReadsTheDailyLimitsWithTheCLIsSignIn)
{
    GeminiHome home;
    Service service([](const std::string& request) { return codeAssist(request); });
    GeminiClient client = home.client(service);
    GeminiClient::Memory memory;
    const UsageState state = client.read(memory);
    ASSERT_EQ(state.kind(), UsageState::Kind::live) << state.summary();
    ASSERT_EQ(state.snapshot()->windows.size(), 2u);
    EXPECT_EQ(state.snapshot()->windows[0].scope, "Pro");
    EXPECT_NEAR(state.snapshot()->windows[0].fuel.remaining, 42, 1e-9);
    EXPECT_EQ(state.snapshot()->windows[0].fuel.resetsAt, kTonightAt);
    EXPECT_EQ(state.snapshot()->windows[1].scope, "Flash");
    EXPECT_EQ(state.snapshot()->who, "ada@example.com");
    EXPECT_EQ(client.signInType(), "oauth-personal");

    // The project is asked once for the account; a second read asks the quota alone.
    ASSERT_EQ(client.read(memory).kind(), UsageState::Kind::live);
    std::vector<std::string> methods;
    for (const std::string& request : service.requests())
        methods.push_back(request.substr(0, request.find(' ', 5)));
    EXPECT_EQ(methods,
        (std::vector<std::string>{"POST /v1internal:loadCodeAssist", "POST /v1internal:retrieveUserQuota",
            "POST /v1internal:retrieveUserQuota"}));
    EXPECT_NE(service.requests()[0].find(R"("pluginType":"GEMINI")"), std::string::npos);

    // Signed in as someone else: the project is asked again.
    home.write(".gemini/google_accounts.json", R"({"active": "grace@example.com"})");
    ASSERT_EQ(client.read(memory).kind(), UsageState::Kind::live);
    EXPECT_EQ(service.requests().size(), 5u);
    // GOOGLE_CLOUD_PROJECT is the project, as the CLI takes it.
    GeminiClient::Memory fresh;
    client.project = "proj-1";
    ASSERT_EQ(client.read(fresh).kind(), UsageState::Kind::live);
    EXPECT_EQ(service.requests().size(), 6u);

    // The token file is as it was: read, never written.
    EXPECT_EQ(
        std::filesystem::status(home.home / ".gemini/oauth_creds.json").permissions() & std::filesystem::perms::all,
        std::filesystem::perms(0600));
}

TEST(GeminiClient, AnExpiredOrRefusedTokenIsRenewedByTheCLIOnce)
{
    for (const bool expiredInFile : {true, false}) {
        SCOPED_TRACE(expiredInFile ? "the file says it has expired" : "the service refuses it");
        GeminiHome home;
        home.token("ya29.old", expiredInFile ? unixSeconds(kNow) - 10 : unixSeconds(kNow) + 3000);
        Service service([](const std::string& request) { return codeAssist(request, "ya29.renewed"); });
        GeminiClient client = home.client(service);
        client.executable = home.renewingCli("ya29.renewed");
        GeminiClient::Memory memory;
        const UsageState state = client.read(memory);
        EXPECT_EQ(state.kind(), UsageState::Kind::live) << state.summary();
        std::ifstream calls(home.dir.path() / "cli-calls");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(calls), {}), "models list -o json\n");
    }

    // A CLI that cannot renew it: the user signs in again; the CLI is run once.
    GeminiHome home;
    home.token("ya29.old", unixSeconds(kNow) + 3000);
    Service service([](const std::string& request) { return codeAssist(request, "ya29.never"); });
    GeminiClient client = home.client(service);
    client.executable = home.renewingCli("ya29.still-refused");
    GeminiClient::Memory memory;
    EXPECT_EQ(client.read(memory).summary(), "Gemini sign-in expired · run gemini to sign in again");
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST(GeminiClient, EveryOtherOutcomeIsAStateOfItsOwn)
{
    struct Case {
        const char* name;
        std::function<void(GeminiHome&, GeminiClient&)> arrange;
        Service::Route route;
        std::string summary;
    };
    const auto live = [](const std::string& request) { return codeAssist(request); };
    const Case cases[] = {
        {"an API key",
            [](GeminiHome& home, GeminiClient&) {
                home.write(".gemini/settings.json", R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
            },
            live, "Gemini CLI uses an API key: no daily limits to show"},
        {"Vertex AI, as earlier CLIs wrote it",
            [](GeminiHome& home, GeminiClient&) {
                home.write(".gemini/settings.json", R"({"selectedAuthType":"vertex-ai"})");
            },
            live, "Gemini CLI uses Vertex AI: no daily limits to show"},
        {"tokens kept encrypted", [](GeminiHome&, GeminiClient& client) { client.encryptedStorage = true; }, live,
            GeminiClient::kEncrypted},
        {"the encrypted file in the token file's stead",
            [](GeminiHome& home, GeminiClient&) {
                std::filesystem::remove(home.home / ".gemini/oauth_creds.json");
                home.write(".gemini/gemini-credentials.json", "c2VjcmV0");
            },
            live, GeminiClient::kEncrypted},
        {"not signed in",
            [](GeminiHome& home, GeminiClient&) { std::filesystem::remove(home.home / ".gemini/oauth_creds.json"); },
            live, GeminiClient::kNotSignedIn},
        {"a token file of another shape",
            [](GeminiHome& home, GeminiClient&) {
                home.write(".gemini/oauth_creds.json", R"({"token": "ya29.live"})");
            },
            live, "Gemini unavailable · the Gemini CLI's oauth_creds.json cannot be read"},
        {"refused", [](GeminiHome&, GeminiClient&) {},
            [](const std::string&) {
                return Service::Answer{
                    403, R"({"error":{"code":403,"message":"The caller does not have permission.\nMore"}})"};
            },
            "Gemini unavailable · Code Assist answered 403: The caller does not have permission"},
        {"no project", [](GeminiHome&, GeminiClient&) {},
            [](const std::string&) {
                return Service::Answer{200, R"({"currentTier":{"id":"free-tier"}})"};
            },
            "Gemini unavailable · Code Assist names no project for this account"},
        {"an answer that is not JSON", [](GeminiHome&, GeminiClient&) {},
            [](const std::string&) {
                return Service::Answer{200, "<html>"};
            },
            "Gemini unavailable · unexpected answer from Code Assist"},
        {"an endpoint that is not https",
            [](GeminiHome&, GeminiClient& client) { client.endpoint = "http://example.com"; }, live,
            "Gemini unavailable · CODE_ASSIST_ENDPOINT is not an https address"},
        {"unreachable", [](GeminiHome&, GeminiClient& client) { client.endpoint = "http://127.0.0.1:1"; }, live,
            "Gemini unavailable · cannot reach 127.0.0.1: "},
        {"an answer that never comes", [](GeminiHome&, GeminiClient& client) { client.timeout = 1; },
            [](const std::string&) {
                return Service::Answer{200, "", true};
            },
            "Gemini timed out · retry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeminiHome home;
        Service service(c.route);
        GeminiClient client = home.client(service);
        c.arrange(home, client);
        GeminiClient::Memory memory;
        const UsageState state = client.read(memory);
        EXPECT_NE(state.kind(), UsageState::Kind::live);
        EXPECT_EQ(state.summary().substr(0, c.summary.size()), c.summary);
        EXPECT_EQ(state.summary().find("ya29"), std::string::npos) << "no token in what is shown";
    }
}

} // namespace
} // namespace meterly
