// SPDX-License-Identifier: GPL-3.0-or-later
// The file dialog examines the selected ROM on every selection change, so a whole LoadRomFile of
// a 4 MiB ROM in the page cache should run at a good share of the machine's memcpy bandwidth.
// Prints both figures and their ratio after the runs.
#include "rom/rom_header.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{

using namespace tavrin::rom;

constexpr size_t kRomBytes = 4 * kMiB;
// Examining must reach this share of memcpy's bandwidth.
constexpr double kTargetRatio = 0.40;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

std::filesystem::path RomPath()
{
    static const std::filesystem::path path = []
    {
        std::string dir = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data()))
            std::abort();
        const auto p = std::filesystem::path(dir) / "bench.smc";
        std::vector<char> bytes(kRomBytes);
        uint32_t x = 1;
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

void BM_Memcpy4MiB(benchmark::State& state)
{
    std::vector<uint8_t> src(kRomBytes, 1);
    std::vector<uint8_t> dst(kRomBytes, 0);
    for (auto _ : state)
    {
        std::memcpy(dst.data(), src.data(), kRomBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRomBytes));
}
BENCHMARK(BM_Memcpy4MiB);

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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRomBytes));
}
BENCHMARK(BM_LoadRomFile4MiB);

// Keeps each run's bandwidth so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
        {
            const auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end() && !r.error_occurred)
                bandwidth[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> bandwidth;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copy = reporter.bandwidth["BM_Memcpy4MiB"];
    const double load = reporter.bandwidth["BM_LoadRomFile4MiB"];
    std::error_code ec;
    std::filesystem::remove_all(RomPath().parent_path(), ec);
    if (copy <= 0 || load <= 0)
        return 1;
    const double ratio = load / copy;
    std::printf("memcpy 4 MiB: %.2f GiB/s; LoadRomFile 4 MiB ROM: %.2f GiB/s; ratio %.0f%% "
                "(target %.0f%%): %s\n",
                copy / kGiB, load / kGiB, ratio * 100, kTargetRatio * 100,
                ratio >= kTargetRatio ? "met" : "NOT met");
    benchmark::Shutdown();
    return 0;
}
