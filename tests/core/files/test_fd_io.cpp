// SPDX-License-Identifier: GPL-3.0-or-later
// Whole reads and writes through pipes that deliver a few bytes at a time and through signals
// that interrupt a blocked call.
#include "files/fd_io.h"
#include "support/temp_dir.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin::files
{
namespace
{

std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
    return bytes;
}

struct Pipe
{
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe()
    {
        CloseWrite();
        ::close(read);
    }
    void CloseWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

std::atomic<int> g_signals{0};
void CountSignal(int)
{
    ++g_signals;
}

// A handler without SA_RESTART: a blocked read or write returns EINTR.
class InterruptingSignal
{
public:
    InterruptingSignal()
    {
        struct sigaction action
        {
        };
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &m_old);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &m_old, nullptr); }

private:
    struct sigaction m_old
    {
    };
};

TEST(ReadFull, CollectsShortReadsAndStopsAtTheEnd)
{
    const auto bytes = Pattern(1000);
    Pipe pipe;
    std::thread writer(
        [&]
        {
            // Seven bytes a write: every read the reader makes is short.
            for (std::size_t at = 0; at < bytes.size(); at += 7)
                ASSERT_TRUE(WriteAll(
                    pipe.write,
                    std::span(bytes).subspan(at, std::min<std::size_t>(7, bytes.size() - at))));
            pipe.CloseWrite();
        });
    std::vector<std::uint8_t> got(1500, 0);
    const ssize_t n = ReadFull(pipe.read, got);
    writer.join();
    ASSERT_EQ(n, 1000);
    got.resize(1000);
    EXPECT_EQ(got, bytes);
}

TEST(ReadFull, ResumesAfterSignals)
{
    InterruptingSignal handler;
    Pipe pipe;
    const auto bytes = Pattern(64);
    std::vector<std::uint8_t> got(bytes.size());
    std::atomic<bool> reading{false};
    ssize_t n = -2;
    std::thread reader(
        [&]
        {
            reading = true;
            n = ReadFull(pipe.read, got);
        });
    while (!reading)
        std::this_thread::yield();
    // Signals while the reader waits on the empty pipe, then the data in two parts. Each signal
    // is sent only after the one before was handled: a second SIGUSR1 sent while the first is
    // still pending merges with it.
    const int before = g_signals;
    const auto signalAndWait = [&](int handled)
    {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g_signals - before < handled && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (int i = 1; i <= 5; ++i)
        signalAndWait(i);
    ASSERT_TRUE(WriteAll(pipe.write, std::span(bytes).first(10)));
    signalAndWait(6);
    ASSERT_TRUE(WriteAll(pipe.write, std::span(bytes).subspan(10)));
    reader.join();
    EXPECT_GE(g_signals - before, 6);
    EXPECT_EQ(n, 64);
    EXPECT_EQ(got, bytes);
}

TEST(WriteAll, FillsAPipeTheReaderEmptiesSlowlyThroughSignals)
{
    InterruptingSignal handler;
    Pipe pipe;
    // Larger than a pipe's buffer: the writer blocks and is interrupted while it waits.
    const auto bytes = Pattern(1 << 20);
    std::atomic<bool> written{false};
    bool ok = false;
    std::thread writer(
        [&]
        {
            ok = WriteAll(pipe.write, bytes);
            written = true;
            pipe.CloseWrite();
        });
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> chunk(4096);
    for (;;)
    {
        if (!written)
            ::pthread_kill(writer.native_handle(), SIGUSR1);
        const ssize_t n = ReadFull(pipe.read, chunk);
        ASSERT_GE(n, 0);
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        if (static_cast<std::size_t>(n) < chunk.size())
            break;
    }
    writer.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, bytes);
}

TEST(FdIo, AtAnOffsetWithoutMovingTheFilePosition)
{
    testing::TempDir dir;
    const int fd = ::open((dir.Path() / "f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const auto bytes = Pattern(300);
    ASSERT_TRUE(WriteAllAt(fd, bytes, 100));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    std::vector<std::uint8_t> got(500, 0xAA);
    // The file is 400 bytes: a read past its end returns what is there.
    EXPECT_EQ(ReadFullAt(fd, got, 50), 350);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin() + 50));
    EXPECT_EQ(got[0], 0); // the hole before the written bytes reads as zeros
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);
}

TEST(FdIo, ErrorsAreReportedWithErrno)
{
    std::vector<std::uint8_t> buffer(16);
    errno = 0;
    EXPECT_EQ(ReadFull(-1, buffer), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(ReadFullAt(-1, buffer, 0), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_FALSE(WriteAll(-1, buffer));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_FALSE(WriteAllAt(-1, buffer, 0));
    EXPECT_EQ(errno, EBADF);

    // A reader gone: the write fails with EPIPE rather than stopping the process.
    Pipe pipe;
    ::close(pipe.read);
    pipe.read = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_FALSE(WriteAll(pipe.write, buffer));
    EXPECT_EQ(errno, EPIPE);
    std::signal(SIGPIPE, SIG_DFL);

    // A full device.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0)
    {
        errno = 0;
        EXPECT_FALSE(WriteAll(full, buffer));
        EXPECT_EQ(errno, ENOSPC);
        ::close(full);
    }
    // Nothing to do is not an error.
    EXPECT_EQ(ReadFull(-1, {}), 0);
    EXPECT_TRUE(WriteAll(-1, {}));
}

} // namespace
} // namespace tavrin::files
