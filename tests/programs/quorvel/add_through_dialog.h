// SPDX-License-Identifier: GPL-3.0-or-later
// Presses the Constructor's Add (or Open) and, in the file dialog that opens, chooses a file as a
// user would: selected in the list and confirmed with Open, or typed or pasted into the location
// entry (Ctrl+L) and confirmed with Return.
#pragma once

#include "gui_test.h"
#include "smc_file_dialog.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

namespace quorvel::testing
{

enum class ChooseBy
{
    SelectAndOpen, // a click in the list, then Open
    TypedPath,     // Ctrl+L, the path typed, Return
    PastedPath,    // Ctrl+L, the path pasted (Ctrl+V), Return
};

inline const char* ChooseByName(ChooseBy how)
{
    switch (how)
    {
    case ChooseBy::SelectAndOpen:
        return "selected and opened";
    case ChooseBy::TypedPath:
        return "typed path";
    case ChooseBy::PastedPath:
        return "pasted path";
    }
    return "";
}

// Types or pastes `path` into the dialog's location entry and presses Return, with the real X
// input path. True once the dialog closed.
inline bool EnterPathInLocation(CSMCFileDialog& dlg, const wxString& path, ChooseBy how)
{
    using namespace tavrin::ui::testing;
    // GTK takes keys only once the chooser has shown its folder.
    WaitFor([&] { return !dlg.GetFileCtrl()->GetDirectory().empty(); });
    wxUIActionSimulator sim;
    const wxRect r = dlg.GetFileCtrl()->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    dlg.GetFileCtrl()->SetFocus();
    PumpEvents(50ms);
    sim.Char('l', wxMOD_CONTROL);
    PumpEvents(100ms);
    if (how == ChooseBy::PastedPath)
    {
        if (wxTheClipboard->Open())
        {
            wxTheClipboard->SetData(new wxTextDataObject(path));
            wxTheClipboard->Close();
        }
        sim.Char('v', wxMOD_CONTROL);
    }
    else
    {
        sim.Text(path.utf8_str());
    }
    PumpEvents(100ms);
    sim.Char(WXK_RETURN);
    return WaitFor([&] { return !dlg.IsModal(); });
}

// With openedIn, also tells the folder the dialog showed first. False when no dialog came.
inline bool AddThroughDialog(wxWindow* addButton, const std::filesystem::path& file,
                             wxString* openedIn = nullptr, ChooseBy how = ChooseBy::SelectAndOpen)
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
                      if (how == ChooseBy::SelectAndOpen)
                      {
                          dlg->SelectPath(path);
                          EXPECT_TRUE(
                              WaitFor([&] { return dlg->GetFileCtrl()->GetPath() == path; }));
                          dlg->Confirm();
                      }
                      else
                      {
                          EXPECT_TRUE(EnterPathInLocation(*dlg, path, how)) << path;
                          if (dlg->IsModal())
                              dlg->EndModal(wxID_CANCEL);
                      }
                      chosen = true;
                      return;
                  }
              });
    poll.Start(20);
    Click(addButton);
    return WaitFor([&] { return chosen; });
}

} // namespace quorvel::testing
