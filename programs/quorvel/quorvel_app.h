// SPDX-License-Identifier: GPL-3.0-or-later
// The Quorvel application: one copy per display; it runs the sheet and ends when it closes.
#pragma once

#include <memory>
#include <wx/app.h>

class wxSingleInstanceChecker;

namespace quorvel
{

class CQuorvelApp final : public wxApp
{
public:
    CQuorvelApp();
    ~CQuorvelApp() override;

    bool OnInit() override;
    int OnRun() override;

private:
    bool m_secondCopy = false;
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
};

} // namespace quorvel
