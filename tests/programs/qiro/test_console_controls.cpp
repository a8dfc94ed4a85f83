// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_controls.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace tavrin::qiro
{
namespace
{

// Checks the start switches and the control table that together decide what the console's user may
// press. Arguments are joined into one command line, the line is parsed into a start mode, and the
// mode is applied to the rows of kControls to get the enabled ids. The tests work on these
// functions and the constant table alone, so they need neither a window nor a device.
TEST(StartSwitches, OnlyAtTheStartOfTheCommandLine)
{
    struct Case
    {
        std::vector<std::string> arguments;
        StartMode mode;
    };
    const Case cases[] = {
        {{}, StartMode::Normal},
        {{"/_TRACE_"}, StartMode::Debug},
        {{"/_WIDETRACE_"}, StartMode::FullDebug},
        {{"/_TRACE_extra"}, StartMode::Debug}, // a prefix comparison
        {{"/_TRACE_", "more"}, StartMode::Debug},
        {{"file", "/_TRACE_"}, StartMode::Normal},
        {{"/_trace_"}, StartMode::Normal},
        {{"/_TRACE"}, StartMode::Normal},
        {{" /_TRACE_"}, StartMode::Normal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseStartMode(JoinCommandLine(c.arguments)), c.mode)
            << '"' << JoinCommandLine(c.arguments) << '"';
}

TEST(StartSwitches, JoinsArgumentsWithBlanks)
{
    // Joined without a blank, these parts would spell the full debug switch. The Normal result
    // shows that the blank survives into the parse.
    const std::vector<std::string> arguments{"/_WIDE", "TRACE_"};
    EXPECT_EQ(JoinCommandLine(arguments), "/_WIDE TRACE_");
    EXPECT_EQ(ParseStartMode(JoinCommandLine(arguments)), StartMode::Normal);
}

std::set<int> EnabledIds(StartMode mode)
{
    std::set<int> ids;
    for (const ControlRow& control : kControls)
        if (IsControlEnabled(control, mode))
            ids.insert(control.id);
    return ids;
}

TEST(ControlEnabling, PerStartSwitch)
{
    const std::set<int> always{
        IDC_ROM_READY,   IDC_SEC_READ, IDC_SEC_RREAD,           IDC_SEC_DEVID, IDC_INC_POINTER,
        IDC_SET_POINTER, IDC_POINTER,  IDC_READ_SRAM_INTO_FILE, IDC_ANSWER,    IDOK,
        IDCANCEL};
    EXPECT_EQ(EnabledIds(StartMode::Normal), always);

    // Each start mode keeps what the weaker one enables and adds to it, so the expected sets are
    // built on one another.
    std::set<int> debug = always;
    debug.insert(IDC_BOOTLOAD);
    EXPECT_EQ(EnabledIds(StartMode::Debug), debug);

    std::set<int> full = debug;
    full.insert({IDC_SEC_ERASE, IDC_SEC_WRITE, IDC_ERASE, IDC_UPLOAD, IDC_DOWNLOAD, IDC_SET_HI_LO});
    EXPECT_EQ(EnabledIds(StartMode::FullDebug), full);

    // Never enabled in any start mode, though wired.
    for (int id : {IDC_SEC_PUT_NAME, IDC_SEC_GET_NAME, IDC_SEC_RWRITE, IDC_FIRMWARE_A, IDC_TEST,
                   IDC_MODE_LIST})
        EXPECT_FALSE(full.contains(id)) << id;
}

TEST(ControlTable, EveryRowIsUniqueAndFindable)
{
    std::set<int> ids;
    std::set<std::string_view> texts;
    for (const ControlRow& control : kControls)
    {
        EXPECT_TRUE(ids.insert(control.id).second) << "duplicate id " << control.id;
        // Comparing addresses shows that the lookup returns this very row of the table, neither a
        // copy nor another row with the same id.
        EXPECT_EQ(FindControl(control.id), &control);
        if (control.kind == ControlKind::Button || control.kind == ControlKind::CheckBox)
        {
            EXPECT_FALSE(control.text.empty()) << control.id;
            EXPECT_TRUE(texts.insert(control.text).second) << control.text;
        }
    }
    // An id without a row gives null.
    EXPECT_EQ(FindControl(1007), nullptr);
    EXPECT_EQ(FindControl(IDC_SEC_DEVID)->text, "SEC_DEVID");
    EXPECT_EQ(FindControl(IDC_FIRMWARE_A)->text, "FirmwareA");
}

} // namespace
} // namespace tavrin::qiro
