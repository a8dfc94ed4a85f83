// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/socket_bus.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrin::device
{
namespace
{

namespace fs = std::filesystem;
using testing::ScopedSetting;
using testing::TempDir;

// Runs with no setting for the device folder from the environment or a settings file.
class SocketBusRootTest : public ::testing::Test
{
protected:
    // An empty folder takes the place of the user's configuration, so the results do not depend on
    // the account that runs the tests.
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
        ::unsetenv("TAVRIN_DEVICE_DIR");
    }
    // The environment belongs to the whole process, so both variables are cleared before another
    // test runs.
    void TearDown() override
    {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    TempDir m_config;
};

TEST_F(SocketBusRootTest, SettingThenRuntimeFolderThenTmp)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    // The last resort lies in a folder shared by all users, so the user id is part of the name:
    // uid 1000 gives /tmp/tavrin-1000.
    EXPECT_EQ(SocketBusRootPath(), fs::path("/tmp/tavrin-" + std::to_string(::getuid())));
    ::setenv("XDG_RUNTIME_DIR", "run/user/4242", 1); // only an absolute folder counts
    EXPECT_EQ(SocketBusRootPath(), fs::path("/tmp/tavrin-" + std::to_string(::getuid())));
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    // The runtime folder gets a subfolder of its own, while a folder from the setting is used
    // exactly as given.
    EXPECT_EQ(SocketBusRootPath(), fs::path("/run/user/4242/tavrin"));
    ::setenv("TAVRIN_DEVICE_DIR", "/somewhere/devices", 1);
    EXPECT_EQ(SocketBusRootPath(), fs::path("/somewhere/devices"));
    ::unsetenv("TAVRIN_DEVICE_DIR");
    ScopedSetting setting(settings::kDeviceDir, "/elsewhere");
    // XDG_RUNTIME_DIR is still set here, so this shows that the setting wins and not merely that
    // it is read.
    EXPECT_EQ(SocketBusRootPath(), fs::path("/elsewhere"));
}

TEST_F(SocketBusRootTest, CreatedRootIsPrivateWhateverTheUmask)
{
    TempDir parent;
    const mode_t old = ::umask(0277); // would leave the folder without write and search bits
    const SocketBusRoot root = CheckSocketBusRoot(parent.Path() / "root", true);
    ::umask(old);
    // The umask is process-wide and is put back before this check, which may leave the test early.
    ASSERT_TRUE(root.Ok()) << root.error;
    struct stat st
    {
    };
    ASSERT_EQ(::stat(root.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Under that umask a plain mkdir with 0700 would give 0500. Exactly 0700 means that the umask
    // did not decide the mode.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(CheckSocketBusRoot(root.path, false).Ok()); // an existing root is kept
}

TEST_F(SocketBusRootTest, UnusableRootsAreRefused)
{
    TempDir parent;
    const fs::path file = parent.Path() / "file";
    std::ofstream(file) << "x";
    const fs::path link = parent.Path() / "link";
    // Leads to a usable folder, so a check that followed links would accept it.
    fs::create_directory_symlink(parent.Path(), link);

    EXPECT_FALSE(CheckSocketBusRoot(parent.Path() / "missing", false).Ok());
    // Without the create flag the check must have no side effect on the disk.
    EXPECT_FALSE(fs::exists(parent.Path() / "missing"));
    // Creating covers the last folder of the path and not missing parents.
    EXPECT_FALSE(CheckSocketBusRoot(parent.Path() / "no" / "parent", true).Ok());
    EXPECT_NE(CheckSocketBusRoot(file, true).error.find("is not a folder"), std::string::npos);
    EXPECT_NE(CheckSocketBusRoot(link, true).error.find("is not a folder"), std::string::npos);
}

TEST_F(SocketBusRootTest, RootOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    TempDir parent;
    const fs::path foreign = parent.Path() / "foreign";
    fs::create_directory(foreign);
    // The test runs as uid 0 here, so any other owner serves the purpose.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const SocketBusRoot root = CheckSocketBusRoot(foreign, true);
    EXPECT_NE(root.error.find("is owned by another user"), std::string::npos) << root.error;

    // Nothing is enumerated under a refused root.
    fs::create_directory(foreign / "dev0");
    // The root does contain dev0, so an empty list can only come from the refusal.
    ScopedSetting setting(settings::kDeviceDir, foreign.string());
    EXPECT_TRUE(SocketBus().EnumerateInterfaces().empty());
}

TEST(SocketBus, EnumeratesVisibleEntriesInByteOrder)
{
    TempDir root;
    // By bytes B is 0x42, a is 0x61, b is 0x62 and the last name starts with 0xC3, while a
    // precedes a0 as its prefix. Sorting by locale, or with signed characters, would give another
    // order. The name with a leading dot must not appear.
    for (const char* name : {"b", "a", "B", "\xc3\xa4", ".hidden", "a0"})
        fs::create_directory(root.Path() / name);
    ScopedSetting setting(settings::kDeviceDir, root.Path().string());
    const std::vector<std::string> expected{
        (root.Path() / "B").string(), (root.Path() / "a").string(), (root.Path() / "a0").string(),
        (root.Path() / "b").string(), (root.Path() / "\xc3\xa4").string()};
    EXPECT_EQ(SocketBus().EnumerateInterfaces(), expected);
}

// A device-side socket and the bus handle connected to it, at a path longer than sun_path.
class SocketBusPipe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = m_root.Path() / std::string(120, 'd');
        fs::create_directory(m_folder);
        m_path = m_folder / "PIPE00";
        // Makes sure the path really exceeds the 108 bytes of sun_path on Linux; with a shorter
        // one the fixture would no longer cover that case.
        ASSERT_GT(m_path.native().size(), 108u);
        m_listen = ListenSeqPacket(m_path, 1);
        ASSERT_GE(m_listen, 0) << std::strerror(errno);
        // Connects before anyone accepts: the connection waits in the listener's queue, so one
        // thread can do both ends in turn.
        ASSERT_TRUE(m_bus.Open(m_path.string(), m_handle));
        ASSERT_TRUE(m_handle.IsValid());
        m_device = ::accept(m_listen, nullptr, nullptr);
        ASSERT_GE(m_device, 0);
    }
    void TearDown() override
    {
        m_bus.Close(m_handle);
        ::close(m_device);
        ::close(m_listen);
    }

    TempDir m_root;
    fs::path m_folder;
    fs::path m_path;
    SocketBus m_bus;
    // Both descriptors stay -1 until SetUp gets that far. TearDown runs even after a failed SetUp,
    // and close(-1) merely returns an error.
    int m_listen = -1;
    int m_device = -1;
    DeviceHandle m_handle;
};

TEST_F(SocketBusPipe, EachReadTakesOneMessageCutToTheBuffer)
{
    const std::uint8_t first[] = {1, 2, 3, 4, 5, 6};
    const std::uint8_t second[] = {7, 8};
    ASSERT_EQ(::send(m_device, first, sizeof first, 0), 6);
    ASSERT_EQ(::send(m_device, second, sizeof second, 0), 2);

    // Smaller than the first message: the read delivers 1 to 4 and the rest of that message is
    // dropped. The next read therefore starts at 7 and not at 5.
    std::uint8_t buffer[4] = {};
    std::size_t received = 0;
    ASSERT_TRUE(m_bus.Read(m_handle, buffer, received, std::chrono::milliseconds(1000)));
    EXPECT_EQ(received, 4u);
    EXPECT_EQ(buffer[3], 4);
    ASSERT_TRUE(m_bus.Read(m_handle, buffer, received, std::chrono::milliseconds(1000)));
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(buffer[0], 7);
}

TEST_F(SocketBusPipe, WriteIsOneMessage)
{
    const std::uint8_t data[300] = {9};
    ASSERT_TRUE(m_bus.Write(m_handle, data, std::chrono::milliseconds(1000)));
    // Larger than the 300 bytes sent, so a single recv returning 300 shows that the write was not
    // split.
    std::uint8_t buffer[1024];
    EXPECT_EQ(::recv(m_device, buffer, sizeof buffer, 0), 300);
}

// Blocks of a flash write go out back to back; a device that reads them late must not make
// writes fail while it is within the time-out.
TEST_F(SocketBusPipe, WritesWaitForADeviceThatReadsLate)
{
    // 60 blocks of 8192 bytes make 491,520 bytes. The reader sleeps 100 ms first, well within the
    // 5000 ms given to each write, so a write that finds the queue full has to wait for room.
    constexpr int kBlocks = 60;
    const std::vector<std::uint8_t> block(8192, 0x5A);
    std::thread device(
        [this]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<std::uint8_t> buffer(16384);
            for (int i = 0; i < kBlocks; ++i)
                EXPECT_EQ(::recv(m_device, buffer.data(), buffer.size(), 0), 8192);
        });
    for (int i = 0; i < kBlocks; ++i)
        EXPECT_TRUE(m_bus.Write(m_handle, block, std::chrono::milliseconds(5000))) << i;
    // The thread uses m_device, which TearDown closes, so it must have ended before the test
    // returns.
    device.join();
}

TEST_F(SocketBusPipe, SilentOrVanishedDeviceFailsTheRead)
{
    std::uint8_t buffer[64];
    // Starts at a value other than 0, so the check below shows that a failed read resets it.
    std::size_t received = 99;
    const auto start = std::chrono::steady_clock::now();
    const DeviceResult silent =
        m_bus.Read(m_handle, buffer, received, std::chrono::milliseconds(150));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(silent.Text(), "no answer within 150 ms");

    ::close(m_device);
    // Keeps TearDown from closing the same number again, which might belong to another descriptor
    // by then.
    m_device = -1;
    // A closed peer is reported as gone, not as a time-out, though the read was given 5 seconds.
    EXPECT_EQ(m_bus.Read(m_handle, buffer, received, std::chrono::milliseconds(5000)).failure,
              DeviceFailure::DeviceGone);
    EXPECT_EQ(m_bus.Write(m_handle, buffer, std::chrono::milliseconds(5000)).failure,
              DeviceFailure::DeviceGone);
}

TEST(SocketBus, OpensFoldersAndSocketsOnly)
{
    TempDir root;
    SocketBus bus;
    std::ofstream(root.Path() / "file") << "x";
    DeviceHandle folder = kInvalidHandle;
    // A device is a folder and its pipes are sockets in it, so the bus has to open both kinds.
    EXPECT_TRUE(bus.Open(root.Path().string(), folder));
    EXPECT_TRUE(folder.IsValid());
    bus.Close(folder);

    // A socket nobody listens on any more; a folder and a socket reached through links.
    const int fd = ListenSeqPacket(root.Path() / "PIPE00", 1);
    ASSERT_GE(fd, 0);
    fs::create_directory_symlink(root.Path(), root.Path() / "linked-folder");
    fs::create_symlink(root.Path() / "PIPE00", root.Path() / "linked-socket");
    const struct
    {
        std::string path;
        DeviceFailure failure;
    } cases[] = {
        {(root.Path() / "file").string(), DeviceFailure::NotFound},
        {(root.Path() / "missing").string(), DeviceFailure::NotFound},
        {"", DeviceFailure::NotFound},
        {(root.Path() / "linked-folder").string(), DeviceFailure::Refused},
        {(root.Path() / "linked-socket").string(), DeviceFailure::Refused},
    };
    // Runs while the socket is still listening, so the linked socket has a working target and is
    // refused for being a link.
    for (const auto& c : cases)
    {
        DeviceHandle handle = kInvalidHandle;
        EXPECT_EQ(bus.Open(c.path, handle).failure, c.failure) << c.path;
        EXPECT_FALSE(handle.IsValid()) << c.path;
    }
    ::close(fd);
    DeviceHandle stale = kInvalidHandle;
    // Closing the listener leaves its entry in the folder. The path exists but nobody answers, and
    // that counts as not found.
    EXPECT_EQ(bus.Open((root.Path() / "PIPE00").string(), stale).failure, DeviceFailure::NotFound);
}

} // namespace
} // namespace tavrin::device
