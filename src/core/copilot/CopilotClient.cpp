#include "core/copilot/CopilotClient.h"

#include "core/codex/CodexClient.h"
#include "core/codex/RPCProcess.h"
#include "core/copilot/CopilotQuota.h"
#include "core/tools/ToolLocator.h"
#include "platform/FileIO.h"
#include "platform/Posix.h"

namespace meterly {
namespace {

using json = nlohmann::json;

// The CLI's own words, made one short line: its errors read "Request X failed
// with message: why".
std::string reasonOf(const RPCProcess::Failure& failure)
{
    std::string_view text = failure.message;
    static constexpr std::string_view kMarker = "failed with message: ";
    // "Request account.getQuota failed with message: no network" gives "no network". Text without
    // the marker is kept whole.
    if (const std::size_t at = text.find(kMarker); at != std::string_view::npos)
        text.remove_prefix(at + kMarker.size());
    return CopilotQuota::oneLine(text);
}

// The order decides the wording: a timeout first, then the CLI's own reason if it gave one. A
// remote error whose reason trims to nothing falls through to the general text at the end, so no
// summary stops after the dot.
UsageState stateOf(const RPCProcess::Failure& failure)
{
    if (failure.isTimeout())
        return UsageState::unavailable("Copilot timed out · retry");
    if (failure.isRemote() && !reasonOf(failure).empty())
        return UsageState::unavailable("Copilot unavailable · " + reasonOf(failure));
    if (failure.kind == RPCProcess::Failure::Kind::launch)
        return UsageState::unavailable("Copilot unavailable · the Copilot CLI could not be started");
    // A frame or message that is not JSON-RPC, an answer that is no object,
    // or the CLI gone before answering.
    return UsageState::unavailable("Copilot unavailable · no usable answer from the Copilot CLI");
}

UsageState withoutQuota(const std::string& version)
{
    return UsageState::unavailable(version.empty() ? "This Copilot CLI does not report quota"
                                                   : "Copilot CLI " + version + " does not report quota");
}

// Tells a CLI that lacks a method from one whose method failed: the first becomes "does not report
// quota", the second an error with its reason.
bool missingMethod(const RPCProcess::Failure& failure)
{
    return failure.isRemote() && failure.code == RPCProcess::kMethodNotFound;
}

} // namespace

CopilotClient CopilotClient::located(const HostPaths& paths)
{
    const ToolLocation location = ToolLocator::locate(toolOf(Provider::copilot), paths);
    CopilotClient client;
    client.executable = location.path;
    client.launchProblem = ToolLocator::launchProblem(location);
    client.workingDirectory = CodexClient::defaultWorkingDirectory();
    return client;
}

UsageState CopilotClient::read() const
{
    if (launchProblem)
        return UsageState::unavailable(*launchProblem);
    if (!executable)
        return UsageState::unavailable("Install the Copilot CLI to connect");

    const std::filesystem::path folder
        = workingDirectory.empty() ? CodexClient::defaultWorkingDirectory() : workingDirectory;
    // Its log goes to a folder of this read's own, removed with what the CLI
    // left in it once the CLI is gone: a read every five minutes would
    // otherwise leave 288 files a day in the user's ~/.copilot/logs.
    const std::filesystem::path logs = folder / ("meterly-copilot-" + FileIO::randomName());
    if (const std::error_code made = posix::makeFolder(logs, 0700))
        return UsageState::unavailable(
            "Copilot unavailable \u00B7 cannot make " + logs.string() + ": " + made.message());
    struct RemovedAfter {
        std::filesystem::path folder;
        ~RemovedAfter()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removed{logs};
    auto launched = RPCProcess::launch(*executable,
        {"--headless", "--stdio", "--no-auto-update", "--log-level", "none", "--log-dir", logs.string()},
        RPCProcess::Framing::contentLength, std::chrono::duration<double>(timeout), folder, variables);
    if (!launched)
        return stateOf(launched.error());
    RPCProcess& rpc = launched.value();

    auto connected = rpc.request(1, "connect", json::object());
    if (!connected)
        return missingMethod(connected.error()) ? withoutQuota("") : stateOf(connected.error());
    std::string version;
    if (auto found = connected->find("version"); found != connected->end() && found->is_string())
        version = CopilotQuota::oneLine(found->get_ref<const std::string&>());

    auto quota = rpc.request(2, "account.getQuota", json::object());
    if (!quota && missingMethod(quota.error()))
        return withoutQuota(version);
    auto auth = rpc.request(3, "account.getCurrentAuth", json::object());
    if (!auth)
        return missingMethod(auth.error()) ? withoutQuota(version) : stateOf(quota ? auth.error() : quota.error());
    if (!CopilotQuota::signedIn(*auth)) {
        // Credentials the service failed or refused are not a missing sign-in.
        if (const std::optional<std::string> error = CopilotQuota::authError(*auth))
            return UsageState::unavailable("Copilot unavailable · " + *error);
        return UsageState::unavailable(kNotSignedIn);
    }
    if (!quota)
        return stateOf(quota.error());
    return CopilotQuota::stateOf(*quota, *auth, currentInstant());
}

} // namespace meterly
