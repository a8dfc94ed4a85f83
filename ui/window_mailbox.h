// SPDX-License-Identifier: GPL-3.0-or-later
// A running program's window as a second start finds it and talks to it: the window's WM_CLASS
// set by the program itself (so that it is the same whatever the executable is called), and a
// mailbox property on the window into which another process appends texts (the `texts` of
// RaiseExistingTopLevel, such as the files a second start was given).
#pragma once

#include <functional>
#include <string>
#include <vector>

class wxTopLevelWindow;

namespace tavrin::ui
{

// Before the window is first shown. Nothing happens off X11.
void SetWindowClass(wxTopLevelWindow* window, const std::string& name,
                    const std::string& windowClass);

class WindowMailbox
{
public:
    using Receiver = std::function<void(std::vector<std::string> texts)>;

    // Texts appended to `property` of `window` reach `receive` on the window thread, in the order
    // they were appended, each once; what was posted before the mailbox opened arrives too.
    WindowMailbox(wxTopLevelWindow* window, std::string property, Receiver receive);
    ~WindowMailbox();
    WindowMailbox(const WindowMailbox&) = delete;
    WindowMailbox& operator=(const WindowMailbox&) = delete;

private:
    struct Native;
    void Collect();

    wxTopLevelWindow* m_window;
    Receiver m_receive;
    Native* m_native = nullptr;
};

} // namespace tavrin::ui
