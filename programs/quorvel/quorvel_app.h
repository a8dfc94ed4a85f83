// SPDX-License-Identifier: GPL-3.0-or-later
// The Quorvel application: one copy per display; it runs the sheet and ends when it closes.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>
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
    // ROM files from the command line, with the folder they were named from.
    std::vector<std::filesystem::path> m_files;
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
};

} // namespace quorvel
