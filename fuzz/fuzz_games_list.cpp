// SPDX-License-Identifier: GPL-3.0-or-later
// The games-list parser on any list area read back from flash: a list has as many records as its
// count, the count stays within the limit asked for and inside the area, and every title inside
// its 22-byte field. (fuzz_device_games covers the entries the Backups side makes of them.)
#include "content/games_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrin::content;
    for (const std::size_t maxGames : {kGamesListMaxGames, std::size_t{128}})
    {
        const auto games = ParseGamesList({data, size}, maxGames);
        if (!games)
            continue;
        if (games->size() != data[0] || games->size() > maxGames ||
            size < 1 + games->size() * kGamesListRecordSize)
            std::abort();
        for (const auto& game : *games)
            if (game.TitleText().size() > kGameTitleBytes)
                std::abort();
    }
    return 0;
}
