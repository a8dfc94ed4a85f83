// SPDX-License-Identifier: GPL-3.0-or-later
// Write runs against the emulator with device timing, each from the flash a user would have:
// a menu of three games (about 2 MiB) written in full (the baseline), the same plan with one
// 256 KiB game added written changed-only, the same plan written again unchanged, a plan of
// other games of the same sizes written changed-only over it (everything changed), and the
// plan written changed-only onto an erased device. Each scenario runs in turn with the others;
// the medians and their ratios to the full run are printed after the table.
#include "bench_support.h"
#include "content/content_writer.h"
#include "emulator/emulator.h"
#include "settings/settings.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{

using namespace tavrin;

constexpr int kRounds = 3;

struct Game
{
    const char* name;
    std::uint32_t bytes;
};

// The game files and the plans of them, made once for the whole run.
struct Plans
{
    std::filesystem::path dir;
    content::PlanSnapshot three, threePlusOne, otherThree;
    std::vector<std::uint8_t> threeFlash; // the flash after the plan of three was written in full

    Plans()
    {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        dir = tmpl;
        const std::vector<Game> games{
            {"a.smc", 1u << 20}, {"b.smc", 512u << 10}, {"c.smc", 512u << 10}};
        std::vector<Game> plusOne = games;
        plusOne.push_back({"d.smc", 256u << 10});
        const std::vector<Game> other{
            {"x.smc", 1u << 20}, {"y.smc", 512u << 10}, {"z.smc", 512u << 10}};
        three = Snapshot(games);
        threePlusOne = Snapshot(plusOne);
        otherThree = Snapshot(other);
        content::ContentImage image;
        bench::QuietSink sink;
        if (!image.Allocate() || !content::MakeRom(three, image, sink))
            std::abort();
        // Behind the content the flash holds what earlier writes left there, so a game added
        // after the three finds sectors to erase.
        threeFlash = bench::Pattern(emu::kFlashBytes, 1234);
        std::copy(image.Content().begin(), image.Content().end(), threeFlash.begin());
    }
    ~Plans() { std::filesystem::remove_all(dir); }

    content::PlanSnapshot Snapshot(const std::vector<Game>& games)
    {
        content::ContentPlan plan;
        plan.SetSingleRom(false);
        struct Quiet : content::MessagePresenter
        {
            void ShowMessage(std::string_view) override {}
        } quiet;
        for (const Game& g : games)
        {
            const auto path = dir / g.name;
            if (!std::filesystem::exists(path))
            {
                const auto bytes = bench::Pattern(g.bytes, static_cast<std::uint32_t>(g.name[0]));
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<std::streamsize>(bytes.size()));
            }
            content::RomChoice c;
            c.info.m_dwRomSize = g.bytes;
            std::strcpy(c.info.m_szTitle, "BENCH GAME");
            std::strcpy(c.info.m_MapText.szText, "LoROM (32kb banks)");
            std::strcpy(c.info.m_RomSizeText.szText, "4 MegaBits");
            std::strcpy(c.info.m_SramText.szText, "(none)");
            c.fileName = g.name;
            c.fileTitle = path.stem().string();
            c.path = path.string();
            plan.AddRom(c, {content::kMaxDevicePages, 256}, quiet);
        }
        content::PlanSnapshot s;
        bench::QuietSink sink;
        content::CollectRomItems(plan, s, sink);
        return s;
    }
};

Plans& ThePlans()
{
    static Plans plans;
    return plans;
}

// One write run of the snapshot onto a device-timing emulator whose flash starts as given.
// Counters: the sectors erased and the packets written, as the device saw them.
void RunWrite(benchmark::State& state, const content::PlanSnapshot& snapshot,
              const std::vector<std::uint8_t>& flash, bool changedOnly)
{
    const std::filesystem::path root = ThePlans().dir / "bus";
    settings::SetOverride(settings::kDeviceDir, root.string());
    settings::SetOverride(settings::kDevicePath, "");
    std::atomic<int> erased{0};
    std::atomic<int> written{0};
    for (auto _ : state)
    {
        emu::EmulatorOptions options;
        options.root = root;
        options.interpreter.timing = emu::Timing::Device;
        options.prepareState = [&flash](emu::DeviceState& s, std::string&)
        {
            s.flash = flash;
            return true;
        };
        options.log = [&](const std::string& line)
        {
            if (line.find("erase sector ") != std::string::npos)
                ++erased;
            else if (line.find("write flash ") != std::string::npos)
                ++written;
        };
        emu::CEmulator emulator(options);
        std::string error;
        if (!emulator.Start(error))
        {
            state.SkipWithError(("no emulator: " + error).c_str());
            break;
        }
        content::ContentImage image;
        bench::QuietSink sink;
        runner::RunStateWord runState{runner::RunState::Running};
        if (!image.Allocate())
        {
            state.SkipWithError("no image buffer");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const int result =
            content::WriteThreadProc(snapshot, image, sink, runState, {.changedOnly = changedOnly});
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result != 0)
            state.SkipWithError("the write run failed");
        emulator.Stop();
    }
    state.counters["sectors_erased"] = erased.load();
    state.counters["packets_written"] = written.load();
    settings::ClearOverride(settings::kDeviceDir);
    settings::ClearOverride(settings::kDevicePath);
}

void BM_FullWrite(benchmark::State& state)
{
    RunWrite(state, ThePlans().three, ThePlans().threeFlash, false);
}
void BM_OneGameAdded(benchmark::State& state)
{
    RunWrite(state, ThePlans().threePlusOne, ThePlans().threeFlash, true);
}
void BM_Unchanged(benchmark::State& state)
{
    RunWrite(state, ThePlans().three, ThePlans().threeFlash, true);
}
void BM_AllChanged(benchmark::State& state)
{
    RunWrite(state, ThePlans().otherThree, ThePlans().threeFlash, true);
}
void BM_FirstWriteErased(benchmark::State& state)
{
    static const std::vector<std::uint8_t> erased(emu::kFlashBytes, emu::kErasedByte);
    RunWrite(state, ThePlans().three, erased, true);
}

} // namespace

int main(int argc, char** argv)
{
    const std::pair<const char*, void (*)(benchmark::State&)> scenarios[] = {
        {"BM_FullWrite", BM_FullWrite},
        {"BM_OneGameAdded", BM_OneGameAdded},
        {"BM_Unchanged", BM_Unchanged},
        {"BM_AllChanged", BM_AllChanged},
        {"BM_FirstWriteErased", BM_FirstWriteErased},
    };
    for (int round = 0; round < kRounds; ++round)
        for (const auto& [name, fn] : scenarios)
            benchmark::RegisterBenchmark(name, fn)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    bench::CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double full = reporter.Median("BM_FullWrite", "real_time");
    if (full > 0)
    {
        std::printf("\nMedians of %d rounds at device timing; the full write of three games "
                    "(2 MiB + 64 KiB) %.0f ms:\n",
                    kRounds, full);
        const struct
        {
            const char* name;
            const char* what;
            double target;
        } rows[] = {
            {"BM_OneGameAdded", "one 256 KiB game added, changed only", 0.25},
            {"BM_Unchanged", "the same plan again, changed only", 0.12},
            {"BM_AllChanged", "other games of the same sizes, changed only", 0.0},
            {"BM_FirstWriteErased", "the plan onto an erased device, changed only", 0.0},
        };
        for (const auto& row : rows)
        {
            const double t = reporter.Median(row.name, "real_time");
            std::printf("  %-46s %7.0f ms  ratio %.3f", row.what, t, t / full);
            if (row.target > 0)
                std::printf(" (target <= %.2f): %s", row.target,
                            t / full <= row.target ? "met" : "NOT met");
            std::printf("; %0.f sectors erased, %0.f packets written\n",
                        reporter.Median(row.name, "sectors_erased"),
                        reporter.Median(row.name, "packets_written"));
        }
        std::printf("  full write: %.0f sectors erased, %.0f packets written\n",
                    reporter.Median("BM_FullWrite", "sectors_erased"),
                    reporter.Median("BM_FullWrite", "packets_written"));
    }
    benchmark::Shutdown();
    return 0;
}
