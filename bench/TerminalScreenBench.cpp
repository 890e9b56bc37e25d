// Throughput of the terminal screen on a full-screen program's redrawing, with
// libvterm timed in the same run as the reference when it is installed.
#include "core/terminal/TerminalScreen.h"

#include <benchmark/benchmark.h>

#ifdef METERLY_HAVE_VTERM
#include <vterm.h>
#endif

#include <random>
#include <string>

namespace {

// Pushes one fixed byte stream through a terminal emulator and reports bytes per second. stream()
// supplies the input; every iteration then starts with a new screen, feeds it the stream in pieces
// of kChunk bytes and reads the text back, once at the end or after each piece. The size, the
// bytes and the pieces are shared, so the libvterm figure can be set directly against that of
// terminalScreen.
constexpr int kRows = 50;
constexpr int kColumns = 120;

// About 5 MiB of a 50x120 interface redrawing: cursor moves, erases, colours,
// UTF-8 box drawing and emoji, titles, private modes, words separated by jumps.
const std::string& stream()
{
    // Built on the first call and then kept, so repeated runs and the other benchmarks reuse it.
    // Callers fetch it before their timing loop, which keeps its making out of the figures.
    static const std::string bytes = [] {
        // The fixed seed and plain remainders give the same bytes on every run: the standard fixes
        // mt19937's sequence, but not the results of the library's distributions.
        std::mt19937 random(42);
        std::string s = "\x1b[?1049h\x1b[?25l\x1b[2J";
        const char* words[]
            = {"Current", "session", "week", "(all", "models)", "Resets", "7:57am", "used", "\xe2\x94\x82",
                "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x8c", "\xf0\x9f\x98\x80", "caf\xc3\xa9", "tokens", "Claude", "Code"};
        // The size is checked between bursts only, so the stream ends on a whole burst, a little
        // past 5 MiB.
        while (s.size() < 5 * 1024 * 1024) {
            if (random() % 64 == 0)
                s += "\x1b]0;Claude Code \xe2\x9c\xbb working\x07";
            if (random() % 32 == 0)
                s += "\x1b[?2004h\x1b[?1004h";
            const int row = static_cast<int>(random() % kRows) + 1;
            s += "\x1b[" + std::to_string(row) + ";" + std::to_string(random() % 20 + 1) + "H\x1b[2K";
            s += "\x1b[38;5;" + std::to_string(random() % 256) + "m";
            const int count = static_cast<int>(random() % 12) + 2;
            for (int i = 0; i < count; ++i) {
                s += words[random() % (sizeof words / sizeof *words)];
                s += random() % 3 ? "\x1b[1C" : " ";
            }
            s += "\x1b[39m\x1b[K";
            if (random() % 8 == 0)
                s += "\r\n\x1b[1A\x1b[3D\x1b[J";
        }
        return s;
    }();
    return bytes;
}

// A piece can end in the middle of an escape sequence or a UTF-8 character, so the parser has to
// carry its state from one piece to the next.
constexpr std::size_t kChunk = 16384;

void terminalScreen(benchmark::State& state)
{
    const std::string& bytes = stream();
    for (auto _ : state) {
        meterly::TerminalScreen screen(kRows, kColumns);
        for (std::size_t at = 0; at < bytes.size(); at += kChunk)
            screen.feed(std::string_view(bytes).substr(at, kChunk));
        benchmark::DoNotOptimize(screen.text());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(terminalScreen)->Unit(benchmark::kMillisecond);

// As the probe uses it: the text is rebuilt after every read.
void terminalScreenWithText(benchmark::State& state)
{
    const std::string& bytes = stream();
    for (auto _ : state) {
        meterly::TerminalScreen screen(kRows, kColumns);
        // 5 MiB in pieces of 16 KiB makes at least 320 calls of text() an iteration, against one
        // in terminalScreen.
        for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
            screen.feed(std::string_view(bytes).substr(at, kChunk));
            benchmark::DoNotOptimize(screen.text());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(terminalScreenWithText)->Unit(benchmark::kMillisecond);

#ifdef METERLY_HAVE_VTERM
void libvterm(benchmark::State& state)
{
    const std::string& bytes = stream();
    for (auto _ : state) {
        VTerm* vt = vterm_new(kRows, kColumns);
        // Has to come before the input, or the box drawing and emoji would not be decoded as
        // UTF-8.
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        for (std::size_t at = 0; at < bytes.size(); at += kChunk)
            vterm_input_write(vt, bytes.data() + at, std::min(kChunk, bytes.size() - at));
        // Four bytes a cell, the longest UTF-8 form of one code point: 50 * 120 * 4 = 24000 bytes.
        char text[kRows * kColumns * 4];
        VTermRect all{0, kRows, 0, kColumns};
        benchmark::DoNotOptimize(vterm_screen_get_text(screen, text, sizeof text, all));
        vterm_free(vt);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(libvterm)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
