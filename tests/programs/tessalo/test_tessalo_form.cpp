// SPDX-License-Identifier: GPL-3.0-or-later
// The info window's behaviour without a display: the form with a recording view, on real ROM
// files copied into a fresh folder.
#include "archive_maker.h"
#include "tessalo_form.h"
#include "tessalo_test_files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace tessalo;
using tavrin::rom::FormatChecksumField;
using namespace tessalo_test;

namespace
{

class RecordingView : public ITessaloView
{
public:
    void SetFieldText(int id, const std::string& text) override { fields.emplace_back(id, text); }
    void SetFixCrcEnabled(bool enabled) override { fixCrc.push_back(enabled); }
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
    void SetFixCrcNote(std::string_view why) override { note = why; }
    std::optional<std::string> ChooseMember(const std::vector<std::string>& members) override
    {
        offered = members;
        if (pick >= members.size())
            return std::nullopt;
        return members[pick];
    }

    void Forget()
    {
        fields.clear();
        fixCrc.clear();
        messages.clear();
    }

    std::vector<std::pair<int, std::string>> fields;
    std::vector<bool> fixCrc;
    std::vector<std::string> messages;
    std::string note;
    std::vector<std::string> offered;
    std::size_t pick = 0;
};

class TessaloForm : public ::testing::Test
{
protected:
    void ExpectAllFieldsEmpty() const
    {
        for (int id : kValueFieldIds)
            EXPECT_EQ(m_form.FieldText(id), "") << "field " << id;
    }

    RecordingView m_view;
    CTessaloForm m_form{m_view};
    RomFiles m_files;
};

} // namespace

TEST_F(TessaloForm, showsEveryFieldOfARealRomAndOffersTheRepairOfItsStaleChecksum)
{
    m_form.ChooseFile(m_files.Copy(kStaleChecksumRom));

    EXPECT_EQ(m_form.FieldText(kIdFileName), "tellinglys.sfc");
    EXPECT_EQ(m_form.FieldText(kIdTitle), "PINO'S LOROM TEMPLATE");
    EXPECT_EQ(m_form.FieldText(kIdMakeup), "FastROM (150ns), LoROM (32kb banks)");
    EXPECT_EQ(m_form.FieldText(kIdRomType), "ROM only");
    EXPECT_EQ(m_form.FieldText(kIdRomSize), "2 MegaBits");
    EXPECT_EQ(m_form.FieldText(kIdSramSize), "(none)");
    EXPECT_EQ(m_form.FieldText(kIdCountry), "USA 'NTSC'");
    EXPECT_EQ(m_form.FieldText(kIdLicense), "Nintendo");
    EXPECT_EQ(m_form.FieldText(kIdVersion), "1.000");
    // The stored pair is 0x0000, 0x0000: neither matches what the file sums to.
    EXPECT_EQ(m_form.FieldText(kIdInverseChecksum).substr(0, 8), "0x0000::");
    EXPECT_EQ(m_form.FieldText(kIdChecksum).substr(0, 8), "0x0000::");
    EXPECT_EQ(ComputedPart(m_form.FieldText(kIdInverseChecksum)) ^ 0xFFFF,
              ComputedPart(m_form.FieldText(kIdChecksum)));
    EXPECT_EQ(m_form.ColourOf(kIdInverseChecksum), TextColour::Warning);
    EXPECT_EQ(m_form.ColourOf(kIdChecksum), TextColour::Warning);
    for (int id : {kIdTitle, kIdRomType, kIdSramSize, kIdLicense})
        EXPECT_EQ(m_form.ColourOf(id), TextColour::Normal) << id;
    EXPECT_TRUE(m_form.IsFixCrcEnabled());
    EXPECT_EQ(m_view.fixCrc, std::vector<bool>{true});
    EXPECT_TRUE(m_view.messages.empty());
    EXPECT_EQ(m_form.Record().m_nMapMode, tavrin::rom::kMapModeLoRom);
}

TEST_F(TessaloForm, fixCrcWritesTheShownPairIntoFourBytesAndReloads)
{
    struct Case
    {
        bool copierHeader;
        std::uint64_t pairAt;
    };
    for (const Case c : {Case{false, kStalePairOffset}, Case{true, 512 + kStalePairOffset}})
    {
        SCOPED_TRACE(c.copierHeader ? "with copier header" : "without copier header");
        RomFiles scratch;
        const auto path = scratch.Copy(kStaleChecksumRom, c.copierHeader);
        const auto before = ReadFileBytes(path);
        m_form.ChooseFile(path);
        ASSERT_TRUE(m_form.IsFixCrcEnabled());
        m_view.Forget();

        m_form.OnFixCrc();

        const auto after = ReadFileBytes(path);
        const std::vector<std::uint64_t> pair = {c.pairAt, c.pairAt + 1, c.pairAt + 2,
                                                 c.pairAt + 3};
        EXPECT_EQ(DifferingOffsets(before, after), pair);
        const unsigned complement = after[c.pairAt] | after[c.pairAt + 1] << 8;
        const unsigned checksum = after[c.pairAt + 2] | after[c.pairAt + 3] << 8;
        EXPECT_EQ(checksum, complement ^ 0xFFFF);
        // The reload reads the written pair back as stored and computes the same again, so the
        // pairs match and are drawn in the normal colour; the button is off.
        EXPECT_EQ(m_form.FieldText(kIdInverseChecksum),
                  FormatChecksumField(complement, complement));
        EXPECT_EQ(m_form.FieldText(kIdChecksum), FormatChecksumField(checksum, checksum));
        EXPECT_EQ(m_form.ColourOf(kIdInverseChecksum), TextColour::Normal);
        EXPECT_EQ(m_form.ColourOf(kIdChecksum), TextColour::Normal);
        EXPECT_FALSE(m_form.IsFixCrcEnabled());
        EXPECT_EQ(m_view.fixCrc, (std::vector<bool>{false, false})); // the repair, then the reload
        EXPECT_TRUE(m_view.messages.empty());
        EXPECT_EQ(m_form.FieldText(kIdTitle), "PINO'S LOROM TEMPLATE");

        // A second press finds nothing to change.
        m_form.OnFixCrc();
        EXPECT_EQ(ReadFileBytes(path), after);
    }
}

TEST_F(TessaloForm, failedLoadClearsInItsOrderKeepsFixCrcAndTheRepairIsRefused)
{
    const auto stale = m_files.Copy(kStaleChecksumRom);
    const auto junk = m_files.Make("junk.smc", 0x10000, 0xFF);
    const auto staleBytes = ReadFileBytes(stale);
    const auto junkBytes = ReadFileBytes(junk);
    m_form.ChooseFile(stale);
    ASSERT_TRUE(m_form.IsFixCrcEnabled());
    m_view.Forget();

    m_form.ChooseFile(junk);

    ASSERT_EQ(m_view.messages, std::vector<std::string>{"Unknow file format! Or wrong ROM File!"});
    // The file name is shown first, then cleared with the rest in this order.
    std::vector<int> order;
    for (const auto& [id, text] : m_view.fields)
    {
        order.push_back(id);
        EXPECT_EQ(text, id == kIdFileName && order.size() == 1 ? "junk.smc" : "");
    }
    EXPECT_EQ(order, (std::vector<int>{1011, 1011, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                                       1009, 1001, 1000}));
    ExpectAllFieldsEmpty();
    EXPECT_TRUE(m_form.IsFixCrcEnabled());
    EXPECT_TRUE(m_view.fixCrc.empty());
    EXPECT_EQ(m_form.Record().m_nMapMode, tavrin::rom::kMapModeUnknown);
    // Empty checksum fields are not red.
    EXPECT_EQ(m_form.ColourOf(kIdInverseChecksum), TextColour::Normal);

    m_view.Forget();
    m_form.OnFixCrc();
    EXPECT_EQ(m_view.messages, std::vector<std::string>{"Can't Detect LoROM/HiROM!"});
    EXPECT_TRUE(m_form.IsFixCrcEnabled());
    EXPECT_EQ(ReadFileBytes(junk), junkBytes);
    EXPECT_EQ(ReadFileBytes(stale), staleBytes);
}

TEST_F(TessaloForm, missingFilesAreToldInMessageBoxes)
{
    const auto stale = m_files.Copy(kStaleChecksumRom);
    m_form.ChooseFile(stale);

    // Gone before Fix CRC: the repair cannot open it.
    std::filesystem::remove(stale);
    m_view.Forget();
    m_form.OnFixCrc();
    EXPECT_EQ(m_view.messages, std::vector<std::string>{"Can't open file for writing!"});
    EXPECT_FALSE(std::filesystem::exists(stale)) << "the repair must not create the file";
    EXPECT_EQ(m_form.FieldText(kIdTitle), "PINO'S LOROM TEMPLATE")
        << "a refused repair keeps the view";

    // Browsing to a file that cannot be read.
    m_view.Forget();
    m_form.ChooseFile(m_files.Folder() / "missing.smc");
    EXPECT_EQ(m_view.messages, std::vector<std::string>{"Can't open file!"});
    ExpectAllFieldsEmpty();
    EXPECT_EQ(m_form.Path(), m_files.Folder() / "missing.smc");
}

TEST_F(TessaloForm, doubtfulHeaderValuesAreRed)
{
    static const char* const kSa1Rom = "rmstdope_snes-test-roms/absindx/SA1RamProtectionTest.sfc";
    struct Case
    {
        const char* fixture;
        int id;
        const char* text;
    };
    const Case cases[] = {
        // Super FX chip (type 0x13) and licensee code 0.
        {"k0b3n4irb_opensnes/examples/graphics/effects/superfx_3d/superfx_3d.sfc", kIdRomType,
         "ROM and Super FX chip"},
        {"k0b3n4irb_opensnes/examples/graphics/effects/superfx_3d/superfx_3d.sfc", kIdLicense,
         "No valid licence"},
        // SA-1 (type 0x35, no row: shown as row 9) with 1024 KiloBits of SRAM (code 7).
        {kSa1Rom, kIdRomType, "ROM and DSP2 chip"},
        {kSa1Rom, kIdSramSize, "1024 KiloBits"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fixture);
        const auto path = m_files.Copy(c.fixture);
        if (std::string_view(c.fixture) == kSa1Rom)
        {
            // Its map byte 0x23 has the HiROM bit at the LoROM place, which both programs'
            // rules refuse; read as plain LoROM it shows the doubtful type and size. The last
            // title byte takes the 3 off the map byte, so the stored checksum still holds.
            auto bytes = ReadFileBytes(path);
            bytes.at(0x7FD5) = 0x20;
            bytes.at(0x7FD4) += 3;
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        m_form.ChooseFile(path);
        ASSERT_TRUE(m_view.messages.empty()) << m_view.messages.front();
        EXPECT_EQ(m_form.FieldText(c.id), c.text);
        EXPECT_EQ(m_form.ColourOf(c.id), TextColour::Warning) << c.id;
    }
}

// A ROM in an archive is shown, but Fix CRC stays disabled and says why; the archive is never
// written. An archive of several ROMs asks which one to show.
TEST_F(TessaloForm, anArchivedRomIsShownReadOnly)
{
    const auto rom = ReadFileBytes(m_files.Copy(kStaleChecksumRom));
    const auto zip = m_files.Folder() / "set.zip";
    const auto archive = tavrin::testing::MakeArchive(
        tavrin::testing::ArchiveKind::Zip,
        {{"a.sfc", std::vector<std::uint8_t>(0x8000, 0xFF)}, {"tellinglys.sfc", rom}});
    std::ofstream(zip, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));

    m_view.pick = 1;
    m_form.ChooseFile(zip);
    EXPECT_EQ(m_view.offered, (std::vector<std::string>{"a.sfc", "tellinglys.sfc"}));
    EXPECT_EQ(m_form.FieldText(kIdFileName), "set.zip:tellinglys.sfc");
    EXPECT_EQ(m_form.FieldText(kIdTitle), "PINO'S LOROM TEMPLATE");
    EXPECT_TRUE(m_form.IsArchived());
    EXPECT_FALSE(m_form.IsFixCrcEnabled()) << "the stale pair would offer the repair in a file";
    EXPECT_EQ(m_view.note, kArchivedReadOnlyNote);
    m_form.OnFixCrc();
    EXPECT_EQ(ReadFileBytes(zip), archive);

    // A plain file afterwards: the note goes and the repair is offered again.
    m_form.ChooseFile(m_files.Copy(kStaleChecksumRom));
    EXPECT_TRUE(m_form.IsFixCrcEnabled());
    EXPECT_EQ(m_view.note, "");

    // Cancelling the choice shows nothing new.
    m_view.pick = 5;
    m_view.Forget();
    m_form.ChooseFile(zip);
    EXPECT_TRUE(m_view.fields.empty());
    EXPECT_FALSE(m_form.IsArchived());
}
