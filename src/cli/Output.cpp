/*
 * Sends the buffered text to the descriptor, repeating partial writes until all is taken; after a
 * failed write the unsent rest is dropped and flush returns false.
 */
#include "cli/Output.h"

#include "platform/Posix.h"

#include <unistd.h>

namespace meterly {

bool Output::flush()
{
    // Without a descriptor the buffer stays, since text() reads it.
    if (m_fd < 0)
        return true;
    std::string_view rest = m_buffer;
    while (!rest.empty()) {
        const ssize_t written = posix::retryOnInterrupt([&] { return ::write(m_fd, rest.data(), rest.size()); });
        if (written <= 0)
            break; // a closed stream: nothing more can be said
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    m_buffer.clear();
    return rest.empty();
}

} // namespace meterly
