// A stand-in for the Copilot CLI's `copilot --headless --stdio`: reads JSON-RPC
// requests in LSP framing (a Content-Length header, an empty line, the JSON)
// on standard input and answers them as the test asks. `--headless`,
// `--stdio` and `--no-auto-update` are accepted and ignored; `--version`
// prints the version line and exits. Flags:
//
//   --state NAME      live (default: 177 of 300 used, 41 % left), overage (310
//                     of 300, 0 % left), unlimited, signed-out, no-quota (the
//                     account methods are unknown), malformed (a quota that is
//                     a string)
//   --quota JSON      the `account.getQuota` result as given
//   --auth JSON       the `account.getCurrentAuth` result as given (also when signed out)
//   --reset TEXT      the signed-in user's quota_reset_date_utc (default: the
//                     first of next month, midnight UTC)
//   --silent          never answer
//   --ignore-term     ignore SIGTERM
//   --linger          stay after standard input ends
//   --bad-frame       answer `connect` with a header that is no Content-Length
//   --record FILE     append every message received to FILE
//   --pid-file FILE   write the process id to FILE
//
// With COPILOT_HOME set, as for an account of its own, the file
// fake_copilot.json there (an object with `quota` and/or `auth`) gives those answers.
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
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

void send(const json& message)
{
    const std::string body = message.dump();
    writeOut("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The next message on standard input, or none at its end.
std::optional<json> receive()
{
    std::string header;
    std::size_t length = 0;
    while (true) {
        if (!std::getline(std::cin, header))
            return std::nullopt;
        if (!header.empty() && header.back() == '\r')
            header.pop_back();
        if (header.empty())
            break;
        if (header.rfind("Content-Length:", 0) == 0)
            length = std::stoul(header.substr(15));
    }
    std::string body(length, '\0');
    if (!std::cin.read(body.data(), static_cast<std::streamsize>(length)))
        return std::nullopt;
    return json::parse(body, nullptr, false);
}

json premium(double entitlement, double used, bool unlimited)
{
    const double remaining = unlimited ? 100 : 100.0 * (entitlement - used) / entitlement;
    return {{"isUnlimitedEntitlement", unlimited}, {"entitlementRequests", unlimited ? 0 : entitlement},
        {"usedRequests", unlimited ? 0 : used}, {"usageAllowedWithExhaustedQuota", false},
        {"overage", used > entitlement ? used - entitlement : 0}, {"overageAllowedWithExhaustedQuota", false},
        {"remainingPercentage", remaining}, {"resetDate", "2026-12-17T12:00:00.000Z"}};
}

} // namespace

int main(int argc, char** argv)
{
    std::string state = "live", reset;
    {
        const std::time_t now = std::time(nullptr);
        std::tm at{};
        ::gmtime_r(&now, &at);
        const int month = at.tm_mon == 11 ? 1 : at.tm_mon + 2, year = at.tm_year + 1900 + (at.tm_mon == 11 ? 1 : 0);
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02d-01T00:00:00.000Z", year, month);
        reset = text;
    }
    std::optional<json> quota, auth;
    bool silent = false, badFrame = false, linger = false;
    std::string record;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (flag == "--version") {
            std::printf("GitHub Copilot CLI 1.0.102.\nRun 'copilot update' to check for updates.\n");
            return 0;
        }
        if (flag == "--state")
            state = value();
        else if (flag == "--quota")
            quota = json::parse(value());
        else if (flag == "--auth")
            auth = json::parse(value());
        else if (flag == "--reset")
            reset = value();
        else if (flag == "--silent")
            silent = true;
        else if (flag == "--ignore-term")
            ::signal(SIGTERM, SIG_IGN);
        else if (flag == "--linger")
            linger = true;
        else if (flag == "--bad-frame")
            badFrame = true;
        else if (flag == "--record")
            record = value();
        else if (flag == "--pid-file")
            std::ofstream(value()) << ::getpid() << "\n";
    }

    if (const char* home = std::getenv("COPILOT_HOME"); home && *home) {
        std::ifstream file(std::string(home) + "/fake_copilot.json");
        if (file) {
            const json answers = json::parse(file);
            if (answers.contains("quota"))
                quota = answers["quota"];
            if (answers.contains("auth"))
                auth = answers["auth"];
        }
    }
    const bool unlimited = state == "unlimited", authGiven = auth.has_value();
    if (!quota) {
        if (state == "malformed")
            quota = json{{"quotaSnapshots", {{"premium_interactions", "41 %"}}}};
        else
            quota = json{{"quotaSnapshots",
                {{"chat", premium(0, 0, true)}, {"completions", premium(0, 0, true)},
                    {"premium_interactions", premium(300, state == "overage" ? 310 : 177, unlimited)}}}};
    }
    if (!auth) {
        json user = {{"login", "octo"}, {"copilot_plan", unlimited ? "enterprise" : "individual_pro"},
            {"quota_reset_date_utc", reset}};
        auth = json{
            {"authInfo", {{"type", "user"}, {"host", "https://github.com"}, {"login", "octo"}, {"copilotUser", user}}}};
    }

    while (std::optional<json> message = receive()) {
        if (!record.empty())
            std::ofstream(record, std::ios::app) << message->dump() << "\n";
        if (silent || !message->is_object() || !message->contains("id"))
            continue;
        const json id = (*message)["id"];
        const std::string method = message->value("method", "");
        // A notification of the server's own, which a client passes over.
        send({{"jsonrpc", "2.0"}, {"method", "session.log"}, {"params", {{"text", "ready"}}}});
        if (method == "connect") {
            if (badFrame) {
                writeOut("Content-Type: application/json\r\n\r\n{}");
                continue;
            }
            send({{"jsonrpc", "2.0"}, {"id", id},
                {"result", {{"ok", true}, {"protocolVersion", 3}, {"version", "1.0.102"}}}});
        } else if (state == "no-quota" && method.rfind("account.", 0) == 0) {
            send({{"jsonrpc", "2.0"}, {"id", id},
                {"error", {{"code", -32601}, {"message", "Unhandled method " + method}}}});
        } else if (state == "signed-out" && method == "account.getQuota") {
            send({{"jsonrpc", "2.0"}, {"id", id},
                {"error",
                    {{"code", -32603},
                        {"message",
                            "Request account.getQuota failed with message: Not authenticated. Please "
                            "authenticate first."}}}});
        } else if (state == "signed-out" && method == "account.getCurrentAuth") {
            send({{"jsonrpc", "2.0"}, {"id", id}, {"result", authGiven ? *auth : json::object()}});
        } else if (method == "account.getQuota") {
            send({{"jsonrpc", "2.0"}, {"id", id}, {"result", *quota}});
        } else if (method == "account.getCurrentAuth") {
            send({{"jsonrpc", "2.0"}, {"id", id}, {"result", *auth}});
        } else {
            send({{"jsonrpc", "2.0"}, {"id", id},
                {"error", {{"code", -32601}, {"message", "Unhandled method " + method}}}});
        }
    }
    while (linger)
        ::pause();
    return 0;
}
