#include "core/reader/BuiltInReaders.h"

#include "core/claude/ClaudeReader.h"
#include "core/codex/CodexReader.h"
#include "core/copilot/CopilotReader.h"
#include "core/gemini/GeminiReader.h"
#include "core/grokbot/GrokBotReader.h"

namespace meterly {

Readers builtInReaders()
{
    return {std::make_shared<CodexReader>(), std::make_shared<ClaudeReader>(), std::make_shared<GrokBotReader>(),
        std::make_shared<CopilotReader>(), std::make_shared<GeminiReader>()};
}

} // namespace meterly
