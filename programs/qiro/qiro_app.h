// SPDX-License-Identifier: GPL-3.0-or-later
// The QIRO application: reads the start switch and runs the console dialog until it closes.
#pragma once

#include "console_controls.h"

#include <wx/app.h>

namespace tavrin::qiro
{

class CQiroApp : public wxApp
{
public:
    bool OnInit() override;
    int OnRun() override;

    bool IsDebug() const { return m_mode == StartMode::Debug; }
    bool IsFullDebug() const { return m_mode == StartMode::FullDebug; }

private:
    StartMode m_mode = StartMode::Normal;
};

} // namespace tavrin::qiro
