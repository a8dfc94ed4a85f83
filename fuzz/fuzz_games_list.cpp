// SPDX-License-Identifier: GPL-3.0-or-later
// The content core's games-list parser on any list area read back from flash: the count stays
// within 25 and every title inside its 22-byte field. (The backups side's parsers have their
// own target, fuzz_device_games.)
#include "content/games_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto games = tavrin::content::ParseGamesList({data, size});
    if (!games)
        return 0;
    if (size < tavrin::content::kGamesListBytes || games->size() != data[0] ||
        games->size() > tavrin::content::kGamesListMaxGames)
        std::abort();
    for (const auto& game : *games)
        if (game.TitleText().size() > tavrin::content::kGameTitleBytes)
            std::abort();
    return 0;
}
