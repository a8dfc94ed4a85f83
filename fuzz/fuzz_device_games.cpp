// SPDX-License-Identifier: GPL-3.0-or-later
// The games list and the single game's header come from the device's flash: any bytes must give
// at most 128 games whose titles stay within their fields, or no list at all.
#include "backups/device_games.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

// A title of n ISO-8859-1 bytes is at most 2n bytes of UTF-8.
void CheckTitle(const tavrin::backups::GameEntry& game, std::size_t maxBytes)
{
    if (game.title.size() > 2 * maxBytes || game.title.find('\0') != std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrin::backups;
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto games = ParseMenuGames(bytes))
    {
        if (games->size() > kMaxListedGames || games->size() > bytes[0])
            std::abort();
        for (const auto& game : *games)
        {
            CheckTitle(game, tavrin::content::kGameTitleBytes);
            if (!HasSaveRam(game.RomMode()) || (game.itemValue >> 24) != 0)
                std::abort();
        }
    }
    if (size >= 4)
    {
        const std::uint32_t mode = data[0] | (data[1] << 8) | (data[2] << 16) |
                                   (static_cast<std::uint32_t>(data[3]) << 24);
        if (const auto game = ParseSingleRomGame(mode, bytes.subspan(4)))
        {
            CheckTitle(*game, tavrin::rom::kTitleBytes);
            if (game->title.empty() || game->itemValue > 0xFF)
                std::abort();
        }
    }
    ContentKindOf(bytes);
    return 0;
}
