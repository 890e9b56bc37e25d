#pragma once

#include "core/reader/ProviderReader.h"

namespace meterly {

// ChatGPT through the Codex CLI: each read starts `codex app-server` once.
class CodexReader final : public ProviderReader {
public:
    // A blocking read of one account; by default CodexClient's.
    using Read = std::function<UsageState(const Account&, const ReaderContext&)>;
    explicit CodexReader(Read read = {});

    Provider provider() const override { return Provider::chatGPT; }
    bool detect(const HostPaths& paths) const override;
    std::unique_ptr<SourceReader> open(const Account& account, const ReaderContext& context) const override;
    bool doctorListsMissingTool() const override { return true; }

private:
    Read m_read;
};

} // namespace meterly
