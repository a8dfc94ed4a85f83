// SPDX-License-Identifier: GPL-3.0-or-later
// Writing 8 MiB in 8 KiB packets and reading it back: through CDeviceLink against the emulator
// (instant timing), and the same message pattern over a bare SOCK_SEQPACKET pair whose peer
// only moves the bytes. The ratio of the two throughputs is printed at the end.
#include "bench_support.h"
#include "device/command_packet.h"
#include "device/device_link.h"
#include "emulator/emulator.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace tavrin;

constexpr std::uint32_t kTotalBytes = 8u << 20; // 8 MiB: both chips

void BM_LinkToEmulator(benchmark::State& state)
{
    const bench::TempBus bus;
    if (!bus.Ok())
    {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    emu::EmulatorOptions options;
    options.root = bus.Root();
    emu::CEmulator emulator(options);
    std::string error;
    device::CDeviceLink link;
    if (!emulator.Start(error) || !link.Open(false))
    {
        state.SkipWithError(("no emulator: " + error).c_str());
    }
    bench::TimeFlashRoundTrips(state, link, bench::Pattern(kTotalBytes, 31));
    link.Close();
}

void BM_BareSeqPacketPair(benchmark::State& state)
{
    bench::TimeBareRoundTrips(state, bench::Pattern(kTotalBytes, 31));
}

// Registered as alternating pairs, so that a change of the machine's load during the run hits
// both sides alike; the medians of each side give the ratio.
constexpr int kPairs = 5;

} // namespace

int main(int argc, char** argv)
{
    bench::CounterReporter reporter;
    bench::RunAlternatingPairs(argc, argv, reporter, kPairs, "BM_LinkToEmulator", BM_LinkToEmulator,
                               "BM_BareSeqPacketPair", BM_BareSeqPacketPair);
    const double link = reporter.Median("BM_LinkToEmulator", "bytes_per_second");
    const double bare = reporter.Median("BM_BareSeqPacketPair", "bytes_per_second");
    if (link > 0 && bare > 0)
    {
        std::printf("\nMedians of %d runs each: CDeviceLink to emulator %.1f MB/s; bare "
                    "SOCK_SEQPACKET pair %.1f MB/s; ratio %.2f (target >= 0.50)\n",
                    kPairs, link / 1e6, bare / 1e6, link / bare);
    }
    benchmark::Shutdown();
    return 0;
}
