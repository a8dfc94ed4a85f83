// SPDX-License-Identifier: GPL-3.0-or-later
// MakeRom for a full plan (25 games filling the 8 MiB image) against reading the same files with
// one read each; and the tavrin program writing 8 MiB to the emulator (instant timing, verify
// on) against the bare socket pair moving the same packets, with the program's peak memory.
// The ratios are printed after the table.
#include "bench_support.h"
#include "content/content_image.h"
#include "emulator/emulator.h"
#include "runner/recording_sink.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Measures two parts of the program, each beside the least work that could move the same bytes.
// The first pair shares one set of files and a plan of them, built on the first call of Plan() and
// removed at exit: one side reads the files into a buffer, the other builds the content image from
// them. For the second pair an emulator runs in this process while the command line program runs
// as a child against it, and a launcher leaves the child's peak memory and status in a file. main
// registers the runs in turns, then takes medians from the reporter that collected them.
extern char** environ;

namespace
{

using namespace tavrin;

// Tied to PagesOf: 23 x 5 + 2 x 6 = 127 pages. The sum must not exceed that, since
// BM_ReadFilesOnce fills a buffer of kImageBytes by it, and must reach it for the length check in
// BM_MakeRom.
constexpr int kGames = 25;
constexpr std::uint32_t kImageBytes = content::kContentBytes;
// 25 games on the 127 pages after the menu: 23 of 5 pages and 2 of 6.
constexpr std::uint32_t PagesOf(int game)
{
    return game < 23 ? 5 : 6;
}
// Runs of each side; an odd count gives the median a middle run.
constexpr int kPairs = 5;

std::filesystem::path MakeTempDir()
{
    // mkdtemp replaces the XXXXXX in place, so the string must be writable and afterwards holds
    // the real name. On failure the caller gets an empty path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    return ::mkdtemp(tmpl.data()) != nullptr ? std::filesystem::path(tmpl)
                                             : std::filesystem::path();
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The 25 game files and the plan of them, made once for the whole run.
struct FullPlan
{
    // Initialised before the constructor body, which already writes the game files into it.
    std::filesystem::path dir = MakeTempDir();
    // In game order: entry i has PagesOf(i) pages, which BM_ReadFilesOnce relies on for its read
    // sizes.
    std::vector<std::filesystem::path> files;
    content::PlanSnapshot snapshot;

    FullPlan()
    {
        content::ContentPlan plan;
        plan.SetSingleRom(false);
        // Drops whatever AddRom has to say; a plan that comes out short shows up in the length
        // check of BM_MakeRom instead.
        struct Quiet : content::MessagePresenter
        {
            void ShowMessage(std::string_view) override {}
        } quiet;
        for (int i = 0; i < kGames; ++i)
        {
            const std::uint32_t bytes = PagesOf(i) * content::kPageBytes;
            files.push_back(dir / ("game" + std::to_string(i) + ".smc"));
            WriteFile(files.back(), bench::Pattern(bytes, static_cast<std::uint32_t>(i)));
            content::RomChoice c;
            // The info is filled in by hand, not read from the file, so the size here must be that
            // of the file just written.
            c.info.m_dwRomSize = bytes;
            std::strcpy(c.info.m_szTitle, "BENCH GAME");
            std::strcpy(c.info.m_MapText.szText, "LoROM (32kb banks)");
            std::strcpy(c.info.m_RomSizeText.szText, "4 MegaBits");
            std::strcpy(c.info.m_SramText.szText, "(none)");
            c.fileName = files.back().filename().string();
            c.fileTitle = files.back().stem().string();
            c.path = files.back().string();
            plan.AddRom(c, {content::kMaxDevicePages, 256}, quiet);
        }
        content::PlanSnapshot s;
        runner::RecordingSink sink;
        content::CollectRomItems(plan, s, sink);
        snapshot = std::move(s);
    }
    ~FullPlan() { std::filesystem::remove_all(dir); }
};

FullPlan& Plan()
{
    // Built by the first benchmark that asks, ahead of its timed loop, so creating the files is
    // not measured.
    static FullPlan plan;
    return plan;
}

void BM_ReadFilesOnce(benchmark::State& state)
{
    FullPlan& plan = Plan();
    std::vector<std::uint8_t> buffer(kImageBytes);
    for (auto _ : state)
    {
        // The first page is left free for the menu. With 64 KiB pages game 0 goes to 64 KiB and
        // game 1 to 384 KiB; after the last game this equals kImageBytes.
        std::uint32_t at = content::kPageBytes;
        for (int i = 0; i < kGames; ++i)
        {
            const std::uint32_t bytes = PagesOf(i) * content::kPageBytes;
            const int fd = ::open(plan.files[static_cast<std::size_t>(i)].c_str(), O_RDONLY);
            // A short read counts as a failure and is not continued, which keeps the baseline at
            // one read per file.
            if (fd < 0 || ::read(fd, buffer.data() + at, bytes) != static_cast<ssize_t>(bytes))
                state.SkipWithError("read failed");
            ::close(fd);
            at += bytes;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    // The menu page comes from no file and is left out: 127 x 64 KiB per iteration, the same
    // figure as in BM_MakeRom.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            (kImageBytes - content::kPageBytes));
}

// The image is allocated once and reused by the iterations, like the baseline's buffer, so neither
// side times its allocation.
void BM_MakeRom(benchmark::State& state)
{
    FullPlan& plan = Plan();
    content::ContentImage image;
    bench::QuietSink sink;
    if (!image.Allocate())
    {
        state.SkipWithError("no buffer");
        return;
    }
    for (auto _ : state)
    {
        if (!content::MakeRom(plan.snapshot, image, sink))
            state.SkipWithError("MakeRom failed");
        benchmark::DoNotOptimize(image.Data());
    }
    // Were games missing from the plan, MakeRom would have less to do than the baseline and the
    // ratio would flatter it.
    if (image.m_dwContentLength != kImageBytes)
        state.SkipWithError("the plan does not fill the image");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            (kImageBytes - content::kPageBytes));
}

// The tavrin program, run as a user runs it, writing one 8 MiB ROM with verify to an emulator
// of this process; the Save RAM backup included. The emulator erases at once, so the erase polls
// go with the shortest pause (erase_poll_ms 1): what is measured is the program, not a wait. Bytes
// moved: 8 MiB written and 8 MiB read back.
void BM_TavrinWrite(benchmark::State& state)
{
    const std::filesystem::path dir = MakeTempDir();
    const std::filesystem::path rom = dir / "full.smc";
    WriteFile(rom, bench::Pattern(kImageBytes, 99));
    emu::EmulatorOptions options;
    options.root = dir / "bus";
    emu::CEmulator emulator(options);
    std::string error;
    if (!emulator.Start(error))
    {
        state.SkipWithError(("no emulator: " + error).c_str());
        return;
    }
    // The child finds the emulator through the same bus directory as options.root, and its data
    // and configuration go under the temporary directory, away from the user's own.
    const std::string envDir = "TAVRIN_DEVICE_DIR=" + (dir / "bus").string();
    const std::string envData = "XDG_DATA_HOME=" + (dir / "data").string();
    const std::string envConfig = "XDG_CONFIG_HOME=" + dir.string();
    std::vector<std::string> env{envDir, envData, envConfig, "TAVRIN_ERASE_POLL_MS=1"};
    // The caller's variables are passed on except those set above and other TAVRIN_ ones, which
    // could change what is measured.
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string_view v(*e);
        if (!v.starts_with("TAVRIN_") && !v.starts_with("XDG_DATA_HOME=") &&
            !v.starts_with("XDG_CONFIG_HOME="))
            env.emplace_back(v);
    }
    // These point into the strings of env, which must not grow or change from here until the last
    // spawn; args and argv below are bound the same way.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Through the launcher: spawned from here, the child would report this process's peak.
    const std::string result = (dir / "rss").string();
    // The launcher comes first with its result file, then the program it starts and that program's
    // arguments.
    std::vector<std::string> args{TAVRIN_RSS_LAUNCHER, result,    TAVRIN_CLI_PROGRAM, "write",
                                  "--single",          "--force", "--verify",         rom.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Only standard output is silenced; error messages of the child still reach the terminal.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    double peakKiB = 0;
    for (auto _ : state)
    {
        pid_t pid = 0;
        // posix_spawn returns an error number, not -1, and does not search PATH.
        if (::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data()) != 0)
        {
            state.SkipWithError("spawn failed");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // If the result file cannot be opened the status stays -1 and the run counts as failed.
        long childKiB = 0;
        int childStatus = -1;
        std::ifstream(result) >> childKiB >> childStatus;
        // Two statuses are checked: the launcher's own exit and the one it recorded for the
        // program.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || childStatus != 0)
        {
            state.SkipWithError("tavrin write failed");
            break;
        }
        peakKiB = std::max(peakKiB, static_cast<double>(childKiB));
    }
    posix_spawn_file_actions_destroy(&quiet);
    state.counters["peak_rss_MiB"] = peakKiB / 1024.0;
    // The cast comes first so that the product is 64 bits wide: three iterations give 3 x 2 x 8
    // MiB = 48 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kImageBytes);
    // Stopped before its bus directory is removed.
    emulator.Stop();
    std::filesystem::remove_all(dir);
}

void BM_BareSeqPacketPair(benchmark::State& state)
{
    bench::TimeBareRoundTrips(state, bench::Pattern(kImageBytes, 7));
}

} // namespace

int main(int argc, char** argv)
{
    bench::RegisterAlternatingPairs(kPairs, "BM_ReadFilesOnce", BM_ReadFilesOnce, "BM_MakeRom",
                                    BM_MakeRom);
    for (int i = 0; i < kPairs; ++i)
    {
        // Real time is needed, as the work is done largely in a child whose CPU time is not this
        // process's.
        benchmark::RegisterBenchmark("BM_TavrinWrite", BM_TavrinWrite)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark("BM_BareSeqPacketPair", BM_BareSeqPacketPair)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    tavrin::bench::CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double read = reporter.Median("BM_ReadFilesOnce", "real_time");
    const double make = reporter.Median("BM_MakeRom", "real_time");
    // A time ratio, so lower is better: 6 ms against 4 ms prints 1.50. The check also keeps a zero
    // median out of the division.
    if (read > 0 && make > 0)
        std::printf("\nMedians of %d runs each: MakeRom of 25 games %.2f ms; one read per file "
                    "%.2f ms; ratio %.2f (target <= 2.00)\n",
                    kPairs, make, read, make / read);
    // Throughputs this time, so the program is on top and higher is better.
    const double write = reporter.Median("BM_TavrinWrite", "bytes_per_second");
    const double bare = reporter.Median("BM_BareSeqPacketPair", "bytes_per_second");
    if (write > 0 && bare > 0)
        std::printf("Medians of %d runs each: tavrin write 8 MiB with verify %.1f MB/s; bare "
                    "SOCK_SEQPACKET pair %.1f MB/s; ratio %.2f (target >= 0.50)\n",
                    kPairs, write / 1e6, bare / 1e6, write / bare);
    // The worst run counts here, not the median; with no successful run there is no line.
    const double peak = reporter.Max("BM_TavrinWrite", "peak_rss_MiB");
    if (peak > 0)
        std::printf("Peak resident memory of tavrin write: %.1f MiB (target < 32)\n", peak);
    benchmark::Shutdown();
    return 0;
}
