#include "core/gemini/GeminiClient.h"

#include "core/Version.h"
#include "core/codex/CodexClient.h"
#include "core/gemini/GeminiQuota.h"
#include "core/model/JsonRules.h"
#include "core/model/Text.h"
#include "core/reader/ProviderReader.h"
#include "core/tools/ToolLocator.h"
#include "platform/FileIO.h"
#include "platform/HttpClient.h"

#include <nlohmann/json.hpp>

#include <string.h>

#include <chrono>
#include <thread>

namespace meterly {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uintmax_t kFileLimit = 64 * 1024;
// A token this close to its end is renewed first: it could end mid-read.
constexpr double kExpiryMargin = 60; // seconds

// Bytes that held a token, overwritten when they go.
struct Wiped {
    std::string& text;
    ~Wiped() { explicit_bzero(text.data(), text.size()); }
};

json readJson(const std::filesystem::path& file)
{
    auto bytes = FileIO::readFile(file, kFileLimit);
    if (!bytes)
        return nullptr;
    Wiped wiped{bytes.value()};
    // The CLI's settings allow comments.
    return json::parse(bytes.value(), nullptr, false, true);
}

using JsonRules::member;

// The token file's access token and when it ends (seconds since the epoch).
struct Token {
    std::string access;
    std::optional<double> expiresAt;
    ~Token() { explicit_bzero(access.data(), access.size()); }
};

enum class TokenRead { read, missing, unreadable };

TokenRead readToken(const std::filesystem::path& file, Token& token)
{
    auto bytes = FileIO::readFile(file, kFileLimit);
    if (!bytes)
        return bytes.error() == std::errc::no_such_file_or_directory ? TokenRead::missing : TokenRead::unreadable;
    Wiped wiped{bytes.value()};
    json creds = json::parse(bytes.value(), nullptr, false);
    const json* access = member(creds, "access_token");
    if (!access || !access->is_string() || access->get_ref<const std::string&>().empty()) {
        if (creds.is_object())
            for (auto& [name, value] : creds.items())
                if (value.is_string())
                    explicit_bzero(value.get_ref<std::string&>().data(), value.get_ref<std::string&>().size());
        return TokenRead::unreadable;
    }
    token.access = access->get<std::string>();
    if (const json* expiry = member(creds, "expiry_date"); expiry && expiry->is_number())
        token.expiresAt = expiry->get<double>() / 1000;
    for (auto& [name, value] : creds.items())
        if (value.is_string())
            explicit_bzero(value.get_ref<std::string&>().data(), value.get_ref<std::string&>().size());
    return TokenRead::read;
}

std::string describeType(const std::string& type)
{
    if (type == "gemini-api-key")
        return "Gemini CLI uses an API key: no daily limits to show";
    if (type == "vertex-ai")
        return "Gemini CLI uses Vertex AI: no daily limits to show";
    return "Gemini CLI signs in another way: no daily limits to show";
}

std::string unavailable(const std::string& why)
{
    return "Gemini unavailable \u00B7 " + why;
}

} // namespace

GeminiClient GeminiClient::located(const HostPaths& paths, const Account& account)
{
    return located(paths, account, ToolLocator::locate(toolOf(Provider::gemini), paths));
}

GeminiClient GeminiClient::located(const HostPaths& paths, const Account& account, const ToolLocation& location)
{
    GeminiClient client;
    client.executable = location.path;
    client.launchProblem = ToolLocator::launchProblem(location);
    client.variables = accountVariables(Provider::gemini, account);
    if (!account.isDefault())
        client.home = account.folder;
    else
        client.home = paths.variable("GEMINI_CLI_HOME").value_or(paths.home.string());
    client.endpoint = paths.variable("CODE_ASSIST_ENDPOINT").value_or(kDefaultEndpoint);
    client.project = paths.variable("GOOGLE_CLOUD_PROJECT").value_or("");
    client.encryptedStorage
        = paths.variable("GEMINI_FORCE_ENCRYPTED_FILE_STORAGE") == std::optional<std::string>("true");
    client.workingDirectory = CodexClient::defaultWorkingDirectory();
    return client;
}

std::string GeminiClient::signInType() const
{
    const json settings = readJson(home / ".gemini/settings.json");
    const json* type = member(settings, "security");
    type = type ? member(*type, "auth") : nullptr;
    type = type ? member(*type, "selectedType") : nullptr;
    // Earlier CLIs kept it at the top.
    if (!type)
        type = member(settings, "selectedAuthType");
    return type && type->is_string() ? Text::plainLine(type->get_ref<const std::string&>(), 40) : std::string();
}

bool GeminiClient::signedInWithGoogle() const
{
    const std::string type = signInType();
    return type == "oauth-personal" || (type.empty() && FileIO::exists(tokenFile()));
}

std::string GeminiClient::who() const
{
    const json accounts = readJson(home / ".gemini/google_accounts.json");
    const json* active = member(accounts, "active");
    return active && active->is_string() ? Text::plainLine(active->get_ref<const std::string&>(), 120) : std::string();
}

UsageState GeminiClient::read(Memory& memory) const
{
    std::string base = endpoint;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    const std::string scheme = base.substr(0, base.find("://"));
    if (urlHost(base).empty() || (scheme != "https" && !(scheme == "http" && isLoopbackUrl(base))))
        return UsageState::unavailable(unavailable("CODE_ASSIST_ENDPOINT is not an https address"));

    const std::string type = signInType();
    if (!type.empty() && type != "oauth-personal")
        return UsageState::unavailable(describeType(type));
    if (encryptedStorage)
        return UsageState::unavailable(kEncrypted);

    const auto deadline
        = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };

    Token token;
    switch (readToken(tokenFile(), token)) {
    case TokenRead::read: break;
    case TokenRead::missing:
        // The encrypted file the CLI keeps in the keyring's stead.
        if (FileIO::exists(home / ".gemini/gemini-credentials.json"))
            return UsageState::unavailable(kEncrypted);
        return UsageState::unavailable(kNotSignedIn);
    case TokenRead::unreadable:
        return UsageState::unavailable(unavailable("the Gemini CLI's oauth_creds.json cannot be read"));
    }

    // The CLI renews the token and writes its own file; Meterly reads it again.
    bool renewed = false;
    const auto renew = [&]() -> bool {
        renewed = true;
        if (!executable || launchProblem)
            return false;
        ChildProcess::Options options;
        options.executable = *executable;
        options.arguments = {"models", "list", "-o", "json"};
        options.environment = ChildProcess::withToolFolderFirst(
            ChildProcess::withVariables(ChildProcess::currentEnvironment(), variables), *executable);
        options.workingDirectory = workingDirectory;
        std::optional<ChildProcess> child = ChildProcess::spawn(options);
        if (!child)
            return false;
        while (child->running() && left() > 0ms)
            std::this_thread::sleep_for(20ms);
        child->terminate(1000ms);
        Token fresh;
        if (readToken(tokenFile(), fresh) != TokenRead::read)
            return false;
        std::swap(token.access, fresh.access);
        token.expiresAt = fresh.expiresAt;
        return true;
    };
    const auto expired = [&] { return token.expiresAt && *token.expiresAt <= unixSeconds(clock()) + kExpiryMargin; };
    const char* kExpired = "Gemini sign-in expired \u00B7 run gemini to sign in again";
    if (expired() && (!renew() || expired()))
        return UsageState::unavailable(kExpired);

    auto http = HttpClient::load();
    if (!http)
        return UsageState::unavailable(unavailable(http.error()));

    // One method of Code Assist; a refused token is renewed once.
    const auto ask = [&](const std::string& method, const std::string& body) -> Result<json, UsageState> {
        for (;;) {
            if (left() <= 0ms)
                return failed(UsageState::unavailable("Gemini timed out \u00B7 retry"));
            HttpRequest request;
            request.url = base + "/v1internal:" + method;
            request.body = body;
            request.timeout = left();
            request.headers = {"Content-Type: application/json", "Accept: application/json",
                "User-Agent: Meterly/" + std::string(meterlyVersion()), "Authorization: Bearer " + token.access};
            auto answer = http->send(request);
            Wiped header{request.headers.back()};
            if (!answer && answer.error().timedOut)
                return failed(UsageState::unavailable("Gemini timed out \u00B7 retry"));
            if (!answer)
                return failed(
                    UsageState::unavailable(unavailable("cannot reach " + urlHost(base) + ": " + answer.error().why)));
            if (answer->status == 401 && !renewed) {
                if (!renew())
                    return failed(UsageState::unavailable(kExpired));
                continue;
            }
            if (answer->status == 401)
                return failed(UsageState::unavailable(kExpired));
            if (answer->status != 200) {
                const std::optional<std::string> message = GeminiQuota::refusalMessage(answer->body);
                return failed(UsageState::unavailable(unavailable(
                    "Code Assist answered " + std::to_string(answer->status) + (message ? ": " + *message : ""))));
            }
            json parsed = json::parse(answer->body, nullptr, false);
            if (parsed.is_discarded())
                return failed(UsageState::unavailable(unavailable("unexpected answer from Code Assist")));
            return parsed;
        }
    };

    const std::string whoNow = who();
    std::string chosen = project;
    if (chosen.empty()) {
        std::lock_guard held(memory.lock);
        if (memory.who == whoNow)
            chosen = memory.project;
    }
    if (chosen.empty()) {
        const json metadata = {{"metadata",
            {{"ideType", "IDE_UNSPECIFIED"}, {"platform", "PLATFORM_UNSPECIFIED"}, {"pluginType", "GEMINI"}}}};
        auto loaded = ask("loadCodeAssist", metadata.dump());
        if (!loaded)
            return loaded.error();
        const std::optional<std::string> named = GeminiQuota::projectOf(loaded.value());
        if (!named)
            return UsageState::unavailable(unavailable("Code Assist names no project for this account"));
        chosen = *named;
        std::lock_guard held(memory.lock);
        memory.who = whoNow;
        memory.project = chosen;
    }

    auto quota = ask("retrieveUserQuota", json{{"project", chosen}}.dump());
    if (!quota)
        return quota.error();
    UsageState state = GeminiQuota::stateOf(quota.value(), clock());
    if (state.kind() != UsageState::Kind::live)
        return state;
    UsageSnapshot snapshot = *state.snapshot();
    snapshot.who = whoNow;
    return UsageState::live(std::move(snapshot));
}

} // namespace meterly
