#include "core/codex/CodexReader.h"

#include "core/codex/CodexClient.h"
#include "core/tools/ToolLocator.h"

namespace meterly {
CodexReader::CodexReader(Read read)
    : m_read(std::move(read))
{
    if (!m_read) {
        m_read = [](const Account& account, const ReaderContext& context) {
            CodexClient client = CodexClient::located(context.paths);
            client.timeout = CodexClient::kDefaultTimeout;
            client.variables = accountVariables(Provider::chatGPT, account);
            return client.read();
        };
    }
}

bool CodexReader::detect(const HostPaths& paths) const
{
    return applicationInstalled(paths, "ChatGPT") || applicationInstalled(paths, "Codex")
        || ToolLocator::locate(toolOf(provider()), paths).installed();
}

std::unique_ptr<SourceReader> CodexReader::open(const Account& account, const ReaderContext& context) const
{
    // The lambda captures copies, so it stays valid after this reader is gone.
    return blockingSource([read = m_read, account, context] { return read(account, context); });
}

} // namespace meterly
