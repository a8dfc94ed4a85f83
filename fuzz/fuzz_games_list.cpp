// The games list and single-game header as read back from flash: the content core's list
// parser and the backups side's (menu games and single ROM) on any bytes. Counts stay bounded
// and titles inside their fields.
#include "backups/device_games.h"
#include "content/games_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    if (size >= tavrin::content::kGamesListBytes)
    {
        if (const auto games = tavrin::content::ParseGamesList(bytes))
        {
            if (games->size() > tavrin::content::kGamesListMaxGames)
                std::abort();
            for (const auto& game : *games)
                if (game.TitleText().size() > tavrin::content::kGameTitleBytes)
                    std::abort();
        }
    }
    if (const auto games = tavrin::backups::ParseMenuGames(bytes))
    {
        if (games->size() > tavrin::backups::kMaxListedGames)
            std::abort();
        for (const auto& game : *games)
            if (game.title.size() > 2 * tavrin::backups::kListedTitleBytes)
                std::abort();
    }
    if (size >= 4)
    {
        const std::uint32_t mode =
            data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        if (const auto game = tavrin::backups::ParseSingleRomGame(mode, bytes.subspan(4)))
            if (game->title.size() > 2 * tavrin::backups::kHeaderTitleBytes)
                std::abort();
    }
    tavrin::backups::ContentKindOf(bytes);
    return 0;
}
