#pragma once

#include "core/claude/ClaudeStatusLineSetup.h"
#include "core/claude/ClaudeUsageProbe.h"
#include "core/reader/ProviderReader.h"

namespace meterly {

// Claude through Claude Code: the cache its status line writes through our
// bridge, read at every refresh, and now and then a probe of its `/usage`
// screen; the fresher of the two is shown.
class ClaudeReader final : public ProviderReader {
public:
    static constexpr double kStaleAfter = 900;
    static constexpr double kProbeInterval = 300;
    static constexpr double kForcedProbeInterval = 60;

    // How the reader reaches Claude Code; every member has a default.
    struct Hooks {
        std::function<ClaudeStatusLineSetup(const ReaderContext&, const Account&)> makeSetup;
        // The probe to run for an account, or none where Claude Code cannot be run.
        std::function<std::optional<ClaudeUsageProbe>(const ReaderContext&, const Account&)> makeProbe;
        // Runs a probe; blocking.
        std::function<ClaudeUsageProbe::Outcome(const ClaudeUsageProbe&)> runProbe;
    };
    explicit ClaudeReader(Hooks hooks = {});

    Provider provider() const override { return Provider::claude; }
    bool detect(const HostPaths& paths) const override;
    std::unique_ptr<SourceReader> open(const Account& account, const ReaderContext& context) const override;
    std::string connectionLine(const ReaderContext& context) const override;
    bool doctorListsMissingTool() const override { return true; }
    std::string whoInFiles(const Account& account, const HostPaths& paths) const override
    {
        return whoOf(paths, account);
    }
    void addDoctorReport(nlohmann::json& report, const ReaderContext& context) const override;
    void addDoctorLines(const nlohmann::json& report, std::vector<DoctorLine>& lines) const override;

    // What Claude shows without fresh figures, by the status line's state.
    static UsageState fallbackState(ClaudeStatusLineSetup::Status status);
    // Who an account is signed in as, from its folder's .claude.json (the
    // default account's ~/.claude.json): the email, without any token.
    static std::string whoOf(const HostPaths& paths, const Account& account);

private:
    Hooks m_hooks;
};

} // namespace meterly
