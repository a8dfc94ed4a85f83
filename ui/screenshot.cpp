// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/screenshot.h"

#include "ui/x11_windows.h"

#include <chrono>
#include <memory>
#include <thread>
#include <wx/app.h>
#include <wx/utils.h>
#include <wx/window.h>

// Xlib's macros (Status, None, Bool...) would clash with the wx headers: after them.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace tavrin::ui
{

namespace
{

// GTK paints from its frame clock: give it a few rounds of the event loop to draw everything.
constexpr int kPaintRounds = 10;
// Slept after each round, so a capture waits at least 10 * 20 = 200 ms before any pixel is read.
constexpr std::chrono::milliseconds kPaintRoundMs{20};

// Refresh marks the whole window for repainting and Yield lets the loop do it. Other pending
// events are handled here too, so handlers of the program can run in the middle of a capture.
void LetWindowPaint(wxWindow* window)
{
    window->Refresh();
    window->Update();
    for (int i = 0; i < kPaintRounds; ++i)
    {
        // With true, a call made while a yield is already going on returns quietly instead of
        // raising an assertion.
        if (wxTheApp)
            wxTheApp->Yield(true);
        std::this_thread::sleep_for(kPaintRoundMs);
    }
}

// Counts the zero bits below the mask's lowest set bit: 0xff0000 gives 16. The test for a zero
// mask keeps the loop from running forever.
int ShiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1))
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Scales one colour of a pixel to 0..255 whatever its width in the visual. With mask 0xf800 the
// shift is 11 and max is 31, so a value of 16 becomes 16 * 255 / 31 = 131.
unsigned char Channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask would make max zero and the division below fail.
    if (!mask)
        return 0;
    const unsigned long value = (pixel & mask) >> ShiftOf(mask);
    const unsigned long max = mask >> ShiftOf(mask);
    return static_cast<unsigned char>(value * 255 / max);
}

} // namespace

wxImage CaptureWindow(wxWindow* window)
{
    if (!window || !window->IsShownOnScreen())
        return {};
    LetWindowPaint(window);

    X11Display x11;
    if (!x11.Valid())
        return {};
    auto* display = static_cast<Display*>(x11.Native());
    const wxRect rect = window->GetScreenRect();
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int screenHeight = DisplayHeight(display, DefaultScreen(display));
    // XGetImage fails when the rectangle leaves the root window, so only the part on the screen is
    // taken. A window at x = -10 and 100 wide gives an image 90 wide.
    const wxRect visible = rect.Intersect(wxRect(0, 0, screenWidth, screenHeight));
    if (visible.IsEmpty())
        return {};

    // XDestroyImage is a macro, so it needs a wrapper to serve as a deleter.
    auto destroy = [](XImage* i) { XDestroyImage(i); };
    std::unique_ptr<XImage, decltype(destroy)> image(
        XGetImage(display, DefaultRootWindow(display), visible.x, visible.y,
                  static_cast<unsigned>(visible.width), static_cast<unsigned>(visible.height),
                  AllPlanes, ZPixmap),
        destroy);
    if (!image)
        return {};

    wxImage result(visible.width, visible.height);
    for (int y = 0; y < visible.height; ++y)
    {
        for (int x = 0; x < visible.width; ++x)
        {
            const unsigned long pixel = XGetPixel(image.get(), x, y);
            result.SetRGB(x, y, Channel(pixel, image->red_mask), Channel(pixel, image->green_mask),
                          Channel(pixel, image->blue_mask));
        }
    }
    return result;
}

bool SaveWindowPng(wxWindow* window, const wxString& path, wxString* error)
{
    const wxImage image = CaptureWindow(window);
    if (!image.IsOk())
    {
        if (error)
            *error = "window not on an X screen";
        return false;
    }
    // Registered once per process; wxImage takes ownership of the handler.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!image.SaveFile(path, wxBITMAP_TYPE_PNG))
    {
        if (error)
            *error = "can't write " + path;
        return false;
    }
    return true;
}

} // namespace tavrin::ui
