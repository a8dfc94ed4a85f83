// SPDX-License-Identifier: GPL-3.0-or-later
// The file dialog examines the selected ROM on every selection change, so a whole LoadRomFile of
// a 4 MiB ROM in the page cache should cost little more than reading the file at all: its
// baseline is a plain open and read() of the same file into a buffer, the two run in turns.
// Prints both medians and their ratio after the runs.
#include "bench_support.h"
#include "rom/rom_header.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace tavrin::rom;

constexpr std::size_t kRomBytes = 4 * kMiB;
// Examining must reach this share of a plain read's bandwidth.
constexpr double kTargetRatio = 0.90;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr int kPairs = 9;

std::filesystem::path RomPath()
{
    static const std::filesystem::path path = []
    {
        std::string dir = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data()))
            std::abort();
        const auto p = std::filesystem::path(dir) / "bench.smc";
        std::vector<char> bytes(kRomBytes);
        std::uint32_t x = 1;
        for (auto& b : bytes)
        {
            x = x * 1664525u + 1013904223u;
            b = static_cast<char>(x >> 24);
        }
        const char title[] = "BENCHMARK ROM        ";
        std::memcpy(&bytes[0xFFC0], title, 21);
        const char codes[] = {0x31, 0x00, 0x0C, 0x00, 0x01, 0x01}; // makeup, type, sizes, ...
        std::memcpy(&bytes[0xFFC0 + 0x15], codes, sizeof(codes));
        std::ofstream(p, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }();
    return path;
}

// The baseline: the file's bytes into a buffer with one open, read() calls and close.
void BM_Read4MiB(benchmark::State& state)
{
    const auto path = RomPath();
    std::vector<std::uint8_t> buffer(kRomBytes);
    for (auto _ : state)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t done = 0;
        while (fd >= 0 && done < kRomBytes)
        {
            const ssize_t n = ::read(fd, buffer.data() + done, kRomBytes - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (fd >= 0)
            ::close(fd);
        if (done != kRomBytes)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRomBytes));
}

void BM_LoadRomFile4MiB(benchmark::State& state)
{
    const auto path = RomPath();
    RomHeaderFinder finder(kQuorvelRules);
    finder.LoadRomFile(path); // into the page cache
    for (auto _ : state)
    {
        finder.LoadRomFile(path);
        benchmark::DoNotOptimize(finder.Info().m_wComplement);
    }
    if (!finder.Info().m_bValid)
        state.SkipWithError("the benchmark ROM was not accepted");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRomBytes));
}

} // namespace

int main(int argc, char** argv)
{
    tavrin::bench::RegisterAlternatingPairs(kPairs, "BM_Read4MiB", BM_Read4MiB,
                                            "BM_LoadRomFile4MiB", BM_LoadRomFile4MiB);
    benchmark::Initialize(&argc, argv);
    tavrin::bench::CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double read = reporter.Median("BM_Read4MiB", "bytes_per_second");
    const double load = reporter.Median("BM_LoadRomFile4MiB", "bytes_per_second");
    std::error_code ec;
    std::filesystem::remove_all(RomPath().parent_path(), ec);
    if (read <= 0 || load <= 0)
        return 1;
    const double ratio = load / read;
    std::printf("Medians of %d alternating runs: read() of the 4 MiB file %.2f GiB/s; LoadRomFile "
                "of it %.2f GiB/s; ratio %.2f (target %.2f): %s\n",
                kPairs, read / kGiB, load / kGiB, ratio, kTargetRatio,
                ratio >= kTargetRatio ? "met" : "NOT met");
    benchmark::Shutdown();
    return 0;
}
