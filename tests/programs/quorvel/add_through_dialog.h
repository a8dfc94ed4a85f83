// SPDX-License-Identifier: GPL-3.0-or-later
// Presses the Constructor's Add (or Open) and, in the file dialog that opens, selects a file in
// the list and presses Open, as a user would.
#pragma once

#include "gui_test.h"
#include "smc_file_dialog.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <wx/timer.h>

namespace quorvel::testing
{

// With openedIn, also tells the folder the dialog showed first. False when no dialog came.
inline bool AddThroughDialog(wxWindow* addButton, const std::filesystem::path& file,
                             wxString* openedIn = nullptr)
{
    using namespace tavrin::ui::testing;
    const wxString path(file.c_str(), *wxConvFileName);
    bool chosen = false;
    wxTimer poll;
    poll.Bind(wxEVT_TIMER,
              [&](wxTimerEvent&)
              {
                  for (wxWindow* window : wxTopLevelWindows)
                  {
                      auto* dlg = dynamic_cast<CSMCFileDialog*>(window);
                      if (!dlg || !dlg->IsModal())
                          continue;
                      poll.Stop();
                      if (openedIn)
                      {
                          // GTK names the folder once it has started to list it.
                          WaitFor([&] { return !dlg->GetFileCtrl()->GetDirectory().empty(); });
                          *openedIn = dlg->GetFileCtrl()->GetDirectory();
                      }
                      dlg->SelectPath(path);
                      EXPECT_TRUE(WaitFor([&] { return dlg->GetFileCtrl()->GetPath() == path; }));
                      dlg->Confirm();
                      chosen = true;
                      return;
                  }
              });
    poll.Start(20);
    Click(addButton);
    return WaitFor([&] { return chosen; });
}

} // namespace quorvel::testing
