// The real Tessalo window under X: layout, keys, buttons, the About box.
#include "tessalo_dlg.h"
#include "tessalo_template.h"
#include "wx_test_support.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

using namespace tessalo;
using namespace tessalo_test;

namespace
{

class TessaloWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dlg = new CTessaloDlg();
        m_dlg->SetMessagePresenter([this](wxWindow*, const wxString& text)
                                   { m_messages.push_back(text.utf8_string()); });
        m_dlg->SetFileChooser(
            [this](wxWindow*) -> wxString
            {
                ++m_nChooserCalls;
                return m_chooserAnswer;
            });
        ASSERT_TRUE(ShowAndWait(m_dlg));
    }
    void TearDown() override
    {
        if (m_dlg)
            m_dlg->Destroy();
        WaitFor([this] { return !m_dlg; }, std::chrono::seconds(2));
    }

    wxTextCtrl* Field(int id) const { return wxDynamicCast(m_dlg->Control(id), wxTextCtrl); }
    wxButton* Button(int id) const { return wxDynamicCast(m_dlg->Control(id), wxButton); }

    wxWeakRef<CTessaloDlg> m_dlg;
    std::vector<std::string> m_messages;
    int m_nChooserCalls = 0;
    wxString m_chooserAnswer;
};

} // namespace

TEST_F(TessaloWindow, startsEmptyWithFixCrcDisabledAndBrowseAsDefault)
{
    EXPECT_EQ(m_dlg->GetTitle(), "Tessalo");
    for (int id : kValueFieldIds)
    {
        ASSERT_NE(Field(id), nullptr) << id;
        EXPECT_TRUE(Field(id)->GetValue().empty()) << id;
        EXPECT_FALSE(Field(id)->IsEditable()) << id;
    }
    EXPECT_FALSE(Button(kIdFixCrc)->IsEnabled());
    EXPECT_EQ(m_dlg->GetDefaultItem(), Button(kIdBrowse));
    // Empty checksum fields count as consistent: normal colour, like every other field.
    EXPECT_EQ(Field(kIdInverseChecksum)->GetForegroundColour(),
              Field(kIdTitle)->GetForegroundColour());
    EXPECT_EQ(Field(kIdChecksum)->GetForegroundColour(), Field(kIdTitle)->GetForegroundColour());
    EXPECT_EQ(m_dlg->GetBackgroundColour(), *wxWHITE);
}

TEST_F(TessaloWindow, noControlIsSmallerThanItsTextAndLabelsStayLeftOfTheirFields)
{
    const wxRect client(m_dlg->GetClientSize());
    for (wxWindow* child : m_dlg->GetChildren())
    {
        const wxRect r = child->GetRect();
        const wxString what = child->GetLabel();
        EXPECT_TRUE(client.Contains(r)) << what << " reaches out of the window";
        if (wxDynamicCast(child, wxTextCtrl))
            continue; // value fields are checked with real texts elsewhere
        const wxSize best = child->GetBestSize();
        EXPECT_GE(r.width, best.x) << what;
        EXPECT_GE(r.height, best.y) << what;
    }
    // Each label ends before the value field on its row begins.
    for (wxWindow* child : m_dlg->GetChildren())
    {
        auto* label = wxDynamicCast(child, wxStaticText);
        if (!label)
            continue;
        for (int id : kValueFieldIds)
        {
            const wxRect field = Field(id)->GetRect();
            EXPECT_FALSE(field.Intersects(label->GetRect()))
                << label->GetLabel() << " overlaps field " << id;
        }
        EXPECT_EQ(label->GetForegroundColour(), wxColour(0, 70, 213)) << label->GetLabel();
    }
    // Buttons keep clear of each other and of the value fields.
    for (int a : {kIdBrowse, kIdFixCrc, kIdExit, kIdAbout})
    {
        for (int id : kValueFieldIds)
            EXPECT_FALSE(Button(a)->GetRect().Intersects(Field(id)->GetRect())) << a << " " << id;
        for (int b : {kIdBrowse, kIdFixCrc, kIdExit, kIdAbout})
        {
            if (a != b)
            {
                EXPECT_FALSE(Button(a)->GetRect().Intersects(Button(b)->GetRect())) << a << b;
            }
        }
    }
}

TEST_F(TessaloWindow, enterBrowsesFromAValueFieldAndTheWindowStaysOpen)
{
    Field(kIdTitle)->SetFocus();
    ASSERT_TRUE(WaitFor([this] { return Field(kIdTitle)->HasFocus(); }));
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(WaitFor([this] { return m_nChooserCalls == 1; }));
    // Cancelled: nothing changes and the window is still there.
    EXPECT_TRUE(m_dlg && m_dlg->IsShown());
    EXPECT_TRUE(Field(kIdFileName)->GetValue().empty());
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(TessaloWindow, enterPressesTheFocusedButtonInsteadOfBrowse)
{
    Button(kIdAbout)->SetFocus();
    ASSERT_TRUE(WaitFor([this] { return Button(kIdAbout)->HasFocus(); }));
    wxString aboutText;
    bool bAboutSeen = false;
    DialogWatcher watcher(
        [&](wxDialog* dlg)
        {
            auto* about = wxDynamicCast(dlg, CAboutDlg);
            if (!about)
                return;
            bAboutSeen = true;
            aboutText = about->GetTitle() + "\n";
            for (wxWindow* child : about->GetChildren())
                if (wxDynamicCast(child, wxStaticText))
                    aboutText += child->GetLabel() + "\n";
            about->CallAfter([about] { about->EndModal(wxID_OK); });
        });
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return bAboutSeen; }));
    EXPECT_EQ(m_nChooserCalls, 0);
    EXPECT_NE(aboutText.find("About Tessalo\n"), wxString::npos) << aboutText;
    EXPECT_NE(aboutText.find("Tessalo Version 1.0\n"), wxString::npos) << aboutText;
}

TEST_F(TessaloWindow, exitClosesTheWindow)
{
    Click(Button(kIdExit));
    EXPECT_TRUE(WaitFor([this] { return !m_dlg; }));
}
