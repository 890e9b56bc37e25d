#pragma once

#include <string>
#include <string_view>

namespace meterly {

// Where a command-line mode writes: a file descriptor (standard output or
// error), or a string for tests. Plain buffered writes keep the iostreams
// machinery out of the executable that Claude Code starts several times a second.
class Output {
public:
    // Collects everything into text().
    Output() = default;
    // Writes to `fd` at every flush.
    explicit Output(int fd)
        : m_fd(fd)
    {
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { flush(); }

    Output& operator<<(std::string_view text)
    {
        m_buffer.append(text);
        return *this;
    }
    Output& operator<<(char c)
    {
        m_buffer.push_back(c);
        return *this;
    }
    // False when the stream would not take everything (its reader went away).
    bool flush();

    // What was written, for an Output without a descriptor.
    const std::string& text() const { return m_buffer; }

private:
    int m_fd = -1;
    std::string m_buffer;
};

} // namespace meterly
