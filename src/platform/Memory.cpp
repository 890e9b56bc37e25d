#include "platform/Memory.h"

#include <malloc.h>

namespace meterly {

void keepLargeBuffersOutOfTheHeap()
{
    // Setting the limit also keeps glibc from moving it (and the trim limit).
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBuffer));
}

} // namespace meterly
