// SPDX-License-Identifier: GPL-3.0-or-later
// The real Tessalo window under X: layout, keys, buttons, the About box.
#include "gui_test.h"
#include "rom/header_tables.h"
#include "tessalo_dlg.h"
#include "tessalo_template.h"
#include "tessalo_test_files.h"
#include "ui/screenshot.h"
#include "wx_test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

using namespace tessalo;
using namespace tessalo_test;
using namespace tavrin::ui::testing;

namespace
{

// Drives a real Tessalo dialog with simulated keys, clicks and direct OpenFile calls, then reads
// back its controls, the message texts and the ROM files. SetUp swaps the file chooser for a
// lambda that counts its calls and returns m_chooserAnswer, so a test sets that answer before
// browsing or leaves it empty to act as a cancel. m_files supplies the ROM files that tests load
// and rewrite, and m_boxes records what the user was told. The window can close itself during a
// test, so the fixture holds it by weak reference.
class TessaloWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dlg = new CTessaloDlg();
        m_dlg->SetFileChooser(
            [this](wxWindow*) -> wxString
            {
                ++m_chooserCalls;
                return m_chooserAnswer;
            });
        ASSERT_TRUE(ShowAndWait(m_dlg));
    }
    void TearDown() override
    {
        // Already null when the test closed the window itself.
        if (m_dlg)
            m_dlg->Destroy();
        // A top-level window is deleted later than Destroy returns, so wait for the weak reference
        // to clear before the next test shows its own window.
        WaitFor([this] { return !m_dlg; }, std::chrono::seconds(2));
    }

    // The cast gives null for a control of another class, so the helpers below must get the id of
    // a text field.
    wxTextCtrl* Field(int id) const { return wxDynamicCast(m_dlg->Control(id), wxTextCtrl); }
    wxButton* Button(int id) const { return wxDynamicCast(m_dlg->Control(id), wxButton); }

    wxColour TextColour(int id) const { return Field(id)->GetForegroundColour(); }
    std::string Text(int id) const { return Field(id)->GetValue().utf8_string(); }

    // Turns null once the window is destroyed, which is how the tests see that it closed.
    wxWeakRef<CTessaloDlg> m_dlg;
    RomFiles m_files;
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const wxString& text : m_boxes.Texts())
            texts.push_back(text.utf8_string());
        return texts;
    }

    ScriptedMessageBoxes m_boxes{{}, wxOK};
    int m_chooserCalls = 0;
    wxString m_chooserAnswer;
};

} // namespace

TEST_F(TessaloWindow, startsEmptyWithFixCrcDisabledAndBrowseAsDefault)
{
    EXPECT_EQ(m_dlg->GetTitle(), "Tessalo");
    for (int id : kValueFieldIds)
    {
        // Asserted, not just expected, because the next lines dereference the field.
        ASSERT_NE(Field(id), nullptr) << id;
        EXPECT_TRUE(Field(id)->GetValue().empty()) << id;
        EXPECT_FALSE(Field(id)->IsEditable()) << id;
    }
    EXPECT_FALSE(Button(kIdFixCrc)->IsEnabled());
    // The default item is what Enter activates while no button has the focus.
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
    // Child rectangles are relative to the client area, so they compare with it without
    // conversion.
    for (wxWindow* child : m_dlg->GetChildren())
    {
        const wxRect r = child->GetRect();
        const wxString what = child->GetLabel();
        EXPECT_TRUE(client.Contains(r)) << what << " reaches out of the window";
        if (wxDynamicCast(child, wxTextCtrl))
            continue; // value fields are checked with real texts elsewhere
        // The best size follows the label in the current font and theme, so a fixed layout size
        // that would cut the text shows up here.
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
            // Stricter than one row: no label may touch any of the value fields.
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
            // Both loops run over the same four buttons, and a button always intersects itself.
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
    // The simulator sends keys to whatever has the focus, and the focus arrives some time after
    // SetFocus, so typing earlier could miss the field.
    ASSERT_TRUE(WaitFor([this] { return Field(kIdTitle)->HasFocus(); }));
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
    // m_chooserAnswer was left empty, so this call ends as a cancel.
    ASSERT_TRUE(WaitFor([this] { return m_chooserCalls == 1; }));
    // Cancelled: nothing changes and the window is still there.
    EXPECT_TRUE(m_dlg && m_dlg->IsShown());
    EXPECT_TRUE(Field(kIdFileName)->GetValue().empty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TessaloWindow, enterPressesTheFocusedButtonInsteadOfBrowse)
{
    Button(kIdAbout)->SetFocus();
    ASSERT_TRUE(WaitFor([this] { return Button(kIdAbout)->HasFocus(); }));
    wxString aboutText;
    bool aboutSeen = false;
    // Must exist before the key is sent: the About box runs its own modal loop, and this callback
    // is what ends it.
    DialogWatcher watcher(
        [&](wxDialog* dlg)
        {
            auto* about = wxDynamicCast(dlg, CAboutDlg);
            if (!about)
                return;
            aboutSeen = true;
            aboutText = about->GetTitle() + "\n";
            for (wxWindow* child : about->GetChildren())
                if (wxDynamicCast(child, wxStaticText))
                    aboutText += child->GetLabel() + "\n";
            // The dialog is still initialising and its modal loop has not started, so EndModal is
            // queued to run inside that loop.
            about->CallAfter([about] { about->EndModal(wxID_OK); });
        });
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return aboutSeen; }));
    // Enter must go to the focused button alone, without the default button firing too.
    EXPECT_EQ(m_chooserCalls, 0);
    EXPECT_NE(aboutText.find("About Tessalo\n"), wxString::npos) << aboutText;
    EXPECT_NE(aboutText.find("Tessalo Version 1.0\n"), wxString::npos) << aboutText;
}

TEST_F(TessaloWindow, exitAndEscapeCloseTheWindow)
{
    Click(Button(kIdExit));
    EXPECT_TRUE(WaitFor([this] { return !m_dlg; }));

    // The first window is gone, so Escape needs a second one. It keeps its own file chooser, which
    // this test never opens. TearDown then finds a null reference.
    m_dlg = new CTessaloDlg();
    ASSERT_TRUE(ShowAndWait(m_dlg));
    PressKey(Field(kIdTitle), WXK_ESCAPE);
    EXPECT_TRUE(WaitFor([this] { return !m_dlg; }));
}

TEST_F(TessaloWindow, titleBytesThatAreNotUtf8AreShownOneCharacterEach)
{
    // Japanese titles are JIS X 0201 bytes: never valid UTF-8, and they must not vanish.
    const auto path = m_files.Copy(kStaleChecksumRom);
    auto bytes = ReadFileBytes(path);
    // 0xC3 opens a two-byte UTF-8 sequence that 0xDE cannot continue, so decoding as UTF-8 fails.
    // The space also ends the last hex escape. Four bytes plus " TITLE" make 10.
    const std::string title = "\xC3\xDE\xBD\xC4 TITLE";
    // Overwrites 0x7FC0 to 0x7FC9 and leaves the rest of the old title, which is why only the
    // first 10 characters are compared below.
    std::copy(title.begin(), title.end(), bytes.begin() + 0x7FC0);
    {
        // The inner scope closes the stream, so all bytes are on disk before OpenFile reads them.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    m_dlg->OpenFile(wxString(path.c_str()));
    ASSERT_TRUE(Messages().empty());
    EXPECT_EQ(Field(kIdTitle)->GetValue().substr(0, title.size()),
              wxString(title.data(), wxConvISO8859_1, title.size()));
}

TEST_F(TessaloWindow, staleChecksumIsRedUntilFixCrcIsPressedAndAFailedLoadKeepsTheButton)
{
    const wxColour red(255, 0, 0);
    // Taken from the running theme before anything is loaded, since the normal text colour is not
    // fixed.
    const wxColour normal = TextColour(kIdTitle);
    const auto stale = m_files.Copy(kStaleChecksumRom);
    const auto before = ReadFileBytes(stale);
    m_chooserAnswer = wxString(stale.c_str());
    Click(Button(kIdBrowse));
    // The title filling in is the sign that the load has happened.
    ASSERT_TRUE(WaitFor([this] { return !Text(kIdTitle).empty(); }));

    EXPECT_EQ(m_chooserCalls, 1);
    EXPECT_EQ(Text(kIdFileName), "tellinglys.sfc");
    EXPECT_EQ(Text(kIdTitle), "PINO'S LOROM TEMPLATE");
    EXPECT_EQ(TextColour(kIdInverseChecksum), red);
    EXPECT_EQ(TextColour(kIdChecksum), red);
    // A field outside the pair shows that the red is not applied to everything.
    EXPECT_EQ(TextColour(kIdLicense), normal);
    ASSERT_TRUE(Button(kIdFixCrc)->IsEnabled());

    Click(Button(kIdFixCrc));
    ASSERT_TRUE(WaitFor([this] { return !Button(kIdFixCrc)->IsEnabled(); }));
    EXPECT_TRUE(IsChecksumFieldConsistent(Text(kIdInverseChecksum))) << Text(kIdInverseChecksum);
    EXPECT_TRUE(IsChecksumFieldConsistent(Text(kIdChecksum))) << Text(kIdChecksum);
    EXPECT_EQ(TextColour(kIdInverseChecksum), normal);
    EXPECT_EQ(TextColour(kIdChecksum), normal);
    const std::vector<std::uint64_t> pair = {kStalePairOffset, kStalePairOffset + 1,
                                             kStalePairOffset + 2, kStalePairOffset + 3};
    // An exact match: the fix must change all four bytes of the pair and nothing else in the file.
    EXPECT_EQ(DifferingOffsets(before, ReadFileBytes(stale)), pair);
    EXPECT_TRUE(Messages().empty());

    // Back to a stale file, then a file with no acceptable header: the button stays on.
    const auto again = m_files.Make("again.smc", 0, 0);
    // The first copy has been repaired by now, so a fresh stale one is needed to turn the button
    // on again.
    std::filesystem::copy_file(m_files.Copy(kStaleChecksumRom), again,
                               std::filesystem::copy_options::overwrite_existing);
    m_dlg->OpenFile(wxString(again.c_str()));
    ASSERT_TRUE(Button(kIdFixCrc)->IsEnabled());
    const auto junk = m_files.Make("junk.smc", 0x10000, 0xFF);
    // Kept to prove that pressing the button on this file writes nothing.
    const auto junkBytes = ReadFileBytes(junk);
    m_dlg->OpenFile(wxString(junk.c_str()));
    // Comparing the whole list also shows that the second stale file loaded without a message.
    EXPECT_EQ(Messages(), std::vector<std::string>{"Unknow file format! Or wrong ROM File!"});
    for (int id : kValueFieldIds)
        EXPECT_EQ(Text(id), "") << id;
    // A failed load clears the fields but leaves the button as the previous file set it.
    ASSERT_TRUE(Button(kIdFixCrc)->IsEnabled());

    // The load failure is already in the list, so wait for growth past this count rather than for
    // a non-empty list.
    const std::size_t messagesBefore = Messages().size();
    Click(Button(kIdFixCrc));
    ASSERT_TRUE(WaitFor([&] { return Messages().size() > messagesBefore; }));
    EXPECT_EQ(Messages().back(), "Can't Detect LoROM/HiROM!");
    EXPECT_EQ(Messages().size(), messagesBefore + 1);
    EXPECT_EQ(ReadFileBytes(junk), junkBytes);
    EXPECT_TRUE(Button(kIdFixCrc)->IsEnabled());
}

TEST_F(TessaloWindow, everyTableTextFitsItsField)
{
    using namespace tavrin::rom;
    // A borderless GTK entry keeps a little room around its text.
    const int kTextInsetPx = 4;
    // Measures in the field's own font. With the 4 pixel inset, a text 96 pixels wide needs a
    // client width of at least 100.
    auto expectFits = [this](int id, const wxString& text)
    {
        wxTextCtrl* field = Field(id);
        EXPECT_LE(field->GetTextExtent(text).x + kTextInsetPx, field->GetClientSize().x)
            << "field " << id << " cuts \"" << text << '"';
        EXPECT_GE(field->GetClientSize().y, field->GetTextExtent(text).y) << id;
    };
    auto expectTableFits = [&](int id, HeaderTable table)
    {
        for (const HeaderTextRow& row : table)
            expectFits(id, row.text);
    };
    expectTableFits(kIdRomType, kRomTypeTable);
    expectTableFits(kIdRomSize, kRomSizeTableTessalo);
    expectTableFits(kIdSramSize, kSramSizeTable);
    expectTableFits(kIdCountry, kCountryTable);
    expectTableFits(kIdLicense, kLicenseeTable);
    // This field shows speed and map joined, so each pairing is tried, including the longest with
    // the longest.
    for (const HeaderTextRow& speed : kSpeedTable)
        for (const HeaderTextRow& map : kMapTable)
            expectFits(kIdMakeup, wxString(speed.text) + ", " + map.text);
    // W is among the widest letters in a proportional font, so a full title of them stands for the
    // worst case.
    expectFits(kIdTitle, wxString('W', kTitleBytes));
    // 255 is the largest value one byte can hold.
    expectFits(kIdVersion, FormatVersion(255));
    // Which hex digit is widest depends on the font, so each gets a turn: 8 gives
    // "0x8888::0x8888".
    for (const char digit : std::string_view("0123456789ABCDEF"))
    {
        const std::string value = "0x" + std::string(4, digit);
        expectFits(kIdInverseChecksum, value + "::" + value);
        expectFits(kIdChecksum, value + "::" + value);
    }
}

// Also the README's picture: scripts/tessalo-screenshot points TAVRIN_SCREENSHOT_DIR at docs.
TEST_F(TessaloWindow, screenshotWithALoadedRom)
{
    m_dlg->OpenFile(wxString(m_files.Copy(kStaleChecksumRom).c_str()));
    ASSERT_TRUE(Messages().empty());
    const wxString path = ScreenshotPath("tessalo.png");
    // GTK themes fade colour changes in (Adwaita over 200 ms): let them finish.
    PumpEvents(500ms);
    wxString error;
    ASSERT_TRUE(tavrin::ui::SaveWindowPng(m_dlg, path, &error)) << error;

    // The picture is the window as drawn: its size, with blue labels and the red pair in it.
    wxImage shot(path, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(shot.GetSize(), m_dlg->GetScreenRect().GetSize());
    // Only exact colours count. Smoothed glyph edges blend with the background and drop out, so
    // the text thresholds are far below the area the letters cover.
    int bluePixels = 0, redPixels = 0, whitePixels = 0;
    for (int y = 0; y < shot.GetHeight(); ++y)
        for (int x = 0; x < shot.GetWidth(); ++x)
        {
            const wxColour px(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
            bluePixels += px == wxColour(0, 70, 213);
            redPixels += px == wxColour(255, 0, 0);
            whitePixels += px == *wxWHITE;
        }
    EXPECT_GT(bluePixels, 50);
    EXPECT_GT(redPixels, 20);
    // The background must dominate: a 400 by 300 picture needs more than 60000 pure white pixels.
    EXPECT_GT(whitePixels, shot.GetWidth() * shot.GetHeight() / 2);
}
