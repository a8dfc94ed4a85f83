// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile archives against the tavrin program itself: refused, and the process's peak memory
// stays near the 64 MiB member bound however far the archive would expand.
#include "archive_maker.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

struct MeasuredRun
{
    int status = -1;
    long peakKiB = 0;
    std::string err;
};

// Runs the program with its stderr in a file; wait4 gives this child's own peak RSS.
MeasuredRun RunMeasured(const std::vector<std::string>& argv, const std::filesystem::path& errFile)
{
    MeasuredRun run;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int raw = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &raw, 0, &usage) != pid)
        return run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.peakKiB = usage.ru_maxrss;
    std::ifstream in(errFile);
    run.err.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(RomBounds, ArchiveBombsStayWithinTheMemoryBound)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
    tavrin::testing::TempDir dir;
    // 512 MiB of zeros in one gzip stream (a member with no declared size), and a tar.gz whose
    // padding members expand past the walk's bound before its ROM.
    WriteFile(dir.Path() / "bomb.sfc.gz", tavrin::testing::GzipOfZeros(512ull << 20));
    std::vector<tavrin::testing::ArchiveMemberSpec> padded;
    for (int i = 0; i < 6; ++i)
        padded.push_back({"pad" + std::to_string(i) + ".bin", std::vector<std::uint8_t>(50 << 20)});
    padded.push_back({"game.sfc", std::vector<std::uint8_t>(64 * 1024, 1)});
    WriteFile(dir.Path() / "padded.tar.gz",
              tavrin::testing::MakeArchive(tavrin::testing::ArchiveKind::TarGz, padded));
    padded.clear();

    const std::string tavrin = TAVRIN_BINARY_DIR "/programs/tavrin/tavrin";
    struct Case
    {
        const char* file;
        const char* message;
    };
    for (const Case& c : {Case{"bomb.sfc.gz", "refused as an archive bomb"},
                          Case{"padded.tar.gz", "more than 256 MiB"}})
    {
        const auto run = RunMeasured({tavrin, "rom-info", (dir.Path() / c.file).string()},
                                     dir.Path() / "err.txt");
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.file << ": " << run.err;
        // The member bound and one read block, plus the program itself.
        EXPECT_LT(run.peakKiB, (64 + 48) * 1024) << c.file;
    }
}

} // namespace
