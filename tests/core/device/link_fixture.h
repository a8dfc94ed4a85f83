// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh socket-bus root with one scripted device, and the settings pointing at it.
#pragma once

#include "device/device_link.h"
#include "settings/settings.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <memory>

namespace tavrin::device
{

class LinkTest : public ::testing::Test
{
protected:
    // Short enough that tests of missing replies stay quick, long enough for a loaded machine.
    static constexpr const char* kTestReadTimeoutMs = "300";

    void SetUp() override
    {
        m_peer = std::make_unique<testing::ScriptedPeer>(m_root.Path());
        ASSERT_TRUE(m_link.Open(false));
    }
    void TearDown() override { m_link.Close(); }

    // Messages the device received, after the host's last command.
    std::vector<testing::Bytes> Received() const { return m_peer->Received(); }

    testing::TempDir m_root;
    testing::ScopedSetting m_dir{settings::kDeviceDir, m_root.Path().string()};
    testing::ScopedSetting m_timeout{settings::kReadTimeoutMs, kTestReadTimeoutMs};
    std::unique_ptr<testing::ScriptedPeer> m_peer;
    CDeviceLink m_link;
};

} // namespace tavrin::device
