/*
 * Keeps the grid of characters that a terminal would show after the bytes fed so far, for a
 * limited set of cursor and erase sequences. feed puts held-back bytes before the new chunk, lets
 * completePrefix find where to cut, and passes the part before the cut to interpret. That writes
 * cells, moves the cursor and leaves ESC [ sequences to controlSequence; text turns the grid into
 * UTF-8. Rows and columns count from zero, and the column may equal the width once a line is full,
 * so code that uses it as a cell index must allow for that.
 */
#include "core/terminal/TerminalScreen.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string.h>

namespace meterly {
namespace {

constexpr char kEscape = 0x1B;
constexpr char32_t kReplacement = 0xFFFD;
// An unfinished escape sequence longer than this is no longer held back, so one that never ends
// cannot make the pending bytes grow without limit.
constexpr std::size_t kHoldBackLimit = 4095;

bool isFinal(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0x7E;
}

// Decodes one UTF-8 scalar at `p`, replacing an invalid sequence's maximal
// valid prefix (or one stray byte) with U+FFFD. Returns the bytes consumed.
std::size_t decode(const unsigned char* p, const unsigned char* end, char32_t& scalar)
{
    // The caller must pass at least one byte. At least one is also consumed, which keeps the loop
    // in interpret moving.
    const unsigned char lead = *p;
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    }
    std::size_t length;
    // These bounds apply to the second byte only. The narrower ones shut out overlong forms (after
    // E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        scalar = kReplacement;
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // For E2 82 41 the third byte fails, so two bytes become one U+FFFD and the 41 is left to
        // be read as the letter A.
        if (p + k >= end || p[k] < low || p[k] > high) {
            scalar = kReplacement;
            return k;
        }
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        scalar = scalar << 6 | (p[k] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// Clamps a count to what can matter on a grid of `limit` cells.
int bounded(std::int64_t value, int limit)
{
    // Compared in 64 bits, so 5000000000 becomes the limit instead of being cut down by the cast,
    // and adding the result to a row or column cannot overflow an int.
    return value > limit ? limit : static_cast<int>(value);
}

bool isTrailingSpace(char32_t scalar)
{
    // Unicode space and separator characters (the cells never hold controls).
    return scalar == 0x20 || scalar == 0xA0 || scalar == 0x1680 || (scalar >= 0x2000 && scalar <= 0x200A)
        || scalar == 0x2028 || scalar == 0x2029 || scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

void appendUtf8(std::string& out, char32_t scalar)
{
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        // U+00E9 becomes C3 A9: the upper bits 3 go into the first byte and the lower six, 0x29,
        // into the second.
        out += static_cast<char>(0xC0 | scalar >> 6);
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | scalar >> 12);
        out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | scalar >> 18);
        out += static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

// ESC ( ) * + choose a 94-character set, ESC - . / a 96-character one.
bool isCharsetDesignator(unsigned char c)
{
    return c == '(' || c == ')' || c == '*' || c == '+' || c == '-' || c == '.' || c == '/';
}

// Where a designation that starts its set name at `at` ends: intermediate
// bytes (0x20-0x2F), then one final byte; npos while incomplete.
std::size_t designationEnd(std::string_view bytes, std::size_t at)
{
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) >= 0x20
        && static_cast<unsigned char>(bytes[at]) <= 0x2F)
        ++at;
    return at < bytes.size() ? at + 1 : std::string_view::npos;
}

} // namespace

// At least one row and one column, so that m_rows - 1 and m_columns - 1 are usable indexes
// everywhere. m_cells is sized from the two adjusted members, which must therefore be declared
// before it.
TerminalScreen::TerminalScreen(int rows, int columns)
    : m_rows(std::max(rows, 1))
    , m_columns(std::max(columns, 1))
    , m_cells(static_cast<std::size_t>(m_rows) * static_cast<std::size_t>(m_columns), U' ')
{
}

std::size_t TerminalScreen::completePrefix(std::string_view buffer)
{
    const std::size_t n = buffer.size();
    std::size_t cut = n;

    // Where the last complete escape sequence ends: its bytes are never text,
    // even when one of them looks like the start of a UTF-8 character.
    std::size_t sequenceEnd = 0;
    const void* found = n ? ::memrchr(buffer.data(), kEscape, n) : nullptr;
    if (found) {
        const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
        if (n - e <= kHoldBackLimit) {
            const std::string_view sequence = buffer.substr(e);
            std::size_t length = std::string_view::npos;
            if (sequence.size() < 2) {
                // incomplete
            } else if (sequence[1] == '[') {
                const auto final = std::find_if(sequence.begin() + 2, sequence.end(),
                    [](char c) { return isFinal(static_cast<unsigned char>(c)); });
                if (final != sequence.end())
                    length = static_cast<std::size_t>(final - sequence.begin()) + 1;
            } else if (sequence[1] == ']') {
                // Only BEL is looked for: an ESC backslash ending has an ESC of its own, which
                // would have been the last one found.
                const std::size_t bell = sequence.find('\a');
                if (bell != std::string_view::npos)
                    length = bell + 1;
            } else if (isCharsetDesignator(static_cast<unsigned char>(sequence[1]))) {
                length = designationEnd(sequence, 2);
            } else {
                // ESC and one scalar: a UTF-8 one is completed by the rule below.
                length = 0;
            }
            // An incomplete sequence is held back from its ESC on. A complete one moves the start
            // of the text that the UTF-8 check below may look at.
            if (length == std::string_view::npos)
                cut = e;
            else if (length > 0)
                sequenceEnd = e + length;
        }
    }

    if (n > sequenceEnd) {
        std::size_t lead = n - 1;
        std::size_t continuation = 0;
        // Steps back over at most three continuation bytes to the byte that should lead them. For
        // a buffer ending in E2 82 the lead announces three bytes and two are there, so the cut
        // falls before E2.
        while (continuation < 3 && (static_cast<unsigned char>(buffer[lead]) & 0xC0) == 0x80 && lead > sequenceEnd) {
            --lead;
            ++continuation;
        }
        const auto byte = static_cast<unsigned char>(buffer[lead]);
        const bool onlyContinuation = (byte & 0xC0) == 0x80;
        // Continuation bytes without a lead can never be completed, so they are not held back;
        // decode replaces them.
        if (!onlyContinuation) {
            const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (n - lead < needed)
                cut = std::min(cut, lead);
        }
    }
    // An ESC whose next character is still incomplete waits with it, so that a
    // chunk boundary there does not turn "ESC x" into a dropped ESC and a printed x.
    if (cut > 0 && cut < n && buffer[cut - 1] == kEscape)
        --cut;
    return cut;
}

void TerminalScreen::feed(std::string_view chunk)
{
    // With nothing held back the chunk is interpreted in place, and only its unfinished end is
    // copied.
    if (m_pending.empty()) {
        const std::size_t cut = completePrefix(chunk);
        m_pending.assign(chunk.substr(cut));
        interpret(chunk.substr(0, cut));
        return;
    }
    std::string buffer = std::move(m_pending);
    // A chunk ending in ESC [ 1 followed by one starting with 0A is thus read as ESC [ 10 A, ten
    // rows up, not as one row and stray text.
    buffer.append(chunk);
    const std::size_t cut = completePrefix(buffer);
    m_pending.assign(buffer, cut, std::string::npos);
    interpret(std::string_view(buffer).substr(0, cut));
}

void TerminalScreen::blank(int row, int from, int to)
{
    // Reached with from equal to the width when a full line is erased from the cursor on: there is
    // nothing to clear, and the fill must not run into the next row.
    if (from >= to)
        return;
    char32_t* line = &m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_columns)];
    std::fill(line + from, line + to, U' ');
}

void TerminalScreen::interpret(std::string_view text)
{
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    const auto* p = begin;
    while (p < end) {
        const unsigned char byte = *p;
        if (byte >= 0x20 && byte < 0x7F) {
            // The common case: printable ASCII, stored a line at a time.
            do {
                // The wrap waits for the next character, so a line that exactly fills the width
                // does not move the cursor down by itself. On the last row the cursor returns to
                // that row's start; the grid does not scroll.
                if (m_column >= m_columns) {
                    m_row = m_row + 1 < m_rows ? m_row + 1 : m_rows - 1;
                    m_column = 0;
                }
                char32_t* cell = &m_cells[static_cast<std::size_t>(m_row) * static_cast<std::size_t>(m_columns)];
                int column = m_column;
                while (column < m_columns && p < end && *p >= 0x20 && *p < 0x7F)
                    cell[column++] = *p++;
                m_column = column;
            } while (p < end && *p >= 0x20 && *p < 0x7F);
            continue;
        }
        if (byte >= 0x80) {
            char32_t scalar;
            p += decode(p, end, scalar);
            print(scalar);
            continue;
        }
        switch (byte) {
        case 0x08: m_column = std::max(m_column - 1, 0); break;
        // Tab stops lie every eight columns: from column 3 the cursor goes to 8, and from 8 to 16,
        // but never past the last cell.
        case 0x09: m_column = std::min(m_column / 8 * 8 + 8, m_columns - 1); break;
        // A line feed keeps the column; only a carriage return goes back to the start of the line.
        case 0x0A: m_row = std::min(m_row + 1, m_rows - 1); break;
        case 0x0D: m_column = 0; break;
        case 0x1B: {
            if (p + 1 >= end)
                return; // a lone ESC at the end is dropped
            const unsigned char next = p[1];
            if (next == '[') {
                const std::size_t after = controlSequence(text, static_cast<std::size_t>(p - begin));
                if (after == std::string_view::npos)
                    return;
                p = begin + after;
                continue;
            }
            if (next == ']') {
                // Operating-system command: skipped through BEL or ESC backslash.
                const auto* q = p + 2;
                while (q < end && *q != 0x07 && !(*q == 0x1B && q + 1 < end && q[1] == '\\'))
                    ++q;
                if (q >= end)
                    return;
                // One byte for BEL, two for ESC backslash.
                p = q + (*q == 0x07 ? 1 : 2);
                continue;
            }
            if (isCharsetDesignator(next)) {
                // ESC ( B and its kin choose a character set: nothing to print.
                const std::size_t after = designationEnd(text, static_cast<std::size_t>(p - begin) + 2);
                if (after == std::string_view::npos)
                    return;
                p = begin + after;
                continue;
            }
            if (next == '7') {
                m_savedRow = m_row;
                m_savedColumn = m_column;
            } else if (next == '8') {
                m_row = m_savedRow;
                m_column = m_savedColumn;
            }
            // ESC and exactly one more scalar.
            char32_t ignored;
            // This also steps over the 7 or 8 handled above. Decoding a whole scalar keeps the
            // rest of a multi-byte character from being printed.
            p += 1 + decode(p + 1, end, ignored);
            continue;
        }
        default: break; // other controls and DEL are ignored
        }
        ++p;
    }
}

std::size_t TerminalScreen::controlSequence(std::string_view bytes, std::size_t start)
{
    // One pass over the parameter text: the final character, and the first two
    // parameters (digits only, within the 64-bit range; anything else is absent).
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t at = start + 2;
    if (at < size && (data[at] == '?' || data[at] == '>' || data[at] == '<' || data[at] == '=')) {
        while (at < size && !isFinal(data[at]))
            ++at;
        return at < size ? at + 1 : std::string_view::npos; // private: no effect
    }
    // -1 stands for an absent or unusable parameter, which keeps it apart from a written 0.
    std::int64_t values[2] = {-1, -1};
    int index = 0;
    bool valid = true; // the current piece so far is digits within range
    std::uint64_t value = 0;
    bool empty = true;
    for (;; ++at) {
        if (at >= size)
            return std::string_view::npos;
        const unsigned char c = data[at];
        if (c >= '0' && c <= '9') {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying, so the value itself never overflows. A number too large
            // makes its parameter absent.
            if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10)
                valid = false;
            else
                value = value * 10 + digit;
            empty = false;
            continue;
        }
        if (c == ';' || isFinal(c)) {
            // ESC [ 12;40H gives 12 and 40, and ESC [ ;5H gives -1 and 5. Later parameters are
            // read past but not stored.
            if (index < 2)
                values[index] = valid && !empty ? static_cast<std::int64_t>(value) : -1;
            ++index;
            value = 0;
            valid = true;
            empty = true;
            if (c == ';')
                continue;
            break;
        }
        // Any other byte spoils only the current parameter; the next semicolon starts afresh.
        valid = false;
    }
    const char final = static_cast<char>(data[at]);
    const std::size_t after = at + 1;
    const std::int64_t p1 = values[0];
    const std::int64_t p2 = values[1];
    const int limit = std::max(m_rows, m_columns);
    // A missing or zero count means one step. The limit is the larger side of the grid, and each
    // move below clamps to its own side.
    const int n = p1 <= 0 ? 1 : bounded(p1, limit);

    switch (final) {
    case 'A': m_row = std::max(m_row - n, 0); break;
    case 'B':
    case 'e': m_row = std::min(m_row + n, m_rows - 1); break;
    case 'C':
    case 'a': m_column = std::min(m_column + n, m_columns - 1); break;
    case 'D': m_column = std::max(m_column - n, 0); break;
    case 'E':
        m_row = std::min(m_row + n, m_rows - 1);
        m_column = 0;
        break;
    case 'F':
        m_row = std::max(m_row - n, 0);
        m_column = 0;
        break;
    case 'G':
    case '`': m_column = std::min(n - 1, m_columns - 1); break;
    case 'd': m_row = std::min(n - 1, m_rows - 1); break;
    case 'H':
    case 'f': {
        // Positions arrive counted from one: 12;40 puts the cursor at row 11, column 39, if the
        // grid is that large.
        const int column = p2 <= 0 ? 1 : bounded(p2, limit);
        m_row = std::min(n - 1, m_rows - 1);
        m_column = std::min(column - 1, m_columns - 1);
        break;
    }
    case 'J': {
        // Taken from p1 and not from n, because here a missing parameter means 0, from the cursor
        // to the end.
        const std::int64_t mode = p1 < 0 ? 0 : p1;
        if (mode == 2 || mode == 3) {
            std::fill(m_cells.begin(), m_cells.end(), U' ');
        } else if (mode == 1) {
            for (int row = 0; row < m_row; ++row)
                blank(row, 0, m_columns);
            // The cursor's own cell is erased too. After a full line the column lies one past the
            // last cell, hence the minimum.
            blank(m_row, 0, std::min(m_column, m_columns - 1) + 1);
        } else {
            blank(m_row, m_column, m_columns);
            for (int row = m_row + 1; row < m_rows; ++row)
                blank(row, 0, m_columns);
        }
        break;
    }
    case 'K': {
        const std::int64_t mode = p1 < 0 ? 0 : p1;
        if (mode == 2)
            blank(m_row, 0, m_columns);
        else if (mode == 1)
            blank(m_row, 0, std::min(m_column, m_columns - 1) + 1);
        else
            blank(m_row, m_column, m_columns);
        break;
    }
    // Other sequences, such as colours ending in m, are consumed without effect so that they do
    // not show up as text.
    default: break;
    }
    return after;
}

std::string TerminalScreen::text() const
{
    std::string out;
    out.reserve(m_cells.size() + static_cast<std::size_t>(m_rows));
    for (int row = 0; row < m_rows; ++row) {
        const char32_t* line = &m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(m_columns)];
        int length = m_columns;
        // Drops the blanks that fill up a row, so an empty row becomes an empty line. The line
        // breaks remain, which keeps line numbers equal to row numbers.
        while (length > 0 && isTrailingSpace(line[length - 1]))
            --length;
        if (row > 0)
            out += '\n';
        for (int i = 0; i < length; ++i)
            appendUtf8(out, line[i]);
    }
    return out;
}

} // namespace meterly
