#include "platform/Memory.h"
#include "platform/Pipe.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <string>
#include <thread>

using namespace meterly;

namespace {

// A line over a megabyte read from a pipe on a thread of its own, as a
// worker thread reads a Codex answer.
void readAHugeLineOnAThread()
{
    const std::optional<Pipe> pipe = Pipe::create();
    ASSERT_TRUE(pipe);
    std::thread writer([fd = pipe->writeEnd.get()] {
        const std::string line(1'048'577, 'x');
        std::size_t at = 0;
        while (at < line.size()) {
            const ssize_t wrote = ::write(fd, line.data() + at, line.size() - at);
            if (wrote <= 0)
                return;
            at += static_cast<std::size_t>(wrote);
        }
    });
    std::thread reader([fd = pipe->readEnd.get()] {
        std::string buffer;
        while (buffer.size() < 1'048'577
            && Pipe::readSome(fd, Pipe::Deadline::max(), buffer) == Pipe::ReadResult::data) { }
    });
    reader.join();
    writer.join();
}

} // namespace

// Twenty huge reads on short-lived threads leave the heap as it was.
TEST(Memory, HugeReadsOnShortLivedThreadsAreGivenBack)
{
    keepLargeBuffersOutOfTheHeap();
    readAHugeLineOnAThread();
    const std::size_t before = mallinfo2().arena;
    for (int i = 0; i < 20; ++i)
        readAHugeLineOnAThread();
    const std::size_t after = mallinfo2().arena;
    EXPECT_LT(after, before + 1024 * 1024) << "arenas grew from " << before / 1024 << " to " << after / 1024 << " KiB";
}
