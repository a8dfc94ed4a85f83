// SPDX-License-Identifier: GPL-3.0-or-later
#include "quorvel_dlg.h"

#include "backups.h"
#include "constructor.h"
#include "device/device_link.h"
#include "device_info.h"
#include "quorvel_icon.h"
#include "resource.h"
#include "sheet_page.h"
#include "stoper.h"
#include "ui/gui_thread.h"
#include "ui/message_box.h"
#include "ui/window_mailbox.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/sizer.h>

namespace quorvel
{

using tavrin::device::CDeviceLink;

CQuorvelDlg::CQuorvelDlg(wxWindow* parent, int firstPage)
    : wxDialog(parent, wxID_ANY, kIdsQuorvel, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
      m_ui(tavrin::ui::GuiThread()),
      m_exitGuard(
          tavrin::runner::ExitHooks{
              .isBusy = [] { return CDeviceLink::IsBusy(); },
              .askYesNo =
                  [this](std::string_view question) {
                      return tavrin::ui::AskYesNo(
                          this, wxString::FromUTF8(question.data(), question.size()));
                  },
              .showWaitPanel = [this](bool shown) { ShowStoper(shown); },
              .closeWindow = [this] { CloseSheet(); },
              .showMessage =
                  [this](std::string_view message)
              {
                  tavrin::ui::MessageBox(this, wxString::FromUTF8(message.data(), message.size()),
                                         wxOK | wxICON_ERROR);
              },
          },
          m_ui)
{
    SetIcons(QuorvelIcon());

    m_notebook = new wxNotebook(this, wxID_ANY);
    // The pages in tab order; each page class lives in its own files.
    m_pageConstructor = AddPage(new CConstructor(m_notebook));
    m_pageBackups = AddPage(new CBackups(m_notebook));
    m_pageDeviceInfo = static_cast<CDeviceInfo*>(AddPage(new CDeviceInfo(m_notebook)));
    m_exitGuard.SetStopOnExit(m_pageConstructor->StopOnExit());

    // The single visible button: Exit, where the Help button would be, 15 pixels to its left.
    auto* exit = new wxButton(this, wxID_CANCEL, kExitCaption);
    SetEscapeId(wxID_CANCEL);
    SetAffirmativeId(wxID_NONE);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(exit, 0, wxRIGHT, FromDIP(15));

    auto* sheet = new wxBoxSizer(wxVERTICAL);
    // Room for the largest page template (370 x 182 dialog units) even while pages are empty,
    // and for the largest page as laid out with this desktop's fonts.
    const wxSize templateSize = m_notebook->CalcSizeFromPage(wxDLG_UNIT(this, wxSize(370, 182)));
    const wxSize laidOut = m_notebook->GetBestSize();
    m_notebook->SetMinSize(
        wxSize(std::max(templateSize.x, laidOut.x), std::max(templateSize.y, laidOut.y)));
    sheet->Add(m_notebook, 1, wxEXPAND | wxALL, FromDIP(7));
    sheet->Add(buttons, 0, wxEXPAND | wxBOTTOM, FromDIP(7));
    SetSizerAndFit(sheet);

    Bind(wxEVT_BUTTON, &CQuorvelDlg::OnExit, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &CQuorvelDlg::OnClose, this);
    m_notebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &CQuorvelDlg::OnPageChanged, this);

    if (firstPage >= 0 && firstPage < GetPageCount())
        m_notebook->SetSelection(static_cast<std::size_t>(firstPage));
    m_started = true;
    // A second start finds this window by its class, whatever the program file is called, and
    // leaves the files it was given in the window's mailbox.
    tavrin::ui::SetWindowClass(this, kQuorvelWindowName, kQuorvelWindowClass);
    m_openFiles =
        std::make_unique<tavrin::ui::WindowMailbox>(this, kOpenFilesProperty,
                                                    [this](const std::vector<std::string>& texts)
                                                    {
                                                        std::vector<std::filesystem::path> files;
                                                        for (const std::string& text : texts)
                                                            files.emplace_back(text);
                                                        OpenFiles(files);
                                                    });
    // The first page is made active as the sheet opens, as a tab selection would.
    CallAfter(
        [this]
        {
            if (CSheetPage* page = GetPage(m_notebook->GetSelection()))
                page->OnSetActive();
        });
}

CQuorvelDlg::~CQuorvelDlg()
{
    // Calls still queued for this window are dropped; the wait thread gives up (m_exitGuard).
    m_ui.Close();
}

void CQuorvelDlg::OpenFiles(const std::vector<std::filesystem::path>& files)
{
    if (files.empty())
        return;
    if (m_notebook->GetSelection() != 0)
        m_notebook->SetSelection(0);
    static_cast<CConstructor*>(m_pageConstructor)->OpenFiles(files);
}

CSheetPage* CQuorvelDlg::AddPage(CSheetPage* page)
{
    m_notebook->AddPage(page, page->Caption());
    m_pages.push_back(page);
    return page;
}

CSheetPage* CQuorvelDlg::GetPage(int index) const
{
    if (index < 0 || index >= GetPageCount())
        return nullptr;
    return m_pages[static_cast<std::size_t>(index)];
}

void CQuorvelDlg::OnExit(wxCommandEvent&)
{
    Close(); // to the one close handler, like the close box
}

void CQuorvelDlg::OnClose(wxCloseEvent& event)
{
    if (!event.CanVeto())
    {
        CloseSheet();
        return;
    }
    if (!m_exitGuard.OnExitRequest())
        event.Veto();
}

void CQuorvelDlg::OnPageChanged(wxBookCtrlEvent& event)
{
    event.Skip();
    if (!m_started)
        return;
    if (CSheetPage* page = GetPage(event.GetSelection()))
        page->OnSetActive();
}

void CQuorvelDlg::ShowStoper(bool shown)
{
    if (!m_dlgStoper)
    {
        if (!shown)
            return;
        m_dlgStoper = new CStoper(this);
    }
    if (shown)
    {
        m_dlgStoper->Show();
        m_dlgStoper->Raise();
        m_dlgStoper->Update();
    }
    else
    {
        m_dlgStoper->Hide();
    }
}

void CQuorvelDlg::CloseSheet()
{
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Hide();
}

} // namespace quorvel
