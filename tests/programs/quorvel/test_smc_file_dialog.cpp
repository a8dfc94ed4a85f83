// SPDX-License-Identifier: GPL-3.0-or-later
// The ROM preview dialog in a real window: files are selected in its file list as a user's clicks
// would select them, and the panel and the record carried back are checked.
#include "archive_maker.h"
#include "gui_test.h"
#include "smc_file_dialog.h"
#include "support/temp_dir.h"
#include "ui/screenshot.h"

#include <fstream>
#include <gtest/gtest.h>
#include <wx/filectrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

using namespace quorvel;
using namespace tavrin::ui::testing;

namespace
{

const std::filesystem::path kSamples = std::filesystem::path(TAVRIN_BINARY_DIR) / "samples";

wxString Wx(const std::filesystem::path& path)
{
    return wxString(path.c_str(), *wxConvFileName);
}

class SmcFileDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::copy_file(kSamples / "lorom-sample.smc", Dir() / "lorom-sample.smc");
        std::filesystem::copy_file(kSamples / "hirom-sample.smc", Dir() / "hirom-sample.smc");
        // No acceptable header at either place: every coded byte misses its table.
        std::ofstream(Dir() / "erased.smc", std::ios::binary)
            << std::string(0x40000, static_cast<char>(0xFF));
        std::ofstream(Dir() / "notes.txt") << "not a ROM file\n";
    }

    const std::filesystem::path& Dir() const { return m_dir.Path(); }
    wxString File(const char* name) const { return Wx(Dir() / name); }

    // Shows the dialog modally and runs `script` inside its modal loop.
    int RunModal(CSMCFileDialog& dlg, std::function<void()> script)
    {
        dlg.CallAfter(
            [&dlg, script]
            {
                script();
                if (dlg.IsModal())
                    dlg.EndModal(wxID_CANCEL);
            });
        return dlg.ShowModal();
    }

    // Selects a file in the list as a click would. GTK loads a folder it has not shown yet in
    // the background and selects the file once it is listed.
    static void Select(CSMCFileDialog& dlg, const wxString& path)
    {
        dlg.SelectPath(path);
        EXPECT_TRUE(WaitFor([&] { return dlg.GetFileCtrl()->GetPath() == path; })) << path;
    }

    static std::vector<wxString> Panel(const CSMCFileDialog& dlg)
    {
        std::vector<wxString> texts;
        for (const PreviewFieldRow& row : kPreviewFields)
            texts.push_back(dlg.GetFieldText(row.id));
        return texts;
    }

    static bool PanelEmpty(const CSMCFileDialog& dlg)
    {
        for (const wxString& text : Panel(dlg))
            if (!text.empty())
                return false;
        return true;
    }

private:
    tavrin::testing::TempDir m_dir;
};

TEST_F(SmcFileDialogTest, SelectionShowsTheHeaderAndOkCarriesTheRecordBack)
{
    CSMCFileDialog dlg(nullptr);
    std::vector<wxString> shown;
    const int result = RunModal(dlg,
                                [&]
                                {
                                    Select(dlg, File("hirom-sample.smc"));
                                    shown = Panel(dlg);
                                    wxString why;
                                    EXPECT_TRUE(tavrin::ui::SaveWindowPng(
                                        &dlg, ScreenshotPath("quorvel-rom-preview.png"), &why))
                                        << why;
                                    dlg.Confirm();
                                });
    ASSERT_EQ(result, wxID_OK);
    ASSERT_EQ(shown.size(), 8u);
    EXPECT_EQ(shown[0], "TAVRIN HIROM SAMPLE  ");
    EXPECT_NE(shown[1].Find("HiROM (64kb banks)"), wxNOT_FOUND) << shown[1];
    EXPECT_EQ(shown[4], "64 KiloBits");
    EXPECT_EQ(shown[7].Left(2), "1.");

    const tavrin::content::RomChoice& choice = dlg.GetChoice();
    EXPECT_TRUE(choice.info.m_bValid);
    EXPECT_EQ(choice.info.m_nMapMode, tavrin::rom::kMapModeHiRom);
    EXPECT_EQ(choice.info.m_dwRomSize, 0x80000u);
    EXPECT_EQ(choice.info.m_wSramKbit, 64);
    EXPECT_EQ(choice.fileName, "hirom-sample.smc");
    EXPECT_EQ(choice.fileTitle, "hirom-sample");
    EXPECT_EQ(choice.path, (Dir() / "hirom-sample.smc").string());
    EXPECT_EQ(dlg.GetPathName(), File("hirom-sample.smc"));
}

// An archive of one ROM previews as that ROM; of several, OK asks which and the choice is named
// after the member.
TEST_F(SmcFileDialogTest, ArchivesPreviewTheirRomAndAskForAMember)
{
    auto bytes = [](const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    auto write = [&](const char* name, const std::vector<std::uint8_t>& archive)
    {
        std::ofstream(Dir() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()),
                   static_cast<std::streamsize>(archive.size()));
    };
    using tavrin::testing::ArchiveKind;
    write("one.7z",
          tavrin::testing::MakeArchive(
              ArchiveKind::SevenZip, {{"lorom-sample.smc", bytes(kSamples / "lorom-sample.smc")}}));
    write("two.zip",
          tavrin::testing::MakeArchive(
              ArchiveKind::Zip, {{"lorom-sample.smc", bytes(kSamples / "lorom-sample.smc")},
                                 {"hirom-sample.smc", bytes(kSamples / "hirom-sample.smc")}}));

    CSMCFileDialog one(nullptr);
    std::vector<wxString> shown;
    ASSERT_EQ(RunModal(one,
                       [&]
                       {
                           Select(one, File("one.7z"));
                           shown = Panel(one);
                           one.Confirm();
                       }),
              wxID_OK);
    EXPECT_EQ(shown[0], "TAVRIN LOROM SAMPLE  ");
    EXPECT_EQ(one.GetChoice().fileName, "lorom-sample.smc");
    EXPECT_EQ(one.GetChoice().path, (Dir() / "one.7z").string() + ":lorom-sample.smc");
    EXPECT_TRUE(one.GetChoice().info.m_bValid);

    CSMCFileDialog two(nullptr);
    std::vector<std::string> offered;
    two.SetMemberPicker(
        [&](wxWindow*, const wxString&, const std::vector<std::string>& members)
        {
            offered = members;
            return std::optional<std::string>(members[1]);
        });
    bool emptyBeforeChoice = false;
    ASSERT_EQ(RunModal(two,
                       [&]
                       {
                           Select(two, File("two.zip"));
                           emptyBeforeChoice = PanelEmpty(two);
                           two.Confirm();
                       }),
              wxID_OK);
    EXPECT_TRUE(emptyBeforeChoice);
    EXPECT_EQ(offered, (std::vector<std::string>{"lorom-sample.smc", "hirom-sample.smc"}));
    const tavrin::content::RomChoice& choice = two.GetChoice();
    EXPECT_EQ(choice.fileName, "hirom-sample.smc");
    EXPECT_EQ(choice.path, (Dir() / "two.zip").string() + ":hirom-sample.smc");
    EXPECT_EQ(choice.info.m_nMapMode, tavrin::rom::kMapModeHiRom);

    // Cancelling the choice keeps the dialog open.
    CSMCFileDialog cancelled(nullptr);
    cancelled.SetMemberPicker([](wxWindow*, const wxString&, const std::vector<std::string>&)
                              { return std::optional<std::string>(); });
    EXPECT_EQ(RunModal(cancelled,
                       [&]
                       {
                           Select(cancelled, File("two.zip"));
                           cancelled.Confirm();
                       }),
              wxID_CANCEL);
}

// The record describes the last file examined: a valid file selected before an invalid one does
// not make the invalid one valid, and the other way round the valid one's facts are kept.
TEST_F(SmcFileDialogTest, TheLastSelectedFileDecides)
{
    {
        CSMCFileDialog dlg(nullptr);
        bool panelEmptied = false;
        ASSERT_EQ(RunModal(dlg,
                           [&]
                           {
                               Select(dlg, File("lorom-sample.smc"));
                               ASSERT_FALSE(PanelEmpty(dlg));
                               Select(dlg, File("erased.smc"));
                               panelEmptied = PanelEmpty(dlg);
                               dlg.Confirm();
                           }),
                  wxID_OK);
        EXPECT_TRUE(panelEmptied);
        EXPECT_FALSE(dlg.GetInfo().m_bValid);
        EXPECT_EQ(dlg.GetChoice().fileName, "erased.smc");
    }
    {
        CSMCFileDialog dlg(nullptr);
        ASSERT_EQ(RunModal(dlg,
                           [&]
                           {
                               Select(dlg, File("erased.smc"));
                               Select(dlg, File("lorom-sample.smc"));
                               dlg.Confirm();
                           }),
                  wxID_OK);
        EXPECT_TRUE(dlg.GetInfo().m_bValid);
        EXPECT_STREQ(dlg.GetInfo().m_szTitle, "TAVRIN LOROM SAMPLE  ");
        EXPECT_EQ(dlg.GetInfo().m_nMapMode, tavrin::rom::kMapModeLoRom);
        EXPECT_EQ(dlg.GetInfo().m_dwRomSize, 0x40000u);
        EXPECT_EQ(dlg.GetChoice().fileName, "lorom-sample.smc");
    }
}

TEST_F(SmcFileDialogTest, ANonRomFileLeavesThePanelEmptyAndANewDialogStartsEmpty)
{
    CSMCFileDialog dlg(nullptr);
    bool emptyAfterText = false;
    ASSERT_EQ(RunModal(dlg,
                       [&]
                       {
                           Select(dlg, File("lorom-sample.smc"));
                           Select(dlg, File("notes.txt"));
                           emptyAfterText = PanelEmpty(dlg);
                           Select(dlg, File("lorom-sample.smc"));
                       }),
              wxID_CANCEL);
    EXPECT_TRUE(emptyAfterText);

    // Shown again, the dialog starts with an empty panel; nothing was examined yet.
    bool emptyAtStart = false;
    RunModal(dlg, [&] { emptyAtStart = PanelEmpty(dlg); });
    EXPECT_TRUE(emptyAtStart);
}

// A selection that names no file (a folder) examines nothing; Confirm with a folder opens it.
TEST_F(SmcFileDialogTest, AFolderIsNotExaminedAndDoesNotClose)
{
    std::filesystem::create_directory(Dir() / "more");
    CSMCFileDialog dlg(nullptr);
    std::vector<wxString> before;
    std::vector<wxString> after;
    bool stillOpen = false;
    ASSERT_EQ(RunModal(dlg,
                       [&]
                       {
                           Select(dlg, File("lorom-sample.smc"));
                           before = Panel(dlg);
                           dlg.GetFileCtrl()->SetPath(File("more"));
                           after = Panel(dlg);
                           dlg.Confirm();
                           stillOpen = dlg.IsModal();
                       }),
              wxID_CANCEL);
    EXPECT_EQ(before, after);
    EXPECT_TRUE(stillOpen);
}

// Each value field holds the widest text it can show and starts right of its label.
TEST_F(SmcFileDialogTest, PreviewFieldsFitTheirWidestTexts)
{
    CSMCFileDialog dlg(nullptr);
    dlg.Show();
    PumpEvents();
    for (const PreviewFieldRow& row : kPreviewFields)
    {
        auto* field = dynamic_cast<wxTextCtrl*>(dlg.FindWindow(row.id));
        ASSERT_NE(field, nullptr) << row.id;
        for (const std::string& sample :
             tavrin::rom::HeaderFieldSampleTexts(row.field, tavrin::rom::kQuorvelRules))
            EXPECT_GE(field->GetClientSize().x, field->GetTextExtent(wxString::FromUTF8(sample)).x)
                << sample;
        EXPECT_TRUE(field->GetParent()->GetClientRect().Contains(field->GetRect())) << row.id;
        // The label is the previous sibling: it ends before its field begins.
        const wxWindowList& siblings = field->GetParent()->GetChildren();
        auto it = siblings.Find(field);
        ASSERT_NE(it, nullptr);
        auto* label = dynamic_cast<wxStaticText*>(it->GetPrevious()->GetData());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetLabel(), wxString::FromUTF8(row.label.data(), row.label.size()));
        EXPECT_LE(label->GetRect().GetRight(), field->GetRect().GetLeft()) << row.id;
        EXPECT_GE(label->GetSize().x, label->GetBestSize().x) << row.id;
    }
    dlg.Hide();
}

// The record handed over always describes the confirmed file, however it was chosen: a file
// confirmed without a selection change is examined on confirmation.
TEST(SmcPreview, ConfirmingAFileThatWasNotSelectedExaminesIt)
{
    std::map<int, std::string> fields;
    CSmcPreview preview([&](int id, std::string_view text) { fields[id] = text; });
    preview.OnInitDialog();
    EXPECT_EQ(fields.size(), 8u);
    const auto lorom = kSamples / "lorom-sample.smc";
    preview.OnSelectionChange("lorom-sample.smc", lorom);
    EXPECT_EQ(fields[IDC_PREVIEW_TITLE], "TAVRIN LOROM SAMPLE  ");
    EXPECT_TRUE(preview.Confirm(lorom).info.m_bValid);

    // Another file than the one selected: its own facts, never the selected file's.
    const auto hirom = kSamples / "hirom-sample.smc";
    const tavrin::content::RomChoice other = preview.Confirm(hirom);
    EXPECT_TRUE(other.info.m_bValid);
    EXPECT_EQ(other.info.m_nMapMode, tavrin::rom::kMapModeHiRom);
    EXPECT_EQ(other.info.m_dwRomSize, std::filesystem::file_size(hirom));
    EXPECT_STREQ(other.info.m_szTitle, "TAVRIN HIROM SAMPLE  ");
    EXPECT_EQ(other.fileTitle, "hirom-sample");
    EXPECT_EQ(preview.ExaminedPath(), hirom);

    // A file with no acceptable header: not valid, but its size is the file's, so an entry
    // added anyway ("Open this ROM anyway?") carries the whole file.
    preview.OnInitDialog();
    tavrin::testing::TempDir dir;
    const auto erased = dir.Path() / "erased.smc";
    std::ofstream(erased, std::ios::binary) << std::string(0x40000, static_cast<char>(0xFF));
    const tavrin::content::RomChoice invalid = preview.Confirm(erased);
    EXPECT_FALSE(invalid.info.m_bValid);
    EXPECT_EQ(invalid.info.m_dwRomSize, 0x40000u);

    // An empty file name examines nothing.
    preview.OnSelectionChange("", hirom);
    EXPECT_EQ(preview.ExaminedPath(), erased);
}

} // namespace
