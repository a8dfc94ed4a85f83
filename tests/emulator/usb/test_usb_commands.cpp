// SPDX-License-Identifier: GPL-3.0-or-later
// Every tavrin command over the USB bus, through real libusb, against tavrin-emu-usb; the
// socket bus is left empty, so any success came over USB.
#include "emulator/emulator.h"
#include "emulator/state_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "usb_test_env.h"

#include <chrono>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace tavrin::testing
{
namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(UsbTestbedRun, InfoGivesTheSameRecordAsOverTheSocketBus)
{
    const ProgramRun usb = Usb("--memory-only", Tavrin("info --json"));
    ASSERT_EQ(usb.status, 0) << usb.out << usb.err;

    ProgramRun socket;
    {
        emu::EmulatorOptions options;
        options.root = Bus();
        emu::CEmulator emulator(options);
        std::string error;
        ASSERT_TRUE(emulator.Start(error)) << error;
        socket = RunProgram(Env() + Tavrin("info --json"));
    }
    ASSERT_EQ(socket.status, 0) << socket.out << socket.err;
    EXPECT_THAT(usb.out, HasSubstr("\"usb:1-4\""));
    auto withoutDevice = [](std::string text)
    {
        const auto at = text.find("\"device\"");
        const auto end = text.find('\n', at);
        return at == std::string::npos ? text : text.erase(at, end - at);
    };
    EXPECT_EQ(withoutDevice(usb.out), withoutDevice(socket.out));
    EXPECT_THAT(withoutDevice(usb.out), HasSubstr("AT90USB1287"));
}

TEST_F(UsbTestbedRun, MenuWriteWithVerifyThenGamesInALaterRun)
{
    const std::string state = (Home() / "state.bin").string();
    const ProgramRun write =
        Usb("--state " + state, Tavrin("write --verify " + Sample("lorom") + " " + Sample("hirom") +
                                       " " + Sample("lorom")));
    ASSERT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_THAT(write.out, HasSubstr("Device content: game menu"));

    // The content is on the device: a new testbed on the same state lists it.
    const ProgramRun games = Usb("--state " + state, Tavrin("games"));
    ASSERT_EQ(games.status, 0) << games.out << games.err;
    EXPECT_THAT(games.out, HasSubstr("  1  TAVRIN LOROM SAMPLE"));
    EXPECT_THAT(games.out, HasSubstr("  2  TAVRIN HIROM SAMPLE"));
    EXPECT_THAT(games.out, HasSubstr("  3  TAVRIN LOROM SAMPLE"));
    EXPECT_FALSE(std::filesystem::exists(Bus())) << "nothing went over the socket bus";
}

TEST_F(UsbTestbedRun, SaveRamWrittenWithVerifyReadsBackByteIdentical)
{
    Bytes sample(0x8000);
    for (std::size_t i = 0; i < sample.size(); ++i)
        sample[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    ASSERT_TRUE(WriteFileBytes(Home() / "in.srm", sample));
    const std::string state = (Home() / "state.bin").string();
    const ProgramRun run =
        Usb("--state " + state,
            "sh -c '" + Tavrin("sram-write --all --verify " + (Home() / "in.srm").string()) +
                " && " + Tavrin("sram-read --all " + (Home() / "out.srm").string()) + "'");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadFileBytes(Home() / "out.srm"), sample);

    emu::DeviceState saved;
    std::string error;
    ASSERT_EQ(emu::LoadState(state, saved, error), emu::LoadResult::Loaded) << error;
    EXPECT_TRUE(std::equal(sample.begin(), sample.end(), saved.sram.begin()))
        << "the device's state holds it";
}

TEST_F(UsbTestbedRun, DoctorTellsEachStateOfTheUsbDevice)
{
    struct Case
    {
        const char* what;
        std::string options;
        std::string command;
        int exit;
        std::vector<std::string> says;
    };
    const std::string doctor = Tavrin("doctor");
    const std::string nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups env "
                               "HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent "
                               "TAVRIN_DEVICE_DIR=/nonexistent/bus " +
                               Tavrin("doctor");
    const Case cases[] = {
        {"ready",
         "",
         doctor,
         0,
         {"device usb:1-4 (1234:abcd): ready", "Device: usb:1-4 (usb bus)"}},
        {"no permission",
         "--shared",
         nobody,
         1,
         {"device usb:1-4 (1234:abcd): device present but no permission", "No device found."}},
        {"busy",
         "--claimed-elsewhere",
         doctor,
         1,
         {"usb:1-4 (1234:abcd): interface busy (claimed by another program)"}},
        {"other ids",
         "--ids 1111:2222",
         "env TAVRIN_USB_IDS=1234:abcd " + doctor,
         1,
         {"no device with these ids (1 USB devices seen", "No device found."}},
        {"bound driver",
         "--driver-bound --verbose",
         doctor,
         0,
         {"usb: kernel driver detached from interface 0", "usb: interface 0 claimed",
          "usb: interface 0 released", "usb: kernel driver bound to interface 0 again",
          "device usb:1-4 (1234:abcd): ready"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.command == nobody && ::geteuid() != 0)
        {
            // Only root can start the command as another user; the node is ours otherwise.
            std::cout << "not run: " << c.what << " (needs root to run the command as nobody)\n";
            continue;
        }
        const ProgramRun run = Usb("--memory-only " + c.options, c.command);
        EXPECT_EQ(run.status, c.exit) << run.out << run.err;
        const std::string text = run.out + run.err;
        for (const std::string& s : c.says)
            EXPECT_THAT(text, HasSubstr(s)) << text;
        EXPECT_THAT(text, Not(HasSubstr("not given back")));
    }
}

TEST_F(UsbTestbedRun, UnplugMidCommandFailsAtOnceAndTheDeviceIsGone)
{
    // Two commands are served; the third finds the device gone, as do the programs after it.
    const ProgramRun run =
        Usb("--memory-only --unplug-after 2 --verbose",
            "sh -c '" + Tavrin("info") + "; echo info=$?; " + Tavrin("doctor") + "'");
    EXPECT_THAT(run.err, HasSubstr("usb: unplugged (after 2 commands)"));
    EXPECT_THAT(run.out, HasSubstr("info=1"));
    EXPECT_THAT(run.out, HasSubstr("no device with these ids (0 USB devices seen"));
    EXPECT_EQ(run.status, 1) << "doctor's status is passed on";
}

TEST_F(UsbTestbedRun, TwoProgramsOneDeviceTheSecondIsToldWhoHoldsItAndTheFirstFinishes)
{
    // The write holds the device for seconds (device timing, slow erases); the second program
    // starts once the erase is under way.
    const std::string out = (Home() / "write.txt").string();
    const std::string script = Tavrin("write --full --single " + Sample("lorom")) + " > " + out +
                               " 2>&1 & " + "until grep -q Erasing " + out +
                               "; do sleep 0.02; done; " + Tavrin("info") +
                               "; echo info=$?; wait $!; echo write=$?; " + Tavrin("games");
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run =
        Usb("--memory-only --timing device --erase-time 300", "sh -c '" + script + "'");
    EXPECT_THAT(run.out, HasSubstr("info=1"));
    // The session lock names the holder; the interface stays claimed by it meanwhile.
    EXPECT_THAT(run.err, HasSubstr("tavrin info: device busy: in use by another program (pid "));
    EXPECT_THAT(run.out, HasSubstr("write=0"));
    EXPECT_THAT(run.out, HasSubstr("Device content: single game"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(UsbTestbedRun, AHolderThatDiedLetsTheDeviceGo)
{
    // The kernel gives a dead program's claim back when its descriptor closes: the very next
    // program finds the device free, whether the holder died between two requests or in the
    // middle of one (the testbed fetching its URB, or the holder waiting for an answer).
    const std::string out = (Home() / "write.txt").string();
    const struct
    {
        const char* what;
        std::string holder;
        const char* status;
    } cases[] = {
        {"killed mid-erase",
         Tavrin("write --full --single " + Sample("lorom")) + " > " + out + " 2>&1 & " +
             "until grep -q Erasing " + out + "; do sleep 0.02; done; kill -KILL $!; wait $!",
         "holder=137"},
        {"died in the middle of a request", TAVRIN_DIE_MID_REQUEST, "holder=134"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ProgramRun run =
            Usb("--memory-only --timing device --erase-time 300 --verbose",
                "sh -c '" + c.holder + "; echo holder=$?; " + Tavrin("info") + "'");
        EXPECT_THAT(run.out, HasSubstr(c.status)) << run.err;
        EXPECT_THAT(run.err, HasSubstr("usb: interface 0 claimed"));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr("Device:                usb:1-4"));
        EXPECT_THAT(run.err, HasSubstr("usb: interface 0 released (its program is gone)"));
        EXPECT_THAT(run.err, Not(HasSubstr("CRITICAL"))) << "the testbed ends cleanly";
    }
}

// A program that went between a command and its answer leaves the reply on the device's IN
// endpoint. The next program must not take it for the answer to its own first command: it
// drains what is waiting when it opens the device.
TEST_F(UsbTestbedRun, AReplyLeftOnTheDeviceIsDrainedBeforeTheNextProgramsFirstCommand)
{
    const struct
    {
        const char* what;
        const char* options;
        const char* leave;
        const char* leftStatus;
    } cases[] = {
        {"closed as usual", "", "", "left=0"},
        // The killed program's claim goes with it; its reply stays.
        {"killed", "--keep-replies", " --kill", "left=137"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string info = "TAVRIN_DEBUG=1 " + Tavrin("info");
        const std::string script =
            std::string(TAVRIN_LEAVE_REPLY) + c.leave + "; echo left=$?; " + info + " 2>&1";
        const ProgramRun run =
            Usb(std::string("--memory-only ") + c.options, "sh -c '" + script + "'");
        EXPECT_THAT(run.out, HasSubstr(c.leftStatus));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr("Device:                usb:1-4"));
        EXPECT_THAT(run.out, HasSubstr("AT90USB1287"));
        // The status reply was there, and went before the first command.
        EXPECT_THAT(run.out, HasSubstr("usb: usb:1-4: drained 5 bytes left on the IN endpoint"));
    }
}

TEST_F(UsbTestbedRun, ProgramStatusAndUsageErrors)
{
    struct Case
    {
        std::string args;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {"--memory-only -- sh -c 'exit 7'", 7, ""},
        {"--memory-only -- sh -c 'kill -TERM $$'", 128 + 15, ""},
        {"--memory-only -- /nonexistent/program", 127, "cannot run /nonexistent/program"},
        {"--memory-only", 2, "no command: give it after --"},
        {"--memory-only --ids 12345 -- true", 2, "bad value for --ids"},
        {"--memory-only --root /tmp -- true", 2, "--root is not for the USB device"},
        {"--memory-only --timing slow -- true", 2, "bad value for --timing"},
        {"--memory-only --unplug-after x -- true", 2, "bad value for --unplug-after"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args);
        const ProgramRun run = RunProgram(Env() + kEmuUsb + " " + c.args);
        EXPECT_EQ(run.status, c.exit) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.says));
    }
    // The command gets the device's ids unless the caller chose its own.
    const std::string echoIds = " --memory-only --ids 4321:fedc -- sh -c 'echo $TAVRIN_USB_IDS'";
    EXPECT_EQ(RunProgram(Env() + kEmuUsb + echoIds).out, "4321:fedc\n");
    EXPECT_EQ(RunProgram(Env() + "TAVRIN_USB_IDS=aaaa:bbbb " + kEmuUsb + echoIds).out,
              "aaaa:bbbb\n");

    // Without umockdev's preload library nothing can reach the device: said, not hidden.
    const ProgramRun missing = RunProgram(
        Env() + "LD_PRELOAD=/nonexistent/libumockdev-preload.so.0 " + kEmuUsb + " -- true");
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("libumockdev-preload.so.0 is not installed"));

    // The testbed's folder goes with it.
    const ProgramRun run =
        RunProgram(Env() + kEmuUsb + " --memory-only -- sh -c 'echo $UMOCKDEV_DIR'");
    ASSERT_EQ(run.status, 0);
    const std::string folder = run.out.substr(0, run.out.find('\n'));
    EXPECT_THAT(folder, HasSubstr("umockdev"));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

} // namespace
} // namespace tavrin::testing
