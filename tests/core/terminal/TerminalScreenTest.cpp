/*
 * Feeds byte strings to a screen model and compares the resulting text and cursor with expected
 * values. The helper fed() builds a screen and feeds it chunks in order, and line() cuts one row
 * out of its text. A table covers the control sequences one by one, a second group asks
 * completePrefix() how much of a chunk can be used at once, and the last test cuts one long stream
 * in many places. Behind them is one rule: a sequence or character left unfinished by a chunk
 * waits for the next one, up to a length limit.
 */
#include "core/terminal/TerminalScreen.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace meterly {
namespace {

// Line `n` (from 1) of the screen text.
std::string line(const TerminalScreen& screen, int n)
{
    const std::string text = screen.text();
    std::size_t start = 0;
    // The row must exist: past the last one find() gives npos, and npos + 1 wraps to 0, which
    // would start again at row 1.
    for (int i = 1; i < n; ++i)
        start = text.find('\n', start) + 1;
    // On the last row find() gives npos; the length is then still larger than what is left, so
    // substr() takes the rest.
    return text.substr(start, text.find('\n', start) - start);
}

TerminalScreen fed(const std::vector<std::string>& chunks, int rows = 50, int columns = 120)
{
    TerminalScreen screen(rows, columns);
    for (const auto& chunk : chunks)
        screen.feed(chunk);
    return screen;
}

TEST(TerminalScreen, TextHasEveryLineWithoutTrailingSpace)
{
    const TerminalScreen screen = fed({"abc", "\r\n", "de"});
    // Fifty rows have 49 line feeds between them: one after "abc" and 48 after "de". The last row
    // has none.
    EXPECT_EQ(screen.text(), "abc\nde" + std::string(48, '\n'));
    EXPECT_EQ(line(fed({"Current session   \xc2\xa0\xe3\x80\x80"}), 1), "Current session");
    EXPECT_EQ(line(fed({"a\xe2\x80\xa8"}), 1), "a") << "line separators count as white space";
}

TEST(TerminalScreen, Cases)
{
    // The cursor is counted from 0, but line numbers and the positions inside escape sequences
    // from 1. For "cursor position", 5;10 is row 4, column 9; printing x there moves the cursor on
    // to column 10.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::pair<int, std::string>> lines; // (line from 1, text)
        int row;
        int column;
    };
    // Exactly the default width of fed(). Filling a row leaves the cursor at column 120, one past
    // the last cell, and the wrap happens only when another character is printed.
    const std::string full(120, 'x');
    // Some results worth tracing. Erase to start of line: the cursor stands at column 3 and its
    // own cell goes too, so four cells are blanked and "ef" stays. Tab stops: they lie 8 apart, so
    // b lands at column 8, while the tab from column 117 stops at 119, the last cell, instead of
    // 120. Signed and huge parameters: one step up and one step down lead back to row 5, whereas
    // obeying the huge number would end on row 50.
    const std::vector<Case> cases = {
        {"erase split across chunks", {"hello\x1b[2", "J"}, {{1, ""}}, 0, 5},
        {"UTF-8 split across chunks", {"a\xe2\x80", "\xa6z"}, {{1, "a\xe2\x80\xa6z"}}, 0, 3},
        {"121 characters wrap", {full + "y"}, {{1, full}, {2, "y"}}, 1, 1},
        {"a full line leaves the cursor past the end", {full}, {{1, full}, {2, ""}}, 0, 120},
        {"no scrolling", {std::string(60, '\n') + "last"}, {{50, "last"}}, 49, 4},
        {"line feed keeps the column", {"ab\ncd"}, {{1, "ab"}, {2, "  cd"}}, 1, 4},
        {"cursor position", {"\x1b[5;10Hx"}, {{5, "         x"}}, 4, 10},
        {"home without parameters", {"abc\x1b[Hz"}, {{1, "zbc"}}, 0, 1},
        {"home with zeros", {"abc\x1b[0;0Hz"}, {{1, "zbc"}}, 0, 1},
        {"row only", {"\x1b[3Hz"}, {{3, "z"}}, 2, 1},
        {"column only after empty row", {"\x1b[;4Hz"}, {{1, "   z"}}, 0, 4},
        {"private and colour sequences do nothing", {"a\x1b[?25l\x1b[31mb\x1b[0m"}, {{1, "ab"}}, 0, 2},
        {"OSC skipped to BEL",
            {"a\x1b]0;title\x07"
             "b"},
            {{1, "ab"}}, 0, 2},
        {"OSC skipped to ST", {"a\x1b]11;?\x1b\\b"}, {{1, "ab"}}, 0, 2},
        // Claude Code sends ESC ( B on exit: a character set is chosen, nothing printed.
        {"charset designations print nothing", {"a\x1b(B\x1b)0\x1b*A\x1b+B\x1b-A\x1b(%5b"}, {{1, "ab"}}, 0, 2},
        {"designation split across chunks", {"a\x1b", "(", "Bb"}, {{1, "ab"}}, 0, 2},
        // A set's final byte may be any byte, one that looks like UTF-8 too.
        {"designation ending in a UTF-8 lead byte", {"a\x1b.\xe8", "\tb"}, {{1, "a       b"}}, 0, 9},
        {"two-byte escape of a UTF-8 lead byte", {"a\x1b\xe8", "b"}, {{1, "ab"}}, 0, 2},
        {"save and restore the cursor",
            {"ab\x1b"
             "7\x1b[3;5Hxy\x1b"
             "8c"},
            {{1, "abc"}, {3, "    xy"}}, 0, 3},
        {"other two-byte escapes print nothing", {"a\x1b=\x1b>b"}, {{1, "ab"}}, 0, 2},
        {"erase whole line keeps the cursor", {"abcdef\x1b[3D\x1b[2K"}, {{1, ""}}, 0, 3},
        {"erase to end of line", {"abcdef\x1b[3D\x1b[K"}, {{1, "abc"}}, 0, 3},
        {"erase to start of line", {"abcdef\x1b[3D\x1b[1K"}, {{1, "    ef"}}, 0, 3},
        {"erase below", {"top\r\nmid\r\nbot\x1b[2;2H\x1b[J"}, {{1, "top"}, {2, "m"}, {3, ""}}, 1, 1},
        {"erase above", {"top\r\nmid\r\nbot\x1b[2;2H\x1b[1J"}, {{1, ""}, {2, "  d"}, {3, "bot"}}, 1, 1},
        {"cursor up, down, forward, back", {"\x1b[10B\x1b[5C\x1b[2A\x1b[D*"}, {{9, "    *"}}, 8, 5},
        {"moves stop at the edges", {"\x1b[999A\x1b[999D\x1b[999C\x1b[999B*"}, {{50, std::string(119, ' ') + "*"}}, 49,
            120},
        {"next and previous line", {"ab\x1b[2Ec\x1b[Fd"}, {{1, "ab"}, {2, "d"}, {3, "c"}}, 1, 1},
        {"column and row absolute", {"\x1b[7d\x1b[4Gq\x1b[2`r"}, {{7, " r q"}}, 6, 2},
        {"tab stops", {"a\tb\x1b[118G\tc"}, {{1, "a       b" + std::string(110, ' ') + "c"}}, 0, 120},
        {"backspace", {"ab\b\bc"}, {{1, "cb"}}, 0, 1},
        {"signed and huge parameters are absent", {"\x1b[5;5H\x1b[-3A\x1b[99999999999999999999999B*"}, {{5, "    *"}},
            4, 5},
        {"invalid UTF-8 becomes U+FFFD",
            {"a\xff"
             "b\xe2\x28"},
            {{1,
                "a\xef\xbf\xbd"
                "b\xef\xbf\xbd("}},
            0, 5},
        {"C1 controls are printed", {"\xc2\x85x"}, {{1, "\xc2\x85x"}}, 0, 2},
        {"lone ESC at the end waits", {"a\x1b"}, {{1, "a"}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalScreen screen = fed(c.chunks);
        // Rows that a case does not list are not compared, which is why the erase cases also name
        // the rows that must be empty.
        for (const auto& [number, text] : c.lines)
            EXPECT_EQ(line(screen, number), text) << "line " << number;
        EXPECT_EQ(screen.row(), c.row);
        EXPECT_EQ(screen.column(), c.column);
    }
}

TEST(TerminalScreen, HoldsBackOnlyWhatIsIncomplete)
{
    // The result is the number of leading bytes that can be used now. Here only "ab" counts, as
    // the sequence still lacks its final byte; with the m in the next line all 7 bytes do.
    EXPECT_EQ(TerminalScreen::completePrefix("ab\x1b[12"), 2u);
    EXPECT_EQ(TerminalScreen::completePrefix("ab\x1b[12m"), 7u);
    EXPECT_EQ(TerminalScreen::completePrefix("ab\x1b]0;t"), 2u);
    EXPECT_EQ(TerminalScreen::completePrefix("ab\x1b"), 2u);
    EXPECT_EQ(TerminalScreen::completePrefix("ab\x1b("), 2u);
    EXPECT_EQ(TerminalScreen::completePrefix("ab\x1b(B"), 5u);
    // The % is an intermediate byte, so the designation still waits for its final one.
    EXPECT_EQ(TerminalScreen::completePrefix("ab\x1b(%"), 2u);
    EXPECT_EQ(TerminalScreen::completePrefix("ab\xe2\x80"), 2u);
    EXPECT_EQ(TerminalScreen::completePrefix("ab\xe2\x80\xa6"), 5u);
    // Stray continuation bytes have no lead byte, so no later input could complete them and
    // waiting would be pointless.
    EXPECT_EQ(TerminalScreen::completePrefix("\x80\x80"), 2u);
    EXPECT_EQ(TerminalScreen::completePrefix("ab\x1b\xe2\x80"), 2u) << "ESC waits for its next character";
    // An escape sequence longer than 4,095 bytes is not held back.
    const std::string longOsc = "\x1b]0;" + std::string(4092, 'x');
    // The title is 4 + 4,092 = 4,096 bytes long, one over the limit, so all of it is released. Cut
    // to 4,095 bytes it is held back whole.
    EXPECT_EQ(TerminalScreen::completePrefix(longOsc), longOsc.size());
    EXPECT_EQ(TerminalScreen::completePrefix(longOsc.substr(0, 4095)), 0u);

    TerminalScreen screen(5, 10);
    screen.feed("x\x1b]0;" + std::string(5000, 't'));
    // At 5,004 bytes the sequence is over the limit, so nothing is kept for the next feed. The BEL
    // that comes later then stands alone and prints nothing, and y lands next to x.
    EXPECT_EQ(screen.pending(), "");
    screen.feed("\x07y");
    EXPECT_EQ(screen.text().substr(0, 3), "xy\n") << "the unterminated title dropped the rest of its chunk";
}

// A stream like a full-screen program's, with every construct the screen knows.
std::string drawingStream()
{
    std::string s = "\x1b[?1049h\x1b]0;Claude Code\x07\x1b[c\x1b]11;?\x1b\\\x1b[2J";
    for (int frame = 0; frame < 6; ++frame) {
        for (int row = 1; row <= 12; ++row) {
            s += "\x1b[" + std::to_string(row) + ";3H\x1b[38;5;" + std::to_string(row * 7) + "m";
            // The text mixes UTF-8 characters of two, three and four bytes, so cuts fall inside
            // each of these lengths.
            s += "Row\x1b[1C" + std::to_string(row * frame) + "\x1b[1C\xe2\x94\x82\xe2\x96\x88\xf0\x9f\x98\x80\xc3\xa9";
            s += "\x1b[0m\x1b[K\t|\x1b(B\b";
        }
        s += "\x1b[6;1H\x1b[2K\x1b[1J\x1b[20;5HCurrent session\r\n42% used\x1b[3D\x1b[1K";
    }
    return s;
}

TEST(TerminalScreen, ChunkBoundariesDoNotMatter)
{
    // The stream fed in one piece gives the reference. Only the text is compared, not the cursor.
    const std::string stream = drawingStream();
    TerminalScreen whole(24, 40);
    whole.feed(stream);
    const std::string expected = whole.text();

    // Both ends are included on purpose: a cut at 0 or at the full size makes one of the two
    // chunks empty.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        TerminalScreen split(24, 40);
        split.feed(stream.substr(0, cut));
        split.feed(stream.substr(cut));
        ASSERT_EQ(split.text(), expected) << "cut at " << cut;
    }
    // The fixed seed gives the same pieces on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        TerminalScreen pieces(24, 40);
        std::size_t at = 0;
        while (at < stream.size()) {
            // Lengths run from 0 to 39, so empty chunks occur here too. The last piece may reach
            // past the end, where substr() shortens it.
            const std::size_t length = random() % 40;
            pieces.feed(stream.substr(at, length));
            at += length;
        }
        ASSERT_EQ(pieces.text(), expected) << "round " << round;
    }
}

} // namespace
} // namespace meterly
