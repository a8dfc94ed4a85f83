// SPDX-License-Identifier: GPL-3.0-or-later
// Device selectors, link options from the settings, failure texts, and device sessions held
// across threads and processes.
#include "device/device_session.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin::device
{
namespace
{

namespace fs = std::filesystem;
using testing::ScopedSetting;
using testing::TempDir;

// Checks how a device is named, how a failure reads as text and how a session keeps a device to
// itself. The plain tests run tables of cases through the selector parser, the failure table and
// the settings reader. The session tests share a fixture that points the device folder setting at
// a temporary folder holding one empty folder, dev0, so an Acquire there needs no pipes. They
// compete for dev0 from a second session and from a forked process, and check that a hold ends
// with Release or with the death of the holder.
TEST(DeviceSelector, ParsesNamesPathsAndNothing)
{
    const struct
    {
        const char* text;
        DeviceSelector::Kind kind;
    } cases[] = {
        {"", DeviceSelector::Kind::First},
        {"dev0", DeviceSelector::Kind::Name},
        {"/run/user/1000/tavrin/dev0", DeviceSelector::Kind::Path},
        {"usb:1-4.2", DeviceSelector::Kind::Path},
    };
    for (const auto& c : cases)
    {
        const DeviceSelector s = DeviceSelector::Parse(c.text);
        // The bus-and-port form counts as a path although it has no slash; a bare word such as
        // dev0 is a name.
        EXPECT_EQ(s.kind, c.kind) << c.text;
        EXPECT_EQ(s.value, c.text);
    }
}

TEST(DeviceResult, OneTableOfNamesAndTexts)
{
    std::set<std::string_view> names;
    for (const auto& row : kDeviceFailureTable)
    {
        // Compares addresses, not contents: the lookup must return this very row. If one failure
        // were listed in two rows, the lookup could match only one of them and the other would
        // fail here.
        EXPECT_EQ(&FailureRow(row.failure), &row);
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    const struct
    {
        // WrongLength takes the received length first: 63 against 64 reads as a short answer, 5
        // against 2 as an unexpected one. A detail goes in parentheses after the busy text, and
        // without a detail the parentheses go too.
        DeviceResult result;
        const char* text;
    } cases[] = {
        {DeviceResult::NoAnswerWithin(std::chrono::milliseconds(5000)), "no answer within 5000 ms"},
        {DeviceResult::WrongLength(63, 64), "short answer: 63 of 64 bytes"},
        {DeviceResult::WrongLength(5, 2), "unexpected answer: 5 bytes where 2 were expected"},
        {DeviceResult::Fail(DeviceFailure::Busy, "pid 42, tavrin"),
         "in use by another program (pid 42, tavrin)"},
        {DeviceResult::Fail(DeviceFailure::Busy), "in use by another program"},
        {DeviceResult::FromErrno(EIO), "I/O error: Input/output error"},
        {DeviceResult::FromErrno(EACCES, "/x"), "permission denied: /x: Permission denied"},
        {DeviceResult::FromErrno(ECONNRESET), "device gone"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result.Text(), c.text);
}

// The erase poll pause and the read time-out are refused outside their ranges when read, not
// replaced by a default that would make every erase fail or spin.
TEST(TargetFromSettings, RefusesValuesOutsideTheirRanges)
{
    const struct
    {
        const settings::Setting& setting;
        // The text as a user would type it. 0 and 1001 lie one step outside the range, and 5ms is
        // refused as a whole instead of being read as 5.
        const char* value;
        const char* error; // empty: accepted
    } cases[] = {
        {settings::kErasePollMs, "0", "erase_poll_ms: 0 is outside 1..1000"},
        {settings::kErasePollMs, "1001", "erase_poll_ms: 1001 is outside 1..1000"},
        {settings::kErasePollMs, "5ms", "erase_poll_ms: 5ms is outside 1..1000"},
        {settings::kErasePollMs, "5", ""},
        {settings::kReadTimeoutMs, "0", "read_timeout_ms: 0 is outside 1..600000"},
        {settings::kReadTimeoutMs, "250", ""},
    };
    for (const auto& c : cases)
    {
        ScopedSetting value(c.setting, c.value);
        std::string error;
        const auto target = TargetFromSettings(std::nullopt, error);
        // An empty expected error means a target must come back. The next check then also demands
        // that a successful call leaves the error text empty.
        EXPECT_EQ(target.has_value(), *c.error == '\0') << c.value;
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    ScopedSetting poll(settings::kErasePollMs, "5");
    ScopedSetting device(settings::kDevicePath, "dev1");
    const auto target = TargetFromSettings(std::string("dev2"), error);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->options.erasePoll, std::chrono::milliseconds(5));
    // No setting in this test touches the wait limit, so it must come out as the built-in
    // constant.
    EXPECT_EQ(target->options.eraseWaitLimit, kEraseWaitLimit);
    EXPECT_EQ(target->selector.value, "dev2") << "the option wins over the setting";
}

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override { fs::create_directory(m_root.Path() / "dev0"); }

    // Uses the bare name, so Acquire has to join it to the folder from the setting.
    DeviceTarget Target() const { return DeviceTarget{DeviceSelector::Parse("dev0"), {}}; }

    // Must stay declared before m_dir: members are initialised in declaration order, and m_dir
    // reads this folder's path.
    TempDir m_root;
    ScopedSetting m_dir{settings::kDeviceDir, m_root.Path().string()};
};

TEST_F(SessionTest, ASecondHoldIsBusyAtOnceUntilTheFirstEnds)
{
    DeviceSession first;
    ASSERT_TRUE(first.Acquire(Target()));
    EXPECT_EQ(first.Device().path, (m_root.Path() / "dev0").string());

    DeviceSession second;
    // Acquire must refuse without waiting. One that waited for the holder would hang here, because
    // the first session is released further down on this same thread.
    const auto start = std::chrono::steady_clock::now();
    const DeviceResult busy = second.Acquire(Target());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(busy.failure, DeviceFailure::Busy);
    // Both sessions live in this process, so the holder's pid is our own. The name is the start of
    // the test program's name, so renaming the program breaks this check.
    EXPECT_EQ(busy.detail, "pid " + std::to_string(::getpid()) + ", " + "test_device_ses")
        << "the kernel names the holder (comm is cut to 15 characters)";
    EXPECT_FALSE(second.IsHeld());

    // A session that was refused once can be used again as soon as the device is free.
    first.Release();
    EXPECT_TRUE(second.Acquire(Target()));
}

TEST_F(SessionTest, AnotherProcessIsRefusedAndAKilledHolderLetsGo)
{
    // The child reports through this pipe, so the parent tries its own Acquire after the child's
    // hold is in place and not before.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Stays in scope while the child sleeps in pause, so the hold lasts until the kill. The
        // child must not return into the test framework, or it would run the remaining tests a
        // second time.
        DeviceSession held;
        const char ok = held.Acquire(Target()) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    // Blocks until the child has tried. The parent has closed its own write end, so a child that
    // died early yields 0 bytes here instead of a hang.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');

    DeviceSession mine;
    const DeviceResult busy = mine.Acquire(Target());
    EXPECT_EQ(busy.failure, DeviceFailure::Busy);
    // The pid in the text must be the child's, which shows that the holder is found across
    // processes.
    EXPECT_NE(busy.Text().find("pid " + std::to_string(child)), std::string::npos) << busy.Text();

    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone. Right after the kill call it might still hold the
    // lock, and the Acquire below could fail by chance.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(mine.Acquire(Target())) << "the kernel released the dead holder's lock";
}

TEST_F(SessionTest, MissingAndLinkedDevicesAreNotHeld)
{
    // The link leads to a folder that could be held, so the refusal comes from the link itself and
    // not from its target.
    fs::create_directory_symlink(m_root.Path() / "dev0", m_root.Path() / "linked");
    const struct
    {
        const char* select;
        DeviceFailure failure;
    } cases[] = {
        {"nothing-here", DeviceFailure::NotFound},
        {"linked", DeviceFailure::Refused},
    };
    for (const auto& c : cases)
    {
        DeviceSession session;
        EXPECT_EQ(session.Acquire({DeviceSelector::Parse(c.select), {}}).failure, c.failure)
            << c.select;
        EXPECT_FALSE(session.IsHeld());
    }
}

} // namespace
} // namespace tavrin::device
