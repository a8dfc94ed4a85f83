// Writing 8 MiB in 8 KiB packets and reading it back: through CDeviceLink against the emulator
// (instant timing), and the same message pattern over a bare SOCK_SEQPACKET pair whose peer
// only moves the bytes. The ratio of the two throughputs is printed at the end.
#include "device/command_packet.h"
#include "device/device_link.h"
#include "emulator/emulator.h"
#include "settings/settings.h"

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

constexpr uint32_t kTotalBytes = 8u << 20; // 8 MiB: both chips
constexpr uint8_t kPacketBlocks = 128;     // 8 KiB per command, as the content writer moves it
constexpr uint32_t kPacketBytes = kPacketBlocks * device::kBlockSize;

std::vector<uint8_t> Pattern()
{
    std::vector<uint8_t> data(kTotalBytes);
    for (size_t i = 0; i < data.size(); ++i)
    {
        data[i] = static_cast<uint8_t>(i * 31 + (i >> 13));
    }
    return data;
}

void BM_LinkToEmulator(benchmark::State& state)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
    {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path dir = tmpl;
    settings::SetOverride(settings::kDeviceDir, (dir / "bus").string());
    settings::SetOverride(settings::kDevicePath, "");
    emu::EmulatorOptions options;
    options.root = dir / "bus";
    {
        emu::CEmulator emulator(options);
        std::string error;
        device::CDeviceLink link;
        if (!emulator.Start(error) || !link.Open(false))
        {
            state.SkipWithError(("no emulator: " + error).c_str());
        }
        const std::vector<uint8_t> data = Pattern();
        std::vector<uint8_t> back(kTotalBytes);
        for (auto _ : state)
        {
            bool ok = true;
            for (uint32_t at = 0; at < kTotalBytes && ok; at += kPacketBytes)
            {
                ok = link.WriteFlash(at, data.data() + at, kPacketBlocks);
            }
            for (uint32_t at = 0; at < kTotalBytes && ok; at += kPacketBytes)
            {
                ok = link.ReadFlash(at, back.data() + at, kPacketBlocks);
            }
            if (!ok)
            {
                state.SkipWithError("transfer failed");
                break;
            }
        }
        if (back != data)
        {
            state.SkipWithError("the data read back differs");
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kTotalBytes);
        link.Close();
    }
    settings::ClearOverride(settings::kDeviceDir);
    settings::ClearOverride(settings::kDevicePath);
    std::filesystem::remove_all(dir);
}

// The peer of the bare pair: reads a packet, then takes the data of a write or sends the data
// of a read, from and into one buffer, nothing else.
void BarePeer(int toHost, int fromHost)
{
    std::vector<uint8_t> buffer(device::kMaxBlockCount * device::kBlockSize);
    for (;;)
    {
        uint8_t packet[device::kPacketSize];
        if (::recv(fromHost, packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet))
        {
            return;
        }
        const size_t bytes = packet[4] * device::kBlockSize;
        if (packet[0] == device::kOpWriteFlash)
        {
            if (::recv(fromHost, buffer.data(), bytes, 0) < 0)
            {
                return;
            }
        }
        else if (::send(toHost, buffer.data(), bytes, MSG_NOSIGNAL) < 0)
        {
            return;
        }
    }
}

void BM_BareSeqPacketPair(benchmark::State& state)
{
    int read[2], write[2]; // like PIPE00 and PIPE01
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, read) != 0 ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, write) != 0)
    {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread peer(BarePeer, read[1], write[1]);
    const std::vector<uint8_t> data = Pattern();
    std::vector<uint8_t> back(kTotalBytes);
    for (auto _ : state)
    {
        for (uint32_t at = 0; at < kTotalBytes; at += kPacketBytes)
        {
            const auto p = device::MakeAddressPacket(device::kOpWriteFlash, at, kPacketBlocks);
            ::send(write[0], p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL);
            ::send(write[0], data.data() + at, kPacketBytes, MSG_NOSIGNAL);
        }
        for (uint32_t at = 0; at < kTotalBytes; at += kPacketBytes)
        {
            const auto p = device::MakeAddressPacket(device::kOpReadFlash, at, kPacketBlocks);
            ::send(write[0], p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL);
            ::recv(read[0], back.data() + at, kPacketBytes, 0);
        }
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kTotalBytes);
    ::close(write[0]); // the peer's recv ends
    peer.join();
    for (int fd : {read[0], read[1], write[1]})
    {
        ::close(fd);
    }
}

// Registered as alternating pairs, so that a change of the machine's load during the run hits
// both sides alike; the medians of each side give the ratio.
constexpr int kPairs = 5;

// Keeps each run's throughput so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            const auto it = run.counters.find("bytes_per_second");
            if (!run.error_occurred && it != run.counters.end())
            {
                m_throughput[run.run_name.function_name].push_back(it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> m_throughput;
};

} // namespace

int main(int argc, char** argv)
{
    for (int i = 0; i < kPairs; ++i)
    {
        benchmark::RegisterBenchmark("BM_LinkToEmulator", BM_LinkToEmulator)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_BareSeqPacketPair", BM_BareSeqPacketPair)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto median = [&](const char* name)
    {
        std::vector<double> v = reporter.m_throughput[name];
        if (v.empty())
        {
            return 0.0;
        }
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double link = median("BM_LinkToEmulator");
    const double bare = median("BM_BareSeqPacketPair");
    if (link > 0 && bare > 0)
    {
        std::printf("\nMedians of %d runs each: CDeviceLink to emulator %.1f MB/s; bare "
                    "SOCK_SEQPACKET pair %.1f MB/s; ratio %.2f (target >= 0.50)\n",
                    kPairs, link / 1e6, bare / 1e6, link / bare);
    }
    benchmark::Shutdown();
    return 0;
}
