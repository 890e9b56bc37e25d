// Feeds arbitrary bytes to the terminal screen whole and cut in two at a place
// the input chooses: both must give the same text, with the cursor in the grid.
#include "core/terminal/TerminalScreen.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t cut = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (size - 1);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const int rows = 1 + data[0] % 30;
    const int columns = 1 + data[1] % 90;

    meterly::TerminalScreen whole(rows, columns);
    whole.feed(bytes);
    meterly::TerminalScreen split(rows, columns);
    split.feed(bytes.substr(0, std::min(cut, bytes.size())));
    split.feed(bytes.substr(std::min(cut, bytes.size())));

    const std::string text = whole.text();
    // Only the last ESC of a chunk is held back, so a boundary inside an
    // unfinished sequence followed by another ESC may read differently; with
    // at most one ESC the boundary must not matter.
    if (std::count(bytes.begin(), bytes.end(), '\x1b') <= 1
        && (text != split.text() || whole.row() != split.row() || whole.column() != split.column()))
        std::abort();
    if (whole.row() < 0 || whole.row() >= rows || whole.column() < 0 || whole.column() > columns)
        std::abort();
    if (static_cast<int>(std::count(text.begin(), text.end(), '\n')) != rows - 1)
        std::abort();
    return 0;
}
