#include "core/gemini/GeminiReader.h"

#include "core/tools/ToolLocator.h"

#include <cmath>

namespace meterly {

GeminiReader::GeminiReader(Read read)
    : m_read(std::move(read))
{
    if (!m_read) {
        m_read = [](const Account& account, const ReaderContext& context, GeminiClient::Memory& memory) {
            GeminiClient client = GeminiClient::located(context.paths, account);
            client.clock = context.clock;
            return client.read(memory);
        };
    }
}

bool GeminiReader::detect(const HostPaths& paths) const
{
    const ToolLocation location = ToolLocator::locate(toolOf(provider()), paths);
    return location.installed() && GeminiClient::located(paths, Account{}, location).signedInWithGoogle();
}

std::unique_ptr<SourceReader> GeminiReader::open(const Account& account, const ReaderContext& context) const
{
    auto memory = std::make_shared<GeminiClient::Memory>();
    return blockingSource([read = m_read, account, context, memory] { return read(account, context, *memory); });
}

std::string GeminiReader::whoInFiles(const Account& account, const HostPaths& paths) const
{
    return GeminiClient::located(paths, account).who();
}

// Gemini is optional: said only where its CLI is there (or chosen).
void GeminiReader::addDoctorReport(nlohmann::json& report, const ReaderContext& context) const
{
    using json = nlohmann::json;
    report["gemini"] = nullptr;
    const ToolLocation location = ToolLocator::locate(toolOf(provider()), context.paths);
    if (!location.installed())
        return;
    const GeminiClient client = GeminiClient::located(context.paths, Account{}, location);
    GeminiClient::Memory memory;
    const UsageState state = m_read(Account{}, context, memory);
    const UsageSnapshot* snapshot = state.kind() == UsageState::Kind::live ? state.snapshot() : nullptr;
    json daily = json::object();
    if (snapshot)
        for (const UsageWindow& window : snapshot->windows)
            daily[window.scope] = std::round(window.fuel.remaining);
    const std::string type = client.signInType();
    const std::string who = client.who();
    report["gemini"] = {{"home", client.home.string()}, {"signIn", type.empty() ? json(nullptr) : json(type)},
        {"who", who.empty() ? json(nullptr) : json(who)}, {"result", state.summary()},
        {"dailyRemaining", snapshot ? daily : json(nullptr)}};
}

void GeminiReader::addDoctorLines(const nlohmann::json& report, std::vector<DoctorLine>& lines) const
{
    const nlohmann::json& gemini = report["gemini"];
    if (!gemini.is_object())
        return;
    const auto text = [&gemini](const char* name, const char* otherwise) {
        const nlohmann::json& value = gemini[name];
        return value.is_string() ? value.get<std::string>() : std::string(otherwise);
    };
    std::string what = "Gemini: home " + text("home", "unknown") + " · sign-in " + text("signIn", "unknown");
    if (gemini["who"].is_string())
        what += " as " + gemini["who"].get<std::string>();
    what += " · last read: " + text("result", "unknown");
    const nlohmann::json& daily = gemini["dailyRemaining"];
    if (daily.is_object() && !daily.empty()) {
        std::string figures;
        for (const auto& [tier, left] : daily.items())
            if (left.is_number())
                figures += (figures.empty() ? "" : ", ") + tier + " " + std::to_string(left.get<long long>()) + " %";
        what += " (daily left: " + figures + ")";
    }
    lines.push_back({daily.is_object() && !daily.empty(), what});
}

} // namespace meterly
