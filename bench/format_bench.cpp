// The engine's formatter against the C library: snprintf into 8-bit text, then widening to a
// WideString (one exact allocation), the path a caller without the formatter would take. Both sides
// run in the same process, and a summary prints each formatter/snprintf time ratio (below 1: the
// formatter is faster).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVRELAY_BUILD_BENCH=ON
//   cmake --build build-bench --target format_bench && build-bench/bench/format_bench

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cpu_time_reporter.h"
#include "text/format.h"
#include "text/wide_string.h"

namespace {

using Quibs::Format;
using Quibs::WideString;

// Varying inputs, so that no call can be folded into a constant.
constexpr int32_t kInts[8] = {7, -42, 123456, 2147483647, -2147483647, 99, 100000, 31337};
// Padding varies with the value: 0x7 prints as 00000007, while 0xDEADBEEF already fills all eight
// digits.
constexpr uint32_t kHexes[8] = {0x1A2B, 0xDEADBEEF, 0, 0xFF, 0x12345678, 0xABC, 0x80000000, 0x7};
constexpr double kReals[8] = {3.14159, -0.25, 1234.5, 0.1, 99.999, -7.0, 0.0, 65535.75};

// n counts characters without the terminator. A negative n, which is how snprintf reports an
// error, gives back an empty string and text is not read.
WideString Widen(const char* text, int n) {
    WideString result;
    if (n < 0) {
        return result;
    }
    // Room for the terminator too: "42" has n = 2, so three units are reserved, units[2] is set to
    // 0 and the length passed on is 3.
    char16_t* units = result.Reserve(static_cast<uint32_t>(n) + 1);
    for (int i = 0; i < n; ++i) {
        // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended where
        // char is signed: 0xE9 becomes 0x00E9, not 0xFFE9.
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    }
    units[n] = 0;
    result.SetLength(n + 1);
    return result;
}

template <typename... Args>
WideString SnprintfWiden(const char* format, Args... args) {
    char text[256];
    const int n = std::snprintf(text, sizeof(text), format, args...);
    // snprintf returns the length the whole text would have had, even when it was cut. A result of
    // 300 is therefore lowered to 255, the characters really in the buffer; a negative result
    // passes through for Widen to handle.
    return Widen(text, n < static_cast<int>(sizeof(text)) ? n : static_cast<int>(sizeof(text)) - 1);
}

void Quibs_d(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        // The mask cycles through the eight inputs and stays in range even when i wraps, so the
        // table size must remain a power of two.
        benchmark::DoNotOptimize(Format(u"%d", kInts[i++ & 7]));
    }
}
void Snprintf_d(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SnprintfWiden("%d", kInts[i++ & 7]));
    }
}

void Quibs_08x(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Format(u"%08x", kHexes[i++ & 7]));
    }
}
void Snprintf_08x(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SnprintfWiden("%08x", kHexes[i++ & 7]));
    }
}

void Quibs_s(benchmark::State& state) {
    // Built outside the loop, so that its construction is not timed.
    const WideString text(u"dashboard client connected");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Format(u"%s", text));
    }
}
void Snprintf_s(benchmark::State& state) {
    const char* text = "dashboard client connected";
    // Hides the pointer's origin from the compiler, which could otherwise use the literal's known
    // contents and length.
    benchmark::DoNotOptimize(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SnprintfWiden("%s", text));
    }
}

void Quibs_f(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Format(u"%f", kReals[i++ & 7]));
    }
}
void Snprintf_f(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SnprintfWiden("%f", kReals[i++ & 7]));
    }
}

void Quibs_time(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        // One counter value feeds all four fields: k = 1000 gives 16:40:05.000, the seconds coming
        // from 1000 >> 3 = 125, modulo 60.
        const uint32_t k = i++;
        benchmark::DoNotOptimize(Format(u"%02d:%02d:%02d.%03d", k % 24, k % 60, (k >> 3) % 60, k % 1000));
    }
}
void Snprintf_time(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t k = i++;
        benchmark::DoNotOptimize(SnprintfWiden("%02d:%02d:%02d.%03d", k % 24, k % 60, (k >> 3) % 60, k % 1000));
    }
}

// The function's name becomes the benchmark's name, and PrintRatios finds its pairs by it. After a
// rename on one side only, that pair silently drops out of the summary.
BENCHMARK(Quibs_d);
BENCHMARK(Snprintf_d);
BENCHMARK(Quibs_08x);
BENCHMARK(Snprintf_08x);
BENCHMARK(Quibs_s);
BENCHMARK(Snprintf_s);
BENCHMARK(Quibs_f);
BENCHMARK(Snprintf_f);
BENCHMARK(Quibs_time);
BENCHMARK(Snprintf_time);

// Each formatter/snprintf pair's ratio.
void PrintRatios(const CpuTimeReporter& reporter) {
    std::printf("\nformatter / snprintf+widen (CPU time; below 1 means the formatter is faster)\n");
    const char* names[][2] = {{"%d", "d"}, {"%08x", "08x"}, {"%s", "s"}, {"%f", "f"}, {"%02d:%02d:%02d.%03d", "time"}};
    for (const auto& name : names) {
        const auto ours = reporter.Nanoseconds(std::string("Quibs_") + name[1]);
        const auto theirs = reporter.Nanoseconds(std::string("Snprintf_") + name[1]);
        if (!ours || !theirs || *theirs <= 0) {
            continue;  // filtered out of this run
        }
        std::printf("  %-22s %7.1f ns vs %7.1f ns   ratio %.2f\n", name[0], *ours, *theirs, *ours / *theirs);
    }
}

}  // namespace

int main(int argc, char** argv) { return CpuTimeReporter::Main(argc, argv, PrintRatios); }
