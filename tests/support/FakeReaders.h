#pragma once

#include "core/claude/ClaudeReader.h"
#include "core/codex/CodexReader.h"
#include "core/copilot/CopilotReader.h"
#include "core/grokbot/GrokBotReader.h"

namespace meterly::test {

// The built-in readers with the reads a test chooses; an empty function keeps
// the real one.
struct FakeReads {
    std::function<UsageState()> chatGPT = {};
    std::function<UsageState()> copilot = {};
    // The probe to run; unset: none (Claude Code cannot be run).
    std::function<std::optional<ClaudeUsageProbe>()> makeProbe = [] { return std::nullopt; };
    std::function<ClaudeUsageProbe::Outcome(const ClaudeUsageProbe&)> runProbe = {};
};

inline Readers readersWith(FakeReads reads)
{
    const auto adapt = [](std::function<UsageState()> read) {
        return read ? [read](const Account&, const ReaderContext&) { return read(); }
                    : std::function<UsageState(const Account&, const ReaderContext&)>();
    };
    ClaudeReader::Hooks claude;
    if (reads.makeProbe)
        claude.makeProbe = [make = reads.makeProbe](const ReaderContext&) { return make(); };
    claude.runProbe = reads.runProbe;
    return {std::make_shared<CodexReader>(adapt(reads.chatGPT)), std::make_shared<ClaudeReader>(claude),
        std::make_shared<GrokBotReader>(), std::make_shared<CopilotReader>(adapt(reads.copilot))};
}

} // namespace meterly::test
