#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

// A minimal terminal: a fixed grid of Unicode scalars with a cursor, moved and
// erased by the control sequences a full-screen program draws with, and read
// back as plain text. Colours, attributes, scrolling regions and the alternate
// screen are not emulated; nothing ever scrolls. Bytes in, text out, no I/O.
class TerminalScreen {
public:
    TerminalScreen(int rows, int columns);

    // Interprets `chunk` after whatever an earlier chunk left incomplete (an
    // escape sequence or a UTF-8 character cut at its end).
    void feed(std::string_view chunk);

    // Every line with its trailing white space removed, joined by line feeds.
    std::string text() const;

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    int row() const { return m_row; }
    int column() const { return m_column; }
    const std::string& pending() const { return m_pending; }

    // Where the bytes that can be interpreted now end: an incomplete escape
    // sequence (up to 4,095 bytes) or UTF-8 character at the end waits.
    static std::size_t completePrefix(std::string_view buffer);

private:
    void interpret(std::string_view bytes);
    // Returns the position after the sequence, or npos when the chunk ends inside it.
    std::size_t controlSequence(std::string_view bytes, std::size_t start);
    void print(char32_t scalar)
    {
        if (m_column >= m_columns) {
            m_row = m_row + 1 < m_rows ? m_row + 1 : m_rows - 1;
            m_column = 0;
        }
        m_cells[static_cast<std::size_t>(m_row) * static_cast<std::size_t>(m_columns)
            + static_cast<std::size_t>(m_column)]
            = scalar;
        ++m_column;
    }
    void blank(int row, int from, int to); // cells [from, to) of `row`

    int m_rows;
    int m_columns;
    int m_row = 0;
    int m_column = 0;
    // ESC 7 saves the cursor, ESC 8 brings it back.
    int m_savedRow = 0;
    int m_savedColumn = 0;
    std::vector<char32_t> m_cells;
    std::string m_pending;
};

} // namespace meterly
