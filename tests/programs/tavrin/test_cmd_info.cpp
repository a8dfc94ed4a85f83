// SPDX-License-Identifier: GPL-3.0-or-later
#include "command.h"
#include "device/device_link.h"
#include "support/run_program.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "text_output.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>

namespace tavrin::cli
{
namespace
{

using testing::Bytes;

// Answers the four commands of an identity query like a device with two chips, and flash reads
// with erased bytes.
std::vector<Bytes> IdentityDevice(const Bytes& m)
{
    // The first byte of a message selects the command. For a chip id, m[1] is the chip number; for
    // a flash read, m[4] is the number of blocks.
    switch (m[0])
    {
    case device::kOpGetChipId:
        // Low byte first: 0x5E, 0x20 is read as 0x205E (8286 in the JSON), and 0x34, 0x12 as
        // 0x1234 (4660).
        return {m[1] == 0 ? Bytes{0x5E, 0x20} : Bytes{0x34, 0x12}};
    case device::kOpFetchEraseCounter:
        // Four bytes, low byte first: 0x07 + 0x01 * 256 = 263.
        return {{0x07, 0x01, 0x00, 0x00}};
    case device::kOpQueryIdentity:
    {
        // Zero-filled, so the last name, which is copied without a terminator, still ends at a
        // zero byte.
        Bytes reply(device::kIdentityReplySize, 0);
        // In order: the USB firmware version (01.02.0A.a), the boot loader version (03.00.01.b),
        // the FPGA core version (01.00.03.V05), the ROM modes 0x03, the save RAM modes 0x0C, 64
        // Mbit of ROM, and the save RAM size low byte first, 0x0100 = 256 Kbit.
        const std::uint8_t head[] = {0x01, 0x02, 0x0A, 'a',  0x03, 0x00, 0x01, 'b', 0x01,
                                     0x00, 0x03, 0x05, 0x03, 0x0C, 64,   0x00, 0x01};
        std::copy(std::begin(head), std::end(head), reply.begin());
        // Joined piece by piece because a zero inside one literal would cut the string short. The
        // escape character, quote and backslash make the text and JSON outputs show how each
        // treats such bytes.
        const std::string names =
            std::string("AT90USB1287") + '\0' + "XC3S\x1b[2J" + '\0' + "M29\"DW\\";
        // The names start right after the 17 bytes of head.
        std::copy(names.begin(), names.end(), reply.begin() + 17);
        return {reply};
    }
    case device::kOpReadFlash:
        // All bytes 0xFF, which is what makes the command report the content as erased.
        return {Bytes(std::size_t{m[4]} * device::kBlockSize, 0xFF)};
    default:
        // An empty list sends no reply at all.
        return {};
    }
}

using Result = testing::ProgramRun;

// Runs the built tavrin program against the given device folder, with no settings file.
Result RunTavrin(const std::filesystem::path& deviceDir, const std::string& args)
{
    // An empty configuration folder that has to exist until the program has ended. TAVRIN_DEVICE
    // is removed from the environment too, so the tester's own choice of device cannot leak in.
    testing::TempDir scratch;
    return testing::RunProgram("env -u TAVRIN_DEVICE XDG_CONFIG_HOME=" + scratch.Path().string() +
                               " TAVRIN_DEVICE_DIR=" + deviceDir.string() + " " +
                               TAVRIN_BINARY_DIR "/programs/tavrin/tavrin " + args);
}

class InfoCommand : public ::testing::Test
{
protected:
    void SetUp() override { m_peer.SetHandler(IdentityDevice); }

    // Declared before the peer, whose constructor uses this path; members are destroyed in
    // reverse, so the folder also outlives the peer.
    testing::TempDir m_root;
    testing::ScriptedPeer m_peer{m_root.Path(), "emu0"};
};

TEST_F(InfoCommand, PrintsEveryFieldAndBothChipNames)
{
    const Result r = RunTavrin(m_root.Path(), "info");
    ASSERT_EQ(r.status, 0) << r.err;
    // Kept in a named string because the list below holds only a pointer to its characters.
    const std::string deviceLine =
        "Device:                " + (m_root.Path() / "emu0").string() + "\n";
    // Each line is searched for on its own, so their order is not checked. The two chip lines
    // cover both a known id and one without a name.
    for (const char* line : {
             deviceLine.c_str(),
             "ROM capacity:          64 Mbit (128 ROM pages)\n",
             "Save RAM capacity:     256 Kbit (16 SRAM pages)\n",
             "ROM modes:             0x03 Low ROM, High ROM\n",
             "Save RAM modes:        0x0C Paged SRAM mem space, Occupancy right SRAM size\n",
             "Flash chip 0:          0x205E M29DW323DT\n",
             "Flash chip 1:          0x1234 <none>\n",
             "Erase counter:         263\n",
             "USB chip:              AT90USB1287\n",
             "USB firmware version:  01.02.0A.a\n",
             "Boot loader version:   03.00.01.b\n",
             "FPGA chip:             XC3S?[2J\n", // no escape sequence reaches the terminal
             "FPGA core version:     01.00.03.V05\n",
             "Memory chip:           M29\"DW\\\n",
             "Device content:        erased\n",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
}

TEST_F(InfoCommand, JsonHasEveryField)
{
    const Result r = RunTavrin(m_root.Path(), "info --json");
    ASSERT_EQ(r.status, 0) << r.err;
    // The device's texts come back byte for byte, escapes and all, once parsed.
    const nlohmann::json expected = {
        {"format", 1},
        {"device", (m_root.Path() / "emu0").string()},
        {"romCapacityMbit", 64},
        {"romModes", 3},
        {"romModeNames", {"Low ROM", "High ROM"}},
        {"sramModes", 12},
        {"sramModeNames", {"Paged SRAM mem space", "Occupancy right SRAM size"}},
        {"sramCapacityKbit", 256},
        {"chipId0", 8286},
        {"chipName0", "M29DW323DT"},
        {"chipId1", 4660},
        {"chipName1", "<none>"},
        {"eraseCounter", 263},
        {"usbFirmwareVersion", "01.02.0A.a"},
        {"bootLoaderVersion", "03.00.01.b"},
        {"fpgaCoreVersion", "01.00.03.V05"},
        {"usbChipName", "AT90USB1287"},
        {"fpgaChipName", "XC3S\x1b[2J"},
        {"memoryChipName", "M29\"DW\\"},
        {"content", "erased"},
    };
    // Comparing parsed values ignores key order and spacing, but a missing or additional key
    // fails.
    EXPECT_EQ(nlohmann::json::parse(r.out), expected) << r.out;
}

TEST_F(InfoCommand, DeviceOptionPicksTheDevice)
{
    // A second device in the same folder, so that the option really has to choose.
    testing::ScriptedPeer other(m_root.Path(), "emu1");
    other.SetHandler(IdentityDevice);
    Result r = RunTavrin(m_root.Path(), "info --json --device emu1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["device"], (m_root.Path() / "emu1").string()) << r.out;
    // The device that was not chosen must not receive even a query.
    EXPECT_EQ(m_peer.Received().size(), 0u);

    // The option takes a full path as well as a bare name.
    r = RunTavrin(m_root.Path(), "info --device " + (m_root.Path() / "emu0").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/emu0\n"), std::string::npos) << r.out;

    r = RunTavrin(m_root.Path(), "info --device emu7");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavrin info: no device emu7 found (tavrin doctor tells why)\n");
}

TEST(InfoCommandErrors, NoDeviceOrNoAnswerOrBadUsage)
{
    // The first run needs this folder without a device, so it must come before the peer below is
    // created in it.
    testing::TempDir empty;
    Result r = RunTavrin(empty.Path(), "info");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavrin info: no device found (tavrin doctor tells why)\n");
    EXPECT_TRUE(r.out.empty());

    // Each way of not answering is told with its reason.
    testing::ScriptedPeer silent(empty.Path(), "mute");
    // One peer serves all the cases; only its handler changes between runs.
    const struct
    {
        testing::ScriptedPeer::Handler handler;
        const char* args;
        const char* reason;
    } answers[] = {
        {[](const Bytes& m) {
             // One byte where a chip id has two; other commands get no reply.
             return m[0] == device::kOpGetChipId ? std::vector<Bytes>{{0x5E}}
                                                 : std::vector<Bytes>{};
         },
         "info", "short answer: 1 of 2 bytes"},
        // More than the reply holds: another command's reply, not a short one.
        {[](const Bytes& m)
         {
             return m[0] == device::kOpGetChipId ? std::vector<Bytes>{{0, 0, 0, 0, 1}}
                                                 : std::vector<Bytes>{};
         },
         "info", "unexpected answer: 5 bytes where 2 were expected"},
        {[](const Bytes&) { return std::vector<Bytes>{}; }, "info", "no answer within 300 ms"},
        {[](const Bytes& m)
         {
             // Only the identity reply is one byte short. The other commands answer at full
             // length, so the reason can come from nothing else.
             if (m[0] == device::kOpQueryIdentity)
                 return std::vector<Bytes>{Bytes(63, 0x41)};
             return m[0] == device::kOpGetChipId ? std::vector<Bytes>{{0x5E, 0x20}}
                                                 : std::vector<Bytes>{{0, 0, 0, 0}};
         },
         "info", "short answer: 63 of 64 bytes"},
    };
    ::setenv("TAVRIN_READ_TIMEOUT_MS", "300", 1); // the program inherits it
    for (const auto& a : answers)
    {
        silent.SetHandler(a.handler);
        r = RunTavrin(empty.Path(), a.args);
        EXPECT_EQ(r.status, 1);
        // Compares the whole of stderr, so further output beside the reason fails too.
        EXPECT_EQ(r.err,
                  std::string("tavrin info: the device did not answer the identity query (") +
                      a.reason + ")\n");
    }
    ::unsetenv("TAVRIN_READ_TIMEOUT_MS");

    // An unknown option, a stray word and an option without its value are usage errors with status
    // 2, apart from the status 1 of a device that is absent or does not answer.
    for (const char* bad : {"info --bogus", "info extra", "info --device"})
    {
        r = RunTavrin(empty.Path(), bad);
        EXPECT_EQ(r.status, 2) << bad;
    }
    r = RunTavrin(empty.Path(), "info --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: tavrin info [--json] [--device PATH]"), std::string::npos);
}

// Roots that once crashed the program or were taken as they stood: each is refused with its
// reason, and no device in them is used.
TEST(InfoCommandErrors, RootsThatCannotBeUsedAreRefusedWithTheirReason)
{
    testing::TempDir dir;
    const auto open = dir.Path() / "open";
    std::filesystem::create_directory(open);
    // A device that would answer, so the failure in this folder can only come from refusing the
    // folder, not from finding it empty.
    testing::ScriptedPeer planted(open, "planted");
    planted.SetHandler(IdentityDevice);
    // Mode 0777: everyone may write here.
    std::filesystem::permissions(open, std::filesystem::perms::all);
    // A link that points to itself never resolves. Given as the root it is no folder; a path below
    // it fails with the system's loop error.
    std::filesystem::create_symlink(dir.Path() / "loop", dir.Path() / "loop");
    std::ofstream(dir.Path() / "file") << "x";
    // The 300-character name exceeds the 255 bytes Linux file systems commonly allow for one name,
    // which gives the system's own message.
    const struct
    {
        std::filesystem::path root;
        std::string says;
    } cases[] = {
        {open, "is writable by other users; make it private with: chmod 700 " + open.string()},
        {dir.Path() / "loop", "is not a folder"},
        {dir.Path() / "file", "is not a folder"},
        {dir.Path() / std::string(300, 'x'), "File name too long"},
        {dir.Path() / "loop" / "below", "Too many levels of symbolic links"},
    };
    for (const auto& c : cases)
    {
        const Result r = RunTavrin(c.root, "info");
        EXPECT_EQ(r.status, 1) << c.root << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_TRUE(planted.Received().empty()) << "the planted device was never used";
}

// A link held open elsewhere (here: in this process) holds the device; the command says who.
TEST(InfoCommandErrors, BusyWhileAnotherLinkIsOpen)
{
    testing::TempDir root;
    // RunTool below runs in this process, so the folder is given as a setting here instead of
    // through RunTavrin's command line.
    testing::ScopedSetting dir(settings::kDeviceDir, root.Path().string());
    testing::ScriptedPeer peer(root.Path());
    device::CDeviceLink held;
    ASSERT_TRUE(held.Open(false));
    ::testing::internal::CaptureStderr();
    // Called in-process, so the holder that the message names is this test: its own pid and
    // program name.
    const int status = RunTool({"tavrin", "info"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "tavrin info: device busy: in use by another program (pid " +
                       std::to_string(::getpid()) + ", test_cmd_info)\n");
}

TEST(TextOutput, OutsideTextIsMadeSafe)
{
    // The length is given explicitly: five printable characters, then the bytes 0x01, 0x7F and
    // 0xE9.
    const std::string raw = std::string("a\"b\\c\x01\x7f\xe9", 8);
    // Each of the last three bytes becomes one question mark; the quote and backslash stay as they
    // are.
    EXPECT_EQ(PrintableText(raw), "a\"b\\c???");
    EXPECT_EQ(JsonQuote(raw), "\"a\\\"b\\\\c\\u0001\\u007f\\u00e9\"");
}

TEST(ToolUsage, ExitStatusAndMessageOfTheCommandWord)
{
    struct Case
    {
        const char* args;
        int status;
        const char* err; // a part of stderr; "" for none at all
    };
    const Case cases[] = {
        {"--help", 0, ""},
        {"info --help", 0, ""},
        {"", 2, "Usage: tavrin COMMAND"},
        {"bogus", 2, "tavrin: unknown command 'bogus'\nTry 'tavrin --help'.\n"},
        {"--device emu0 info", 2, "options go after the command (tavrin COMMAND --device ...)"},
    };
    // No device is present, yet no case ends with status 1: the command line alone decides the
    // result.
    testing::TempDir empty;
    for (const Case& c : cases)
    {
        const Result r = RunTavrin(empty.Path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // An empty expectation needs its own branch, because find("") succeeds on any text and
        // would let unexpected output pass.
        if (*c.err == '\0')
            EXPECT_EQ(r.err, "") << c.args;
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    }
}

} // namespace
} // namespace tavrin::cli
