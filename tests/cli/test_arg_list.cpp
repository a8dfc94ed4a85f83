// SPDX-License-Identifier: GPL-3.0-or-later
#include "command.h"

#include <gtest/gtest.h>

using tavrin::cli::ArgList;

// Pins down how ArgList gives up a command line piece by piece: flags and options are taken by
// name first, and TakePositionals then returns what is left. A dashed argument nobody took is
// reported through Error, while the plain ones beside it are still returned.
TEST(ArgList, OptionsFlagsAndPositionalsInAnyOrder)
{
    ArgList args({"a.sfc", "--json", "--device", "/dev/x", "--rules=tessalo", "b.sfc"});
    EXPECT_TRUE(args.TakeFlag("--json"));
    EXPECT_FALSE(args.TakeFlag("--verify"));
    EXPECT_EQ(args.TakeOption("--device"), "/dev/x");
    EXPECT_EQ(args.TakeOption("--rules"), "tessalo");
    EXPECT_EQ(args.TakePositionals(), (std::vector<std::string>{"a.sfc", "b.sfc"}));
    EXPECT_TRUE(args.Error().empty());
}

TEST(ArgList, MissingValueAndUnknownOptionAreErrors)
{
    ArgList missing({"--device"});
    EXPECT_EQ(missing.TakeOption("--device"), std::nullopt);
    EXPECT_FALSE(missing.Error().empty());

    ArgList unknown({"--bogus", "file"});
    EXPECT_EQ(unknown.TakePositionals(), std::vector<std::string>{"file"});
    EXPECT_NE(unknown.Error().find("--bogus"), std::string::npos);
}

TEST(ArgList, DoubleDashEndsOptions)
{
    // The double dash hides the second --json from TakeFlag, so the repeat call returns false and
    // the word comes out as a positional.
    ArgList args({"--json", "--", "--json", "-x"});
    EXPECT_TRUE(args.TakeFlag("--json"));
    EXPECT_FALSE(args.TakeFlag("--json"));
    EXPECT_EQ(args.TakePositionals(), (std::vector<std::string>{"--json", "-x"}));
}

TEST(ArgList, RepeatedOptionCollectsEveryValue)
{
    // Only the first equals sign separates name from value, so --title=2=B yields 2=B.
    ArgList args({"--title", "1=A", "x", "--title=2=B"});
    EXPECT_EQ(args.TakeOptionAll("--title"), (std::vector<std::string>{"1=A", "2=B"}));
    EXPECT_EQ(args.TakePositionals(), std::vector<std::string>{"x"});
}
