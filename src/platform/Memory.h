#pragma once

#include <cstddef>

namespace meterly {

// For the processes that live all day (the tray application, the status
// bar): buffers from kLargeBuffer up are mapped on their own and given back
// when freed. Left to itself, glibc raises that limit after the first such
// buffer is freed, and from then on keeps large buffers in the arena of the
// short-lived thread that used them: a Codex answer of a megabyte read on a
// worker thread would stay resident, a few megabytes per arena.
inline constexpr std::size_t kLargeBuffer = 512 * 1024;
void keepLargeBuffersOutOfTheHeap();

} // namespace meterly
