// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the benchmarks: a bare SOCK_SEQPACKET pair that moves the content writer's messages
// with a peer doing nothing but moving bytes (the baseline of the device-bus throughput), a
// reporter that keeps every run's counters so ratios can be printed after the table, the
// alternating runs of two benchmarks, and the timed flash round trip through a link.
#pragma once

#include "device/command_packet.h"
#include "device/device_link.h"
#include "runner/progress_sink.h"
#include "settings/settings.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin::bench
{

inline constexpr std::uint8_t kPacketBlocks = 128; // 8 KiB per command, as the content writer
inline constexpr std::uint32_t kPacketBytes = kPacketBlocks * device::kBlockSize;

// Registers a and b as `pairs` alternating runs (a, b, a, b, ...), so that a change of the
// machine's load during the run hits both sides alike; the medians of each side give the ratio.
inline void RegisterAlternatingPairs(int pairs, const char* nameA, void (*a)(benchmark::State&),
                                     const char* nameB, void (*b)(benchmark::State&))
{
    for (int i = 0; i < pairs; ++i)
    {
        benchmark::RegisterBenchmark(nameA, a)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(nameB, b)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

// Bytes of a fixed pseudo-random sequence: game files and flash contents that differ per seed.
inline std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint32_t seed)
{
    std::vector<std::uint8_t> data(bytes);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data)
    {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

// Takes what a run reports and drops it; answers every question with `answer`.
class QuietSink : public runner::ProgressSink
{
public:
    explicit QuietSink(bool answer = false) : m_answer(answer) {}
    void RunRequested() override {}
    void RunStarted() override {}
    void PhaseStarted(runner::RunPhase, std::uint64_t) override {}
    void Progress(std::uint64_t) override {}
    void Message(std::string_view) override {}
    void StopRequested() override {}
    void RunFinished(runner::RunResult) override {}
    bool StartClock() override { return true; }
    void StopClock(bool) override {}
    bool AskYesNo(std::string_view) override { return m_answer; }

private:
    bool m_answer;
};

class BareSeqPacketPair
{
public:
    BareSeqPacketPair()
    {
        m_ok = ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, m_read) == 0 &&
               ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, m_write) == 0;
        if (m_ok)
            m_peer = std::thread(Peer, m_read[1], m_write[1]);
    }
    ~BareSeqPacketPair()
    {
        if (!m_ok)
            return;
        ::close(m_write[0]); // the peer's recv ends
        m_peer.join();
        for (int fd : {m_read[0], m_read[1], m_write[1]})
            ::close(fd);
    }
    BareSeqPacketPair(const BareSeqPacketPair&) = delete;
    BareSeqPacketPair& operator=(const BareSeqPacketPair&) = delete;

    bool Ok() const { return m_ok; }

    // Every packet of data written (packet, then data), then every packet read back into back;
    // blocks per packet as the transfer being compared uses (the Save RAM walk: 32).
    void WriteThenRead(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& back,
                       std::uint8_t blocks = kPacketBlocks)
    {
        const auto total = static_cast<std::uint32_t>(data.size());
        const std::uint32_t bytes = blocks * device::kBlockSize;
        for (std::uint32_t at = 0; at < total; at += bytes)
        {
            const auto p = device::MakeAddressPacket(device::kOpWriteFlash, at, blocks);
            ::send(m_write[0], p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL);
            ::send(m_write[0], data.data() + at, bytes, MSG_NOSIGNAL);
        }
        for (std::uint32_t at = 0; at < total; at += bytes)
        {
            const auto p = device::MakeAddressPacket(device::kOpReadFlash, at, blocks);
            ::send(m_write[0], p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL);
            ::recv(m_read[0], back.data() + at, bytes, 0);
        }
    }

private:
    // Reads a packet, then takes the data of a write or sends the data of a read, from and into
    // one buffer, nothing else.
    static void Peer(int toHost, int fromHost)
    {
        std::vector<std::uint8_t> buffer(device::kMaxBlockCount * device::kBlockSize);
        for (;;)
        {
            std::uint8_t packet[device::kPacketSize];
            if (::recv(fromHost, packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet))
                return;
            const std::size_t bytes = packet[4] * device::kBlockSize;
            if (packet[0] == device::kOpWriteFlash)
            {
                if (::recv(fromHost, buffer.data(), bytes, 0) < 0)
                    return;
            }
            else if (::send(toHost, buffer.data(), bytes, MSG_NOSIGNAL) < 0)
            {
                return;
            }
        }
    }

    int m_read[2] = {-1, -1};  // like PIPE00
    int m_write[2] = {-1, -1}; // like PIPE01
    bool m_ok = false;
    std::thread m_peer;
};

// Keeps each run's counters by benchmark name.
class CounterReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            for (const auto& [name, counter] : run.counters)
                m_counters[run.run_name.function_name][name].push_back(counter.value);
            m_counters[run.run_name.function_name]["real_time"].push_back(
                run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median of a counter over the runs of one benchmark; 0 when there is none.
    double Median(const std::string& benchmark, const std::string& counter) const
    {
        const auto b = m_counters.find(benchmark);
        if (b == m_counters.end() || !b->second.contains(counter))
            return 0.0;
        std::vector<double> v = b->second.at(counter);
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }
    double Max(const std::string& benchmark, const std::string& counter) const
    {
        const auto b = m_counters.find(benchmark);
        if (b == m_counters.end() || !b->second.contains(counter))
            return 0.0;
        const auto& v = b->second.at(counter);
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    }

private:
    std::map<std::string, std::map<std::string, std::vector<double>>> m_counters;
};

// Registers a and b as `pairs` alternating runs and runs them, with whatever else is registered
// and the command line selects, into reporter; its medians then give the ratio.
inline void RunAlternatingPairs(int& argc, char** argv, CounterReporter& reporter, int pairs,
                                const char* nameA, void (*a)(benchmark::State&), const char* nameB,
                                void (*b)(benchmark::State&))
{
    RegisterAlternatingPairs(pairs, nameA, a, nameB, b);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

// The timed loop of the baseline: each iteration moves data over a bare pair and back, in packets
// of `blocks` blocks; counts both directions as processed bytes.
inline void TimeBareRoundTrips(benchmark::State& state, const std::vector<std::uint8_t>& data,
                               std::uint8_t blocks = kPacketBlocks)
{
    BareSeqPacketPair pair;
    if (!pair.Ok())
    {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::vector<std::uint8_t> back(data.size());
    for (auto _ : state)
    {
        pair.WriteThenRead(data, back, blocks);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 *
                            static_cast<std::int64_t>(data.size()));
}

// A socket bus of one benchmark run's own, in a new temporary folder: the link finds the devices
// started there (and no configured device path) until it goes, taking the folder with it.
class TempBus
{
public:
    TempBus()
    {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            return;
        m_dir = tmpl;
        settings::SetOverride(settings::kDeviceDir, Root().string());
        settings::SetOverride(settings::kDevicePath, "");
    }
    ~TempBus()
    {
        if (m_dir.empty())
            return;
        settings::ClearOverride(settings::kDeviceDir);
        settings::ClearOverride(settings::kDevicePath);
        std::filesystem::remove_all(m_dir);
    }
    TempBus(const TempBus&) = delete;
    TempBus& operator=(const TempBus&) = delete;

    bool Ok() const { return !m_dir.empty(); }
    // The temporary folder, for the run's other files; the bus root inside it.
    const std::filesystem::path& Dir() const { return m_dir; }
    std::filesystem::path Root() const { return m_dir / "bus"; }

private:
    std::filesystem::path m_dir;
};

// The user and system CPU time of the whole process so far, every thread's.
inline double ProcessCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The timed loop of the link benchmarks: each iteration writes data from flash address 0 in
// packets of kPacketBlocks and reads it all back the same way. Fails the run when a transfer
// fails or what came back differs; counts both directions as processed bytes. Returns the
// process CPU time the transfers took.
inline double TimeFlashRoundTrips(benchmark::State& state, device::CDeviceLink& link,
                                  const std::vector<std::uint8_t>& data)
{
    const auto total = static_cast<std::uint32_t>(data.size());
    std::vector<std::uint8_t> back(total);
    double cpu = 0;
    for (auto _ : state)
    {
        const double start = ProcessCpuSeconds();
        bool ok = true;
        for (std::uint32_t at = 0; at < total && ok; at += kPacketBytes)
            ok = link.WriteFlash(at, data.data() + at, kPacketBlocks);
        for (std::uint32_t at = 0; at < total && ok; at += kPacketBytes)
            ok = link.ReadFlash(at, back.data() + at, kPacketBlocks);
        cpu += ProcessCpuSeconds() - start;
        if (!ok)
        {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    if (back != data)
        state.SkipWithError("the data read back differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * total);
    return cpu;
}

} // namespace tavrin::bench
