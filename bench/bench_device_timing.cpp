// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the whole 8 MiB of flash in 8 KiB packets through CDeviceLink against the emulator
// with device timing (no erase: the state starts erased), beside the time its timing model
// gives for the same commands. The ratio shows what the host and the bus add to the model.
#include "bench_support.h"
#include "device/device_link.h"
#include "emulator/emulator.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace
{

using namespace tavrin;

constexpr std::uint32_t kTotalBytes = 8u << 20;
constexpr std::uint32_t kPackets = kTotalBytes / bench::kPacketBytes;

// What the timing model charges: each write is one command whose packet and data move on the
// bus; no reply.
double ModelSeconds()
{
    const auto perPacket = emu::DeviceTiming::Transfer(device::kPacketSize + bench::kPacketBytes);
    return std::chrono::duration<double>(perPacket * kPackets).count();
}

void BM_DeviceTimingWrite8MiB(benchmark::State& state)
{
    const bench::TempBus bus;
    if (!bus.Ok())
    {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    {
        emu::EmulatorOptions options;
        options.root = bus.Root();
        options.interpreter.timing = emu::Timing::Device;
        emu::CEmulator emulator(options);
        std::string error;
        device::CDeviceLink link;
        if (!emulator.Start(error) || !link.Open(false))
            state.SkipWithError(("no emulator: " + error).c_str());
        std::vector<std::uint8_t> data(kTotalBytes);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 17);
        for (auto _ : state)
        {
            for (std::uint32_t at = 0; at < kTotalBytes; at += bench::kPacketBytes)
            {
                if (!link.WriteFlash(at, data.data() + at, bench::kPacketBlocks))
                {
                    state.SkipWithError("write failed");
                    break;
                }
            }
        }
        // The device is still busy with the last packet (9 ms, not measured): a read waits.
        std::uint8_t last[device::kBlockSize];
        if (!link.ReadFlash(kTotalBytes - device::kBlockSize, last, 1))
            state.SkipWithError("read back failed");
        link.Close();
    }
}

constexpr int kRuns = 3;

} // namespace

int main(int argc, char** argv)
{
    // One 8 MiB write takes about ten seconds: three runs of one iteration each.
    for (int i = 0; i < kRuns; ++i)
        benchmark::RegisterBenchmark("BM_DeviceTimingWrite8MiB", BM_DeviceTimingWrite8MiB)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    bench::CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double measured = reporter.Median("BM_DeviceTimingWrite8MiB", "real_time");
    const double model = ModelSeconds() * 1000.0;
    if (measured > 0)
        std::printf("\nMedian of %d runs: 8 MiB write with device timing %.0f ms; timing model "
                    "%.0f ms; ratio %.3f\n",
                    kRuns, measured, model, measured / model);
    benchmark::Shutdown();
    return 0;
}
