// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_link.h"
#include "settings/settings.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <thread>

namespace tavrin::device
{
namespace
{

// Threads race to Open in rounds; in each round exactly one wins, and no two links are ever
// open together.
TEST(LinkRace, ExactlyOneOpenPerRound)
{
    testing::TempDir root;
    testing::ScopedSetting dir(settings::kDeviceDir, root.Path().string());
    testing::ScriptedPeer peer(root.Path());
    peer.SetHandler(
        [](const testing::Bytes&) {
            // The same two bytes answer whatever is sent. The low byte comes first, so they read
            // as 0x205E.
            return std::vector<testing::Bytes>{{0x5E, 0x20}};
        });

    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::atomic<int> openNow{0};
    std::atomic<int> mostOpen{0};
    std::atomic<int> wins{0};
    std::atomic<int> busySeen{0};
    // Holds the winner's link open until all eight threads have tried. Without it the winner could
    // close early and a slower thread would win the same round too.
    std::barrier attempted(kThreads);
    // Keeps the next round from starting before the winner has closed. Otherwise a round could
    // begin with the link still taken and end without a winner.
    std::barrier closed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int round = 0; round < kRounds; ++round)
                {
                    CDeviceLink link;
                    const bool won = link.Open(false);
                    if (won)
                    {
                        const int now = ++openNow;
                        int seen = mostOpen.load();
                        // Raises the maximum to now. A failed exchange reloads seen, so the loop
                        // ends once the stored value is at least as high.
                        while (now > seen && !mostOpen.compare_exchange_weak(seen, now))
                        {
                        }
                        ++wins;
                        EXPECT_EQ(link.GetChipId(0), 0x205E); // the winner owns the pipes
                    }
                    else if (CDeviceLink::IsBusy())
                    {
                        // Reached before the first barrier, while the winner is still open, so
                        // every loser must find the marker set.
                        ++busySeen;
                    }
                    attempted.arrive_and_wait();
                    if (won)
                    {
                        --openNow;
                        link.Close();
                    }
                    closed.arrive_and_wait();
                }
            });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mostOpen.load(), 1);
    EXPECT_EQ(wins.load(), kRounds);
    // Seven losers in each of 40 rounds make 280.
    EXPECT_EQ(busySeen.load(), kRounds * (kThreads - 1));
    EXPECT_FALSE(CDeviceLink::IsBusy());
}

} // namespace
} // namespace tavrin::device
