#pragma once

#include "core/gemini/GeminiClient.h"
#include "core/reader/ProviderReader.h"

namespace meterly {

// Gemini's daily limits, read from Code Assist with the Gemini CLI's sign-in.
class GeminiReader final : public ProviderReader {
public:
    // A blocking read of one account with what its reads keep; by default
    // GeminiClient's.
    using Read = std::function<UsageState(const Account&, const ReaderContext&, GeminiClient::Memory&)>;
    explicit GeminiReader(Read read = {});

    Provider provider() const override { return Provider::gemini; }
    // The CLI is there and its home holds a sign-in with Google: an API key
    // or Vertex AI has no daily limits to show.
    bool detect(const HostPaths& paths) const override;
    std::unique_ptr<SourceReader> open(const Account& account, const ReaderContext& context) const override;
    std::string whoInFiles(const Account& account, const HostPaths& paths) const override;
    void addDoctorReport(nlohmann::json& report, const ReaderContext& context) const override;
    void addDoctorLines(const nlohmann::json& report, std::vector<DoctorLine>& lines) const override;

private:
    Read m_read;
};

} // namespace meterly
