#include "core/copilot/CopilotReader.h"

#include "core/copilot/CopilotClient.h"
#include "core/tools/ToolLocator.h"

#include <cmath>

namespace meterly {

CopilotReader::CopilotReader(Read read)
    : m_read(std::move(read))
{
    if (!m_read) {
        m_read = [](const Account& account, const ReaderContext& context) {
            CopilotClient client = CopilotClient::located(context.paths);
            client.timeout = CopilotClient::kDefaultTimeout;
            client.variables = accountVariables(Provider::copilot, account);
            return client.read();
        };
    }
}

bool CopilotReader::detect(const HostPaths& paths) const
{
    return ToolLocator::locate(toolOf(provider()), paths).installed();
}

std::unique_ptr<SourceReader> CopilotReader::open(const Account& account, const ReaderContext& context) const
{
    // The lambda holds copies of the function, account and context, so it does not depend on this
    // reader or the arguments outliving open().
    return blockingSource([read = m_read, account, context] { return read(account, context); });
}

// Copilot is optional: said only where its CLI is there (or chosen).
void CopilotReader::addDoctorReport(nlohmann::json& report, const ReaderContext& context) const
{
    using json = nlohmann::json;
    report["copilot"] = nullptr;
    if (!detect(context.paths))
        return;
    const UsageState state = m_read(Account{}, context);
    const UsageSnapshot* snapshot = state.kind() == UsageState::Kind::live ? state.snapshot() : nullptr;
    json signedIn = nullptr;
    if (snapshot || state.summary() == "Unlimited premium requests")
        signedIn = true;
    else if (state.summary() == CopilotClient::kNotSignedIn)
        signedIn = false;
    report["copilot"] = {{"signedIn", signedIn}, {"result", state.summary()},
        {"monthlyRemaining",
            snapshot && snapshot->monthly() ? json(std::round(snapshot->monthly()->remaining)) : json(nullptr)}};
}

void CopilotReader::addDoctorLines(const nlohmann::json& report, std::vector<DoctorLine>& lines) const
{
    // The report is const, so operator[] cannot add the key: it must already be there, as
    // addDoctorReport() leaves it even when Copilot is absent.
    const nlohmann::json& copilot = report["copilot"];
    if (!copilot.is_object())
        return;
    std::string what = "Copilot: ";
    what += copilot["signedIn"].is_boolean() ? (copilot["signedIn"].get<bool>() ? "signed in" : "not signed in")
                                             : "sign-in unknown";
    const nlohmann::json& result = copilot["result"];
    what += " · last read: " + (result.is_string() ? result.get<std::string>() : std::string("unknown"));
    // The figure was rounded when stored, so 74.6 was kept as 75 and the integer conversion here
    // drops nothing.
    if (copilot["monthlyRemaining"].is_number())
        what += " (monthly " + std::to_string(copilot["monthlyRemaining"].get<long long>()) + " % left)";
    lines.push_back({copilot["monthlyRemaining"].is_number(), what});
}

} // namespace meterly
