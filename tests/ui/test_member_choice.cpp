// SPDX-License-Identifier: GPL-3.0-or-later
// The archive member list both programs ask with, answered while it is shown modally.
#include "gui_test.h"
#include "ui/member_choice.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choicdlg.h>
#include <wx/listbox.h>

using tavrin::ui::ChooseArchiveMember;

namespace
{

// Plays the user inside the modal loop of ChooseArchiveMember, once for each case. A callback is
// queued before the blocking call; the dialog's own event loop runs it, and it finds the dialog
// among the top-level windows, notes what is offered, moves the selection and ends the dialog with
// the case's button. The checks follow once the call has returned.
wxSingleChoiceDialog* ShownChoiceDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
    {
        if (auto* dlg = dynamic_cast<wxSingleChoiceDialog*>(window); dlg && dlg->IsModal())
            return dlg;
    }
    return nullptr;
}

} // namespace

TEST(ArchiveMemberChoice, OffersTheMembersInOrderWithTheFirstChosenAndGivesTheAnswer)
{
    // The last literal is split because the hex escape would otherwise take the b and e after it
    // as digits.
    const std::vector<std::string> members{"lorom-sample.smc", "hirom-sample.smc",
                                           "\xC3\x9C"
                                           "ber.sfc"};
    const struct
    {
        const char* what;
        int pick; // the entry the user moves to; -1 leaves the offered one
        int button;
        std::optional<std::string> expected;
    } cases[] = {
        {"as offered", -1, wxID_OK, members[0]},
        {"another one", 2, wxID_OK, members[2]},
        {"cancelled", 1, wxID_CANCEL, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        wxArrayString offered;
        // GetSelection gives an index or -1, so -2 cannot pass for an answer when the callback
        // returned early.
        int offeredSelection = -2;
        wxString title;
        wxTheApp->CallAfter(
            [&]
            {
                wxSingleChoiceDialog* dlg = ShownChoiceDialog();
                ASSERT_NE(dlg, nullptr);
                title = dlg->GetTitle();
                offeredSelection = dlg->GetSelection();
                for (wxWindow* child : dlg->GetChildren())
                {
                    if (auto* list = dynamic_cast<wxListBox*>(child))
                        offered = list->GetStrings();
                }
                // The cancelled case moves to entry 1 first, so it shows that a moved selection is
                // not returned after Cancel.
                if (c.pick >= 0)
                    dlg->SetSelection(c.pick);
                dlg->EndModal(c.button);
            });
        const std::optional<std::string> chosen = ChooseArchiveMember(
            nullptr, "two.zip\n\nThis archive holds several ROMs. Open which one?", "Open",
            members);
        EXPECT_EQ(chosen, c.expected);
        EXPECT_EQ(title, "Open");
        EXPECT_EQ(offeredSelection, 0);
        ASSERT_EQ(offered.size(), members.size());
        for (std::size_t i = 0; i < members.size(); ++i)
            EXPECT_EQ(offered[i].utf8_string(), members[i]) << i;
    }
}
