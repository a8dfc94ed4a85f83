// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a user starts it: `tessalo FILE` opens the file at start.
#include "gui_test.h"
#include "support/run_program.h"
#include "tessalo_test_files.h"
#include "ui/x11_windows.h"

#include <csignal>
#include <gtest/gtest.h>
// Xlib's macros (None, Status...) clash with gtest's names: after gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tavrin::ui::testing;
using namespace tessalo_test;

namespace
{

// Pixels of exactly this colour in the window's image.
int CountPixels(tavrin::ui::X11Display& x11, tavrin::ui::XWindowId id, unsigned long rgb)
{
    auto* display = static_cast<Display*>(x11.Native());
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display, id, &attrs))
        return 0;
    XImage* image = XGetImage(display, id, 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image)
        return 0;
    int count = 0;
    for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x)
            count += (XGetPixel(image, x, y) & 0xFFFFFF) == rgb;
    XDestroyImage(image);
    return count;
}

} // namespace

TEST(TessaloProgram, opensTheFileGivenOnTheCommandLine)
{
    RomFiles files;
    const auto stale = files.Copy(kStaleChecksumRom);
    tavrin::testing::SpawnedProgram tessalo(
        {TAVRIN_BINARY_DIR "/programs/tessalo/tessalo", stale.string()});
    ASSERT_TRUE(tessalo.Started());
    ASSERT_TRUE(WaitForMapped("Tessalo", 15s));

    // Only a loaded file with a stale checksum paints the two checksum fields red.
    tavrin::ui::X11Display x11;
    ASSERT_TRUE(x11.Valid());
    const auto windows = x11.FindViewableTopLevels("Tessalo");
    ASSERT_EQ(windows.size(), 1u);
    constexpr unsigned long kRed = 0xFF0000;
    EXPECT_TRUE(WaitFor([&] { return CountPixels(x11, windows.front(), kRed) > 20; }, 5s));
}
