// SPDX-License-Identifier: GPL-3.0-or-later
// Every --json output of tavrin, run as a program against an emulator holding menu content:
// it parses, carries "format": 1, and its keys are the ones docs/json.md documents.
#include "backups_test_support.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

namespace tavrin::cli
{
namespace
{

using nlohmann::json;
using Paths = std::set<std::string>;

const std::string kSamples = TAVRIN_BINARY_DIR "/samples/";

// "## `tavrin info --json`" starts the table of info's keys; each row's first cell is a path.
std::map<std::string, Paths> DocumentedPaths()
{
    std::ifstream doc(TAVRIN_SOURCE_DIR "/docs/json.md");
    std::map<std::string, Paths> documented;
    const std::regex heading(R"(^## `tavrin ([a-z-]+) --json`)");
    const std::regex row(R"(^\| `([^`]+)` \|)");
    std::string line;
    std::string command;
    std::smatch m;
    while (std::getline(doc, line))
    {
        if (std::regex_search(line, m, heading))
            command = m[1];
        else if (!command.empty() && std::regex_search(line, m, row))
            documented[command].insert(m[1]);
    }
    return documented;
}

// Every key's path: "a.b" for key b of the object under a, "a[].b" for each object in array a.
void CollectPaths(const json& value, const std::string& path, Paths& paths)
{
    if (value.is_object())
    {
        for (const auto& [key, member] : value.items())
        {
            const std::string p = path.empty() ? key : path + "." + key;
            paths.insert(p);
            CollectPaths(member, p, paths);
        }
    }
    else if (value.is_array())
    {
        for (const auto& element : value)
            CollectPaths(element, path + "[]", paths);
    }
}

bool IsTopLevel(const std::string& path)
{
    const std::string rest = path.starts_with("[].") ? path.substr(3) : path;
    return rest.find('.') == std::string::npos && rest.find("[]") == std::string::npos;
}

class JsonOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto content =
            backups::test::BuildMenuContent(backups::test::StandardGames(), m_dir.Path());
        m_emulator = backups::test::StartEmulator(m_dir.Path() / "bus", content, 0x0F, {});
        ASSERT_TRUE(m_emulator);
        std::ofstream(m_dir.Path() / "notes.txt") << "not a ROM\n";
    }

    // The parsed standard output of one run; a document that does not parse fails the test.
    json Run(const std::string& args)
    {
        const auto r = testing::RunProgram(
            "env -u TAVRIN_DEVICE XDG_CONFIG_HOME=" + m_dir.Path().string() +
            " TAVRIN_DEVICE_DIR=" + (m_dir.Path() / "bus").string() +
            " TAVRIN_USB_IDS=1234:abcd TAVRIN_READ_TIMEOUT_MS=500 " TAVRIN_BINARY_DIR
            "/programs/tavrin/tavrin " +
            args);
        try
        {
            return json::parse(r.out);
        }
        catch (const json::parse_error& e)
        {
            ADD_FAILURE() << "tavrin " << args << ": " << e.what() << "\n" << r.out << r.err;
            return json();
        }
    }

    std::string File(const std::string& name) const { return (m_dir.Path() / name).string(); }

    testing::TempDir m_dir;
    std::unique_ptr<emu::CEmulator> m_emulator;
};

TEST_F(JsonOutput, EveryCommandHasFormatOneAndOnlyDocumentedKeys)
{
    const std::string roms = kSamples + "lorom-sample.smc " + kSamples + "hirom-sample.smc " +
                             kSamples + "plain-sample.smc";
    // Together the runs of a command write each of its top-level keys at least once.
    const std::map<std::string, std::vector<std::string>> runs = {
        {"info", {"info --json"}},
        {"games", {"games --json"}},
        {"doctor", {"doctor --json"}},
        {"settings", {"settings --json"}},
        {"build-image",
         {"build-image --json -o " + File("menu.bin") + " " + roms,
          "build-image --json --single -o " + File("one.bin") + " " + kSamples +
              "hirom-sample.smc"}},
        {"rom-info",
         {"rom-info --json --explain " + roms + " " + File("missing.smc") + " " + File("notes.txt"),
          "rom-info --json --rules tessalo " + kSamples + "lorom-sample.smc",
          "rom-info -r --json " + kSamples}},
    };
    const auto documented = DocumentedPaths();
    for (const auto& [command, lines] : runs)
    {
        SCOPED_TRACE(command);
        ASSERT_TRUE(documented.contains(command)) << "docs/json.md has no table for " << command;
        const Paths& keys = documented.at(command);
        Paths written;
        for (const std::string& line : lines)
        {
            const json document = Run(line);
            // rom-info writes an array of objects, each with its own format.
            const json objects = document.is_array() ? document : json::array({document});
            ASSERT_FALSE(objects.empty()) << line;
            for (const json& object : objects)
                EXPECT_EQ(object.value("format", 0), 1) << line << "\n" << object.dump();
            CollectPaths(document, "", written);
        }
        for (const std::string& path : written)
            EXPECT_TRUE(keys.contains(path)) << "undocumented key " << path;
        for (const std::string& path : keys)
        {
            if (!IsTopLevel(path))
                continue;
            EXPECT_TRUE(written.contains(path)) << "documented key never written: " << path;
        }
    }
}

TEST_F(JsonOutput, ValuesAreThoseOfTheDeviceAndTheFiles)
{
    const json info = Run("info --json");
    EXPECT_EQ(info["device"], (m_dir.Path() / "bus" / "tavrin-emu").string());
    EXPECT_EQ(info["romCapacityMbit"], 64);
    EXPECT_EQ(info["sramCapacityKbit"], 256);

    const json games = Run("games --json");
    EXPECT_EQ(games["content"], "game menu");
    EXPECT_TRUE(games["listed"].get<bool>());
    ASSERT_FALSE(games["games"].empty());
    // Numbered by menu entry: the entries without Save RAM keep theirs, in the other list.
    std::vector<int> numbers;
    for (const auto* list : {&games["games"], &games["withoutSaveRam"]})
        for (const auto& game : *list)
            numbers.push_back(game["number"].get<int>());
    std::sort(numbers.begin(), numbers.end());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], static_cast<int>(i + 1));

    const json doctor = Run("doctor --json");
    EXPECT_EQ(doctor["usbBus"]["ids"], json::array({"1234:abcd"}));
    EXPECT_EQ(doctor["bus"], "socket");
    EXPECT_EQ(doctor["device"], info["device"]);

    const json settings = Run("settings --json");
    bool sawUsbIds = false;
    for (const json& s : settings["settings"])
    {
        if (s["key"] == "usb_ids")
        {
            sawUsbIds = true;
            EXPECT_EQ(s["value"], "1234:abcd");
            EXPECT_EQ(s["source"], "environment");
        }
    }
    EXPECT_TRUE(sawUsbIds) << settings.dump(2);

    const json files =
        Run("rom-info --json " + kSamples + "hirom-sample.smc " + File("missing.smc"));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0]["ok"].get<bool>());
    EXPECT_EQ(files[0]["headerPlace"], "HiROM");
    EXPECT_FALSE(files[1]["ok"].get<bool>());
    EXPECT_FALSE(files[1].contains("headerPlace")) << "a file that cannot be opened has no place";
}

// An environment variable whose value its setting cannot take is not shown as in force: the
// value comes from the next source down, the variable is a problem in the listing, and standard
// error tells it once however often the run looks the setting up.
TEST_F(JsonOutput, SettingsShowAnUnusableVariableAsAProblem)
{
    std::filesystem::create_directories(m_dir.Path() / "tavrin");
    std::ofstream(m_dir.Path() / "tavrin" / "settings.conf") << "read_timeout_ms = 700\n";
    const auto r =
        testing::RunProgram("env XDG_CONFIG_HOME=" + m_dir.Path().string() +
                            " TAVRIN_ERASE_POLL_MS=abc TAVRIN_READ_TIMEOUT_MS=0 " TAVRIN_BINARY_DIR
                            "/programs/tavrin/tavrin settings --json");
    const json document = json::parse(r.out);
    std::map<std::string, std::pair<std::string, std::string>> inForce;
    for (const json& s : document["settings"])
        inForce[s["key"]] = {s["value"], s["source"]};
    EXPECT_EQ(inForce["erase_poll_ms"], (std::pair<std::string, std::string>{"80", "default"}));
    EXPECT_EQ(inForce["read_timeout_ms"], (std::pair<std::string, std::string>{"700", "file"}));
    std::map<std::string, std::string> problems;
    for (const json& p : document["problems"])
        problems[p.value("env", "")] = p["what"];
    EXPECT_EQ(problems.size(), 2u) << document["problems"].dump();
    EXPECT_EQ(problems["TAVRIN_ERASE_POLL_MS"],
              "\"abc\" is not a number from 1 to 1000; it is not used");
    EXPECT_EQ(problems["TAVRIN_READ_TIMEOUT_MS"],
              "\"0\" is not a number from 1 to 600000; it is not used");
    const std::string told = "tavrin: TAVRIN_ERASE_POLL_MS: \"abc\" is not a number";
    const auto first = r.err.find(told);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(told, first + 1), std::string::npos) << r.err;
}

} // namespace
} // namespace tavrin::cli
