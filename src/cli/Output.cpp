#include "cli/Output.h"

#include <unistd.h>

#include <cerrno>

namespace meterly {

bool Output::flush()
{
    if (m_fd < 0)
        return true;
    std::string_view rest = m_buffer;
    while (!rest.empty()) {
        const ssize_t written = ::write(m_fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break; // a closed stream: nothing more can be said
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    m_buffer.clear();
    return rest.empty();
}

} // namespace meterly
