// SPDX-License-Identifier: GPL-3.0-or-later
// The wx window thread as the UiThread of core/runner: a worker's calls are posted with
// CallAfter and run by the event loop, in order.
#pragma once

#include "runner/ui_caller.h"

namespace tavrin::ui
{

class WxUiThread final : public runner::UiThread
{
public:
    bool Post(std::function<void()> fn) override;
    bool IsCurrent() const override;
};

// The process's one window thread (stateless; one instance serves every page).
WxUiThread& GuiThread();

} // namespace tavrin::ui
