/*
 * Hands over and closes descriptors, with any negative number meaning empty, so closing an object
 * twice succeeds without a second system call.
 */
#include "platform/FileDescriptor.h"

#include <unistd.h>

namespace meterly {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool FileDescriptor::close()
{
    if (m_fd < 0)
        return true;
    return ::close(std::exchange(m_fd, -1)) == 0;
}

} // namespace meterly
