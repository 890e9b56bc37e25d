#include "core/codex/CodexClient.h"

#include "core/codex/RPCProcess.h"
#include "core/codex/UsageParser.h"
#include "core/model/Text.h"
#include "platform/FileIO.h"

#include <cstdlib>

namespace meterly {
namespace {

using json = nlohmann::json;

UsageState stateOf(const RPCProcess::Failure& failure)
{
    if (failure.isTimeout())
        return UsageState::unavailable("Codex timed out · retry");
    return UsageState::unavailable("Codex unavailable · check sign-in or connection");
}

} // namespace

CodexClient CodexClient::located(const HostPaths& paths)
{
    const ToolLocation location = ToolLocator::locate(toolOf(Provider::chatGPT), paths);
    CodexClient client;
    client.executable = location.path;
    client.launchProblem = ToolLocator::launchProblem(location);
    return client;
}

std::filesystem::path CodexClient::defaultWorkingDirectory()
{
    // An empty TMPDIR counts as unset, so the child is not given an empty working directory.
    if (const char* directory = std::getenv("TMPDIR"); directory && *directory)
        return directory;
    return "/tmp";
}

UsageState CodexClient::read() const
{
    if (launchProblem)
        return UsageState::unavailable(*launchProblem);
    if (!executable)
        return UsageState::unavailable("Install Codex to connect");

    auto launched
        = RPCProcess::launch(*executable, std::chrono::duration<double>(timeout), workingDirectory, variables);
    if (!launched)
        return stateOf(launched.error());
    RPCProcess& rpc = launched.value();

    const json clientInfo = {{"name", "meterly"}, {"title", "Meterly"}, {"version", "1.0.0"}};
    if (auto initialized = rpc.request(0, "initialize", json{{"clientInfo", clientInfo}}); !initialized)
        return stateOf(initialized.error());
    if (auto failure = rpc.notify("initialized"))
        return stateOf(*failure);

    auto account = rpc.request(1, "account/read", json{{"refreshToken", false}});
    if (!account)
        return stateOf(account.error());
    auto member = account->find("account");
    if (member == account->end() || !member->is_object())
        return UsageState::authRequired();
    auto type = member->find("type");
    const std::string accountType = type != member->end() && type->is_string() ? type->get<std::string>() : "";
    if (accountType != "chatgpt" && accountType != "chatgptAuthTokens")
        return UsageState::unavailable("ChatGPT sign-in required · API quotas differ");
    auto plan = member->find("planType");
    if (plan != member->end() && plan->is_string() && Text::lowercased(plan->get<std::string>()) == "free")
        return UsageState::freePlan();

    auto limits = rpc.request(2, "account/rateLimits/read");
    if (!limits)
        return stateOf(limits.error());
    std::optional<UsageSnapshot> snapshot = UsageParser::snapshotOfDocument(*limits, currentInstant());
    if (!snapshot)
        return UsageState::unavailable("Codex unavailable · check sign-in or connection");
    if (auto email = member->find("email"); email != member->end() && email->is_string())
        snapshot->who = Text::plainLine(email->get_ref<const std::string&>(), UsageSnapshot::kWhoLimit);
    return UsageState::live(std::move(*snapshot));
}

} // namespace meterly
