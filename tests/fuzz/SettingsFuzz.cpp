// Claude Code settings files of any shape, through the reader and the writer:
// a file that may be written back is written as JSON that reads back as the
// same object, holding every number as it was; nothing deeper than the limit
// and nothing with a NUL is ever accepted.
#include "core/claude/ClaudeStatusLineSetup.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace meterly;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = ClaudeStatusLineSetup::parseSettings(text);
    if (!read)
        return 0;
    if (text.find('\0') != std::string_view::npos || !read->value.is_object())
        std::abort();
    (void)ClaudeStatusLineSetup::statusLineCommand(read->value);
    if (!read->inexactNumber.empty())
        return 0; // never written back
    const std::optional<std::string> written = ClaudeStatusLineSetup::settingsText(read->value);
    if (!written)
        std::abort();
    auto again = ClaudeStatusLineSetup::parseSettings(*written);
    if (!again || again->value != read->value || !again->inexactNumber.empty())
        std::abort();
    if (ClaudeStatusLineSetup::settingsText(again->value) != written)
        std::abort();
    return 0;
}
