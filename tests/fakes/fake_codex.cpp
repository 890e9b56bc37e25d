// A stand-in for `codex app-server`: reads newline-delimited JSON requests on
// standard input and answers them as the test asks. Flags (before or after
// "app-server", which is accepted and ignored):
//
//   --account JSON          the `account/read` result (default: a ChatGPT Plus account)
//   --rate-limits JSON      the `account/rateLimits/read` result
//   --error-on METHOD       answer METHOD with an `error` member
//   --error-and-result-on METHOD   answer with both `error` and `result`
//   --raw-result-on METHOD=JSON    answer METHOD with `result` set to JSON as given
//   --noise                 before every answer: notifications, an answer for
//                           another id, the right id as a string, an array line
//   --ahead                 answer `initialize` and `account/read` in one write
//   --garbage-on METHOD     answer METHOD with a line that is not JSON
//   --huge-line             answer the first request with 1,048,577 bytes and no line feed
//   --silent                never answer
//   --exit-at-once          exit before reading anything
//   --ignore-term           ignore SIGTERM
//   --linger                stay after standard input ends
//   --delay-ms N            wait N ms before every answer
//   --record FILE           append every line received to FILE
//   --pid-file FILE         write the process id to FILE
//
// With CODEX_HOME set, as for an account of its own, the file fake_codex.json
// there (an object with `account` and/or `rateLimits`) replaces those answers.
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

using json = nlohmann::json;

namespace {

void writeOut(const std::string& text)
{
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(1, rest.data(), rest.size());
        if (n <= 0)
            std::exit(0);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string line(const json& value)
{
    return value.dump() + "\n";
}

} // namespace

int main(int argc, char** argv)
{
    // Shaped as Codex CLI 0.177.3 answers for a ChatGPT Plus sign-in (0.169.0 answers the same
    // without the second bucket, the limit's unit and the update's reason).
    json account = json::parse(R"({"account":{"type":"chatgpt","email":"ada@example.com","planType":"plus",
        "workspaceName":null},"userId":"user-1","requiresOpenaiAuth":true,
        "workspaceRouting":{"chatgptAccountId":"acct-1","backendOrigin":"https://chatgpt.invalid",
        "accountRoutingOverride":"NO_CONSTRAINT"}})");
    json rateLimits = json::parse(R"({"ordinaryUsageAllowed":null,"rateLimits":{"limitId":"codex","limitName":null,
        "normalModelSlug":null,
        "primary":{"usedPercent":25,"windowDurationMins":300,"resetsAt":4102444800},
        "secondary":{"usedPercent":60,"windowDurationMins":10080,"resetsAt":4102531200},
        "credits":{"hasCredits":false,"unlimited":false,"balance":"0"},"individualLimit":null,
        "spendControlReached":null,"planType":"plus","rateLimitReachedType":null},
        "rateLimitsByLimitId":{"codex":{"limitId":"codex","limitName":null,"normalModelSlug":null,
        "primary":{"usedPercent":25,"windowDurationMins":300,"resetsAt":4102444800},
        "secondary":{"usedPercent":60,"windowDurationMins":10080,"resetsAt":4102531200},
        "credits":{"hasCredits":false,"unlimited":false,"balance":"0"},"individualLimit":null,
        "spendControlReached":null,"planType":"plus","rateLimitReachedType":null},
        "codex_other":{"limitId":"codex_other","limitName":"Other model","normalModelSlug":null,
        "primary":{"usedPercent":90,"windowDurationMins":300,"resetsAt":4102444800},"secondary":null,
        "credits":null,"individualLimit":{"limit":"100","used":"90","unit":"credits"},
        "spendControlReached":null,"planType":"plus","rateLimitReachedType":null}},
        "rateLimitResetCredits":null,"accountId":null,"rateLimitUpsell":null})");
    std::map<std::string, std::string> errorOn, bothOn, garbageOn, rawOn;
    bool noise = false, ahead = false, hugeLine = false, silent = false, linger = false;
    int delayMs = 0;
    std::string record;

    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fake_codex: %s needs a value\n", flag.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (flag == "app-server")
            continue;
        else if (flag == "--account")
            account = json::parse(next());
        else if (flag == "--rate-limits")
            rateLimits = json::parse(next());
        else if (flag == "--error-on")
            errorOn[next()] = "";
        else if (flag == "--error-and-result-on")
            bothOn[next()] = "";
        else if (flag == "--garbage-on")
            garbageOn[next()] = "";
        else if (flag == "--raw-result-on") {
            const std::string value = next();
            const auto equals = value.find('=');
            rawOn[value.substr(0, equals)] = value.substr(equals + 1);
        } else if (flag == "--noise")
            noise = true;
        else if (flag == "--ahead")
            ahead = true;
        else if (flag == "--huge-line")
            hugeLine = true;
        else if (flag == "--silent")
            silent = true;
        else if (flag == "--exit-at-once")
            return 0;
        else if (flag == "--linger")
            linger = true;
        else if (flag == "--ignore-term")
            ::signal(SIGTERM, SIG_IGN);
        else if (flag == "--delay-ms")
            delayMs = std::stoi(next());
        else if (flag == "--record")
            record = next();
        else if (flag == "--pid-file")
            std::ofstream(next()) << ::getpid() << "\n";
        else {
            std::fprintf(stderr, "fake_codex: unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    if (const char* home = std::getenv("CODEX_HOME"); home && *home) {
        std::ifstream file(std::string(home) + "/fake_codex.json");
        if (file) {
            const json answers = json::parse(file);
            account = answers.value("account", account);
            rateLimits = answers.value("rateLimits", rateLimits);
        }
    }
    // Like the real tool, it talks on standard error; the client must not care.
    std::fprintf(stderr, "\x1b[33mWARN\x1b[0m fake codex starting\n");

    std::string text;
    bool answeredAhead = false;
    while (std::getline(std::cin, text)) {
        if (!record.empty())
            std::ofstream(record, std::ios::app) << text << "\n";
        json message = json::parse(text, nullptr, false);
        if (message.is_discarded() || !message.is_object() || !message.contains("id"))
            continue; // notifications and junk get no answer
        if (silent)
            continue;
        if (hugeLine) {
            writeOut(std::string(1'048'577, 'x'));
            continue;
        }
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

        const json id = message["id"];
        const std::string method = message.value("method", "");
        std::string out;
        if (noise) {
            out += line({{"method", "configWarning"}, {"params", {{"summary", "a warning"}}}, {"emittedAtMs", 1}});
            out += line({{"method", "remoteControl/status/changed"}, {"params", {{"status", "disabled"}}}});
            out += line({{"id", 4242}, {"result", json::object()}});
            out += line({{"id", id.dump()}, {"result", json::object()}});
            out += line({{"id", 1.5}, {"result", json::object()}});
            out += line(json::array({1, 2}));
        }
        if (ahead && answeredAhead && method == "account/read")
            continue; // answered already
        if (errorOn.count(method)) {
            out += line({{"id", id}, {"error", {{"code", -32600}, {"message", "refused"}}}});
        } else if (bothOn.count(method)) {
            out += line({{"id", id}, {"error", {{"code", -1}}}, {"result", json::object()}});
        } else if (garbageOn.count(method)) {
            out += "this is not json\n";
        } else if (rawOn.count(method)) {
            out += "{\"id\":" + id.dump() + ",\"result\":" + rawOn[method] + "}\n";
        } else if (method == "initialize") {
            out += line({{"id", id}, {"result", {{"userAgent", "fake_codex/0.0.0"}, {"platformFamily", "unix"}}}});
            // The real tool follows its answer with notifications nobody asked for.
            out += line(
                {{"method", "configWarning"}, {"params", {{"summary", "bubblewrap not found"}}}, {"emittedAtMs", 1}});
            out += line(
                {{"method", "remoteControl/status/changed"}, {"params", {{"status", "disabled"}}}, {"emittedAtMs", 1}});
            if (ahead) {
                out += line({{"id", 1}, {"result", account}});
                answeredAhead = true;
            }
        } else if (method == "account/read") {
            out += line({{"id", id}, {"result", account}});
            if (account.contains("account") && account["account"].is_object())
                out += line({{"method", "account/updated"},
                    {"params",
                        {{"authMode", account["account"]["type"]},
                            {"planType", account["account"].value("planType", json())},
                            {"reason", "workspaceRoutingReady"}}},
                    {"emittedAtMs", 1}});
        } else if (method == "account/rateLimits/read") {
            out += line({{"id", id}, {"result", rateLimits}});
        } else {
            out += line({{"id", id}, {"error", {{"code", -32600}, {"message", "unknown method"}}}});
        }
        writeOut(out);
    }
    while (linger)
        ::pause();
    return 0;
}
