// SPDX-License-Identifier: GPL-3.0-or-later
// A page of Quorvel's sheet. A page class lives in its own files and is added to the sheet in
// CQuorvelDlg's constructor with one line.
#pragma once

#include "runner/run_state.h"

#include <wx/panel.h>

namespace quorvel
{

class CSheetPage : public wxPanel
{
public:
    CSheetPage(wxWindow* parent, const wxString& caption)
        : wxPanel(parent, wxID_ANY), m_caption(caption)
    {
    }

    // The tab caption.
    const wxString& Caption() const { return m_caption; }

    // Called each time the page's tab is selected, and for the first page when the sheet opens.
    virtual void OnSetActive() {}

    // The run state that a confirmed exit sets to StopRequested: the Constructor page's. Null
    // for a page whose runs are not stopped on exit.
    virtual tavrin::runner::RunStateWord* StopOnExit() { return nullptr; }

private:
    wxString m_caption;
};

// A page that is only its caption, for pages still to be built.
class CEmptyPage final : public CSheetPage
{
public:
    using CSheetPage::CSheetPage;
};

} // namespace quorvel
