#pragma once

#include "core/reader/ProviderReader.h"

namespace meterly {

// GrokBot is detected by its application and never read: its gauge says so.
class GrokBotReader final : public ProviderReader {
public:
    Provider provider() const override { return Provider::grokBot; }
    bool detect(const HostPaths& paths) const override;
    std::unique_ptr<SourceReader> open(const Account& account, const ReaderContext& context) const override;
    std::string connectionLine(const ReaderContext& context) const override;
};

} // namespace meterly
