#pragma once

#include "core/reader/ProviderReader.h"

namespace meterly {

// Copilot through the Copilot CLI: each read starts `copilot --headless` once.
class CopilotReader final : public ProviderReader {
public:
    // A blocking read of one account; by default CopilotClient's.
    using Read = std::function<UsageState(const Account&, const ReaderContext&)>;
    explicit CopilotReader(Read read = {});

    Provider provider() const override { return Provider::copilot; }
    bool detect(const HostPaths& paths) const override;
    std::unique_ptr<SourceReader> open(const Account& account, const ReaderContext& context) const override;
    void addDoctorReport(nlohmann::json& report, const ReaderContext& context) const override;
    void addDoctorLines(const nlohmann::json& report, std::vector<DoctorLine>& lines) const override;

private:
    Read m_read;
};

} // namespace meterly
