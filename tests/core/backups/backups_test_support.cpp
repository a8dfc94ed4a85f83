// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups_test_support.h"

#include "content/content_image.h"
#include "content/content_plan.h"
#include "content/games_list.h"
#include "runner/recording_sink.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace tavrin::backups::test
{

// Prepares the Backups tests' fixtures: a game list becomes ROM files, the content builder turns
// those into flash bytes, and an emulator starts with these bytes and a known Save RAM pattern.
// Failures are recorded as test failures and returned as an empty vector or a null pointer, so
// callers must check before going on. Order and sizes of the games decide their Save RAM slots;
// changing either moves GAME C away from the slot 3 the transfer tests use.
std::vector<TestGame> StandardGames()
{
    return {{"GAME A", 16}, {"GAME B", 32}, {"GAME C", 64}, {"NO SAVE GAME", 0}, {"GAME E", 128}};
}

std::vector<std::uint8_t> BuildMenuContent(const std::vector<TestGame>& games,
                                           const std::filesystem::path& folder)
{
    // Any message the plan raises while a ROM is added fails the test with its text.
    struct Silent : content::MessagePresenter
    {
        void ShowMessage(std::string_view text) override { ADD_FAILURE() << text; }
    } messages;
    content::ContentPlan plan;
    plan.SetSingleRom(false);
    int index = 0;
    for (const TestGame& game : games)
    {
        const std::string name = "game" + std::to_string(++index) + ".smc";
        std::vector<std::uint8_t> bytes(64 * 1024);
        // The index shifts the sequence so that the ROMs differ: the first file starts 1, 14, 27
        // and the second 2, 15, 28.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + index);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));

        content::RomChoice c;
        rom::RomHeaderInfo& info = c.info;
        info.m_bValid = true;
        std::strncpy(info.m_szTitle, game.title.c_str(), sizeof info.m_szTitle - 1);
        std::strcpy(info.m_MapText.szText, "LoROM (32kb banks)");
        std::strcpy(info.m_SpeedText.szText, "SlowROM (200ns)");
        std::strcpy(info.m_RomTypeText.szText, "ROM and Save RAM");
        std::strcpy(info.m_RomSizeText.szText, "8 MegaBits");
        const std::string sram =
            game.sramKbit ? std::to_string(game.sramKbit) + " KiloBits" : std::string("(none)");
        std::strncpy(info.m_SramText.szText, sram.c_str(), sizeof info.m_SramText.szText - 1);
        info.m_dwRomSize = static_cast<std::uint32_t>(bytes.size());
        info.m_wSramKbit = game.sramKbit;
        c.fileName = name;
        c.fileTitle = name.substr(0, name.rfind('.'));
        c.path = (folder / name).string();
        EXPECT_EQ(plan.AddRom(c, {128, 256}, messages), content::AddOutcome::Added);
    }
    runner::RecordingSink sink;
    content::PlanSnapshot snapshot;
    content::ContentImage image;
    // The order counts: MakeRom needs both the filled snapshot and the allocated image.
    if (!content::CollectRomItems(plan, snapshot, sink) || !image.Allocate() ||
        !content::MakeRom(snapshot, image, sink))
    {
        ADD_FAILURE() << sink.LastAction();
        return {};
    }
    const auto bytes = image.Content();
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> SramPattern()
{
    std::vector<std::uint8_t> sram(emu::kSramBytes);
    // The second term is what separates the pages: 7 * 2048 is a multiple of 256, so i * 7 alone
    // would repeat in every 2 KiB page. With it, page 0 starts at 0x00, page 1 at 0x31 and page 2
    // at 0x62.
    for (std::size_t i = 0; i < sram.size(); ++i)
        sram[i] = static_cast<std::uint8_t>(i * 7 + 0x31 * (i / 2048));
    return sram;
}

std::unique_ptr<emu::CEmulator> StartEmulator(const std::filesystem::path& root,
                                              const std::vector<std::uint8_t>& content,
                                              std::uint8_t mode, emu::InterpreterOptions options,
                                              std::function<void(const std::string&)> log)
{
    emu::EmulatorOptions o;
    o.root = root;
    o.interpreter = std::move(options);
    o.log = std::move(log);
    // Content is captured by value, so the callback does not depend on the caller's vector. It
    // must fit into the flash, as the copy has no bounds check; an empty one leaves the flash as
    // it was.
    o.prepareState = [content, mode](emu::DeviceState& s, std::string&)
    {
        std::copy(content.begin(), content.end(), s.flash.begin());
        s.romMode = mode;
        s.sram = SramPattern();
        return true;
    };
    auto emulator = std::make_unique<emu::CEmulator>(std::move(o));
    std::string error;
    if (!emulator->Start(error))
    {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return emulator;
}

} // namespace tavrin::backups::test
