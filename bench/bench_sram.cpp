// SPDX-License-Identifier: GPL-3.0-or-later
// The whole 32 KiB Save RAM written from a file and read back into a file, page by page along
// the address walk as the Backups page does, through CDeviceLink against the emulator (instant
// timing); beside it the same messages (2 KiB packets) over a bare SOCK_SEQPACKET pair whose
// peer only moves bytes. The ratio of the two throughputs is printed at the end.
#include "backups/sram_transfer.h"
#include "backups/sram_walk.h"
#include "bench_support.h"
#include "device/device_link.h"
#include "emulator/emulator.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace
{

using namespace tavrin;

constexpr std::uint32_t kSramBytes = backups::kSramMaxKB * 1024;

std::vector<std::uint8_t> Pattern()
{
    std::vector<std::uint8_t> data(kSramBytes);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 29 + 3);
    return data;
}

void BM_SaveRamTransfer(benchmark::State& state)
{
    const bench::TempBus bus;
    if (!bus.Ok())
    {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path& dir = bus.Dir();
    const std::vector<std::uint8_t> data = Pattern();
    std::ofstream(dir / "in.srm", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), kSramBytes);
    {
        emu::EmulatorOptions options;
        options.root = bus.Root();
        emu::CEmulator emulator(options);
        std::string error;
        device::CDeviceLink link;
        if (!emulator.Start(error) || !link.Open(false))
            state.SkipWithError(("no emulator: " + error).c_str());
        bench::QuietSink sink{true};
        runner::RunStateWord runState{runner::RunState::Running};
        backups::TransferRequest write{
            backups::Direction::Write,   false,          backups::kSramMaxKB,
            backups::kSramFirstPageAddr, dir / "in.srm", "in.srm"};
        backups::TransferRequest read{backups::Direction::Read, false,
                                      backups::kSramMaxKB,      backups::kSramFirstPageAddr,
                                      dir / "out.srm",          "out.srm"};
        for (auto _ : state)
        {
            if (backups::WriteSaveRamFromFile(link, write, sink, runState) !=
                    runner::RunResult::Success ||
                backups::ReadSaveRamToFile(link, read, sink, runState) !=
                    runner::RunResult::Success)
            {
                state.SkipWithError("transfer failed");
                break;
            }
        }
        std::ifstream in(dir / "out.srm", std::ios::binary);
        const std::vector<std::uint8_t> back(std::istreambuf_iterator<char>(in), {});
        if (back != data)
            state.SkipWithError("the Save RAM read back differs");
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kSramBytes);
        link.Close();
    }
}

void BM_BareSeqPacketPair(benchmark::State& state)
{
    bench::TimeBareRoundTrips(state, Pattern(), backups::kSramPageBlocks);
}

constexpr int kPairs = 5; // alternating, so that a change of load hits both sides alike

} // namespace

int main(int argc, char** argv)
{
    bench::CounterReporter reporter;
    bench::RunAlternatingPairs(argc, argv, reporter, kPairs, "BM_SaveRamTransfer",
                               BM_SaveRamTransfer, "BM_BareSeqPacketPair", BM_BareSeqPacketPair);
    const double transfer = reporter.Median("BM_SaveRamTransfer", "bytes_per_second");
    const double bare = reporter.Median("BM_BareSeqPacketPair", "bytes_per_second");
    if (transfer > 0 && bare > 0)
        std::printf("\nMedians of %d runs each: Save RAM write + read (files included) %.1f MB/s; "
                    "bare SOCK_SEQPACKET pair %.1f MB/s; ratio %.2f\n",
                    kPairs, transfer / 1e6, bare / 1e6, transfer / bare);
    benchmark::Shutdown();
    return 0;
}
