// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_link.h"
#include "device/socket_bus.h"
#include "settings/settings.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tavrin::device
{
namespace
{

namespace fs = std::filesystem;
using testing::ScopedSetting;
using testing::ScriptedPeer;
using testing::TempDir;

// Drives CDeviceLink and the pipe functions against a temporary device folder in which
// ScriptedPeer plays the device. The fixture points the folder setting there and collects in
// m_messages the texts that links pass to the message handler. That handler belongs to the class
// and not to one link, and it captures the fixture, so TearDown clears it before the fixture is
// destroyed. IsBusy is likewise one marker for all links, so tests check that it is dropped again.
// Several tests also compare the number of open descriptors before and after, because a failed
// open must give back what it took.
class TransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CDeviceLink::SetMessageHandler([this](std::string_view message)
                                       { m_messages.emplace_back(message); });
    }
    void TearDown() override { CDeviceLink::SetMessageHandler(nullptr); }

    TempDir m_root;
    // Reads m_root's path while it is being built, so it must stay declared after m_root.
    ScopedSetting m_dir{settings::kDeviceDir, m_root.Path().string()};
    std::vector<std::string> m_messages;
};

TEST_F(TransportTest, NoDeviceFailsWithItsMessageOnlyWhenAsked)
{
    const std::size_t fds = testing::CountOpenFds();
    CDeviceLink link;
    EXPECT_FALSE(link.Open(false));
    EXPECT_TRUE(m_messages.empty());
    // The argument decides whether a failure is reported: the call with false left the list empty,
    // and this one must add exactly one message.
    EXPECT_FALSE(link.Open(true));
    EXPECT_EQ(m_messages, std::vector<std::string>{"ERROR (ER_01): Supported device not found!"});
    // A failed open has to drop the marker again, or later opens would be refused as busy.
    EXPECT_FALSE(CDeviceLink::IsBusy());
    EXPECT_TRUE(testing::WaitForOpenFds(fds))
        << testing::CountOpenFds() << " open, " << fds << " before";
}

TEST_F(TransportTest, OneLinkOpenAtATime)
{
    ScriptedPeer peer(m_root.Path());
    CDeviceLink first;
    CDeviceLink second;
    ASSERT_TRUE(first.Open(false));
    EXPECT_TRUE(CDeviceLink::IsBusy());
    EXPECT_FALSE(second.Open(true));
    EXPECT_TRUE(m_messages.empty()); // busy is never reported by Open itself
    second.Close();                  // closing a link that is not open leaves the marker
    EXPECT_TRUE(CDeviceLink::IsBusy());
    first.Close();
    EXPECT_FALSE(CDeviceLink::IsBusy());
    EXPECT_TRUE(second.Open(false));
    {
        CDeviceLink scoped;
        // The second link still holds the marker from its open above, so it must close before the
        // scoped link can open.
        second.Close();
        ASSERT_TRUE(scoped.Open(false));
    } // destroying an open link closes it
    EXPECT_FALSE(CDeviceLink::IsBusy());
    EXPECT_TRUE(first.Open(false)); // a closed link opens again
}

TEST_F(TransportTest, FailedOpensLeaveNoDescriptorOpen)
{
    // A device whose PIPE00 accepts connections but that has no PIPE01.
    const fs::path device = m_root.Path() / "dev0";
    fs::create_directory(device);
    // Nobody calls accept on this socket, so connections made by the opens below wait in its
    // queue. A queue of 8 has room for one from each of the four opens.
    const int listener = ListenSeqPacket(device / "PIPE00", 8);
    ASSERT_GE(listener, 0);
    // Counted after the listener exists, so the listener is part of the number that both later
    // checks must return to.
    const std::size_t fds = testing::CountOpenFds();

    CDeviceLink link;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(link.Open(true));
    // One message for each failed Open, three in all.
    EXPECT_EQ(m_messages.size(), 3u);
    EXPECT_TRUE(testing::WaitForOpenFds(fds))
        << testing::CountOpenFds() << " open, " << fds << " before";
    EXPECT_FALSE(CDeviceLink::IsBusy());

    // PIPE01 present but nobody listens on it.
    const int dead = ListenSeqPacket(device / "PIPE01", 1);
    ASSERT_GE(dead, 0);
    ::close(dead);
    // Closing the socket leaves its PIPE01 entry in the folder, so the path is found but the
    // connection is refused. By then PIPE00 has been opened, and its descriptor must be given
    // back.
    EXPECT_FALSE(link.Open(false));
    EXPECT_TRUE(testing::WaitForOpenFds(fds))
        << testing::CountOpenFds() << " open, " << fds << " before";
    ::close(listener);
}

TEST_F(TransportTest, InterfaceThatCannotBeOpenedIsSkipped)
{
    // Sorts before b, so the search meets this plain file first and has to go on to the next entry
    // instead of giving up.
    std::ofstream(m_root.Path() / "a") << "not a device folder";
    ScriptedPeer peer(m_root.Path(), "b");
    std::string path;
    EXPECT_TRUE(GetDevicePath(path));
    EXPECT_EQ(path, (m_root.Path() / "b").string());
    CDeviceLink link;
    EXPECT_TRUE(link.Open(false));
}

TEST_F(TransportTest, FirstDeviceInByteOrderUnlessOneIsNamed)
{
    ScriptedPeer second(m_root.Path(), "emu1");
    // Byte order puts E (0x45) before e (0x65), so Emu9 comes first although its digit is higher.
    // It is also created last, so picking by creation order would fail the test.
    ScriptedPeer first(m_root.Path(), "Emu9");
    std::string path;
    ASSERT_TRUE(GetDevicePath(path));
    EXPECT_EQ(path, first.DevicePath().string());
    {
        ScopedSetting named(settings::kDevicePath, "emu1");
        ASSERT_TRUE(GetDevicePath(path));
        EXPECT_EQ(path, second.DevicePath().string());
    }
    {
        // The same setting takes a bare name, as above, or the full path of the device.
        ScopedSetting named(settings::kDevicePath, second.DevicePath().string());
        ASSERT_TRUE(GetDevicePath(path));
        EXPECT_EQ(path, second.DevicePath().string());
    }
    {
        // A name that matches nothing must fail; falling back to the first device would talk to
        // the wrong one.
        ScopedSetting named(settings::kDevicePath, "emu2");
        EXPECT_FALSE(GetDevicePath(path));
        CDeviceLink link;
        EXPECT_FALSE(link.Open(false));
    }
}

// The joined pipe path may have up to 255 characters, far beyond what a socket address holds.
TEST_F(TransportTest, JoinedPathOf255IsOpenedAnd256IsNot)
{
    for (std::size_t length : {std::size_t{255}, std::size_t{256}})
    {
        TempDir root;
        ScopedSetting dir(settings::kDeviceDir, root.Path().string());
        // Solves the joined length for the device name: two slashes and the 6 characters of PIPE00
        // are fixed. With a root of 20 characters and a length of 255 the name gets 227, and 20 +
        // 1 + 227 + 1 + 6 = 255.
        const std::size_t nameLength = length - root.Path().native().size() - 1 - 1 - 6;
        ScriptedPeer peer(root.Path(), std::string(nameLength, 'n'));
        ASSERT_EQ((peer.DevicePath() / "PIPE00").native().size(), length);
        const std::size_t fds = testing::CountOpenFds();
        const DeviceHandle pipe = OpenDevicePipe(kReadPipeName);
        EXPECT_EQ(pipe.IsValid(), length == 255) << length;
        // With length 256 the handle is invalid here, and the link below is closed without having
        // opened, so both calls must cope with that.
        CloseHandle(pipe);
        CDeviceLink link;
        EXPECT_EQ(link.Open(false), length == 255) << length;
        link.Close();
        EXPECT_TRUE(testing::WaitForOpenFds(fds))
            << testing::CountOpenFds() << " open, " << fds << " before";
    }
}

TEST_F(TransportTest, EmptyPipeNameOpensTheInterfaceItself)
{
    ScriptedPeer peer(m_root.Path());
    // With no pipe name there is nothing to join, and the handle refers to the device itself.
    const DeviceHandle handle = OpenDevicePipe("");
    EXPECT_TRUE(handle.IsValid());
    CloseHandle(handle);
}

} // namespace
} // namespace tavrin::device
