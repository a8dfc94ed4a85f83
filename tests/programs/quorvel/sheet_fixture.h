// SPDX-License-Identifier: GPL-3.0-or-later
// The Quorvel sheet opened in-process under Xvfb, with a fresh, empty device folder.
#pragma once

#include "gui_test.h"
#include "quorvel_dlg.h"
#include "support/temp_dir.h"
#include "ui/x11_windows.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace quorvel::testing
{

class SheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_deviceDir.emplace(tavrin::settings::kDeviceDir, m_root.Path().string());
        m_sheet = new CQuorvelDlg(nullptr, 0);
        m_sheet->Show();
        ASSERT_TRUE(tavrin::ui::testing::WaitForMapped("Quorvel"));
        tavrin::ui::testing::PumpEvents();
    }

    void TearDown() override
    {
        if (m_sheet)
            m_sheet->Destroy();
        tavrin::ui::X11Display x11;
        // Later tests (and the single instance test) must not find this window.
        EXPECT_TRUE(tavrin::ui::testing::WaitFor(
            [&] { return x11.FindViewableTopLevels("Quorvel").empty(); }));
    }

    const std::filesystem::path& DeviceRoot() const { return m_root.Path(); }

    CQuorvelDlg* m_sheet = nullptr;

private:
    tavrin::testing::TempDir m_root;
    std::optional<tavrin::testing::ScopedSetting> m_deviceDir;
};

} // namespace quorvel::testing
