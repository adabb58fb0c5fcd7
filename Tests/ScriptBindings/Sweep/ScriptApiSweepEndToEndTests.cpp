// Every public method, property and constructor of the engine assembly,
// called by the real player from a game's script (Sweep/ApiSweep.cs): with
// ordinary and extreme arguments, on live and destroyed objects, directly and
// through reflection, in batch mode and headless with graphics (the built-in
// resources in place, so shaders and passes exist). The sweep finds the calls
// by reflection, so a class added to the assembly joins it without an edit.
//
// A run passes when the player ends by itself with exit code 0 (the leak
// checker included), no sanitizer report and its resident peak under 1 GB. Its
// longest frame is printed with the summary, not judged: how long a frame
// takes depends on the machine and its load. A failure names the call that was running, with its
// arguments: run that call alone with ZARVO_SWEEP_ONLY (a part of its
// signature), and leave calls out while mending others with ZARVO_SWEEP_SKIP
// ("Mesh.set_subMeshCount|GL.Viewport").
//
// The methods are split into shards (a method index modulo the count), each
// case a player of its own, so that the cases run side by side.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
constexpr int kShards = 2;
// A safety net only: a shard takes about a minute on a quiet machine.
constexpr int kSweepLimitSeconds = 1500;
constexpr long kResidentLimitKilobytes = 1000 * 1000;

// The demo's global managers, one level in mainData: a camera that renders
// what the calls leave behind, and the sweep's script on it.
nlohmann::json SweepGame()
{
    using nlohmann::json;
    std::ifstream demoFile(ZARVO_DEMO_DESCRIPTION);
    const json demo = json::parse(demoFile);
    json objects = json::array();
    for (const json& object : demo["files"][0]["objects"])
    {
        if (object["class"] == "GameObject")
            break;
        json manager = object;
        if (manager["class"] == "BuildSettings")
            manager["fields"]["levels"] = {"Assets/Scenes/Sweep.scene"};
        if (manager["class"] == "PlayerSettings")
            manager["fields"]["productName"] = "Sweep";
        if (manager["class"] == "ResourceManager")
            manager["fields"] = json::object();
        objects.push_back(manager);
    }
    objects.push_back({{"name", "sweeper"},
                       {"class", "GameObject"},
                       {"fields",
                        {{"m_Name", "Sweeper"},
                         {"m_IsActive", true},
                         {"m_Component", {{4, "@sweeperTransform"}, {20, "@sweeperCamera"}, {114, "@sweeperScript"}}}}}});
    objects.push_back({{"name", "sweeperTransform"},
                       {"class", "Transform"},
                       {"fields", {{"m_GameObject", "@sweeper"}, {"m_LocalPosition", {0, 1, -10}}}}});
    objects.push_back(
        {{"name", "sweeperCamera"}, {"class", "Camera"}, {"fields", {{"m_GameObject", "@sweeper"}, {"m_Enabled", 1}}}});
    objects.push_back({{"name", "sweeperScript"},
                       {"class", "MonoBehaviour"},
                       {"fields", {{"m_GameObject", "@sweeper"}, {"m_Enabled", 1}, {"m_Script", "@sweepScript"}}}});
    json classes = json::array();
    for (const char* name : {"ApiSweep", "ApiSweepTarget"})
        classes.push_back({{"name", std::string(name) == "ApiSweep" ? "sweepScript" : "sweepTargetScript"},
                           {"file", "mainData"},
                           {"class", name},
                           {"namespace", ""},
                           {"assembly", "Assembly-CSharp.dll"},
                           {"executionOrder", 0}});
    return {{"files", {{{"path", "mainData"}, {"objects", objects}}, {{"path", "sharedassets0.assets"}, {"objects", json::array()}}}},
            {"builtinResources", true},
            {"managed", {{"engineAssembly", true}}},
            {"mono", true},
            {"scripts",
             {{"managerFile", "mainData"},
              {"assemblies", {{{"name", "Assembly-CSharp.dll"}, {"sources", {SWEEP_SCRIPT_SOURCE}}, {"references", json::array()}}}},
              {"classes", classes}}}};
}

// The number after a label in the sweep's summary ("resident peak 450496 kB"); -1 when absent.
double SummaryNumber(const std::string& summary, const std::string& label)
{
    const size_t at = summary.find(label);
    return at == std::string::npos ? -1.0 : std::atof(summary.c_str() + at + label.size());
}

// The text's last count lines.
std::string LastLines(const std::string& text, int count)
{
    size_t start = text.size();
    if (start > 0 && text[start - 1] == '\n')
        --start;
    for (int i = 0; i < count && start > 0; ++i)
    {
        const size_t newline = text.rfind('\n', start - 1);
        start = newline == std::string::npos ? 0 : newline;
    }
    return text.substr(start);
}

class ScriptApiSweepEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        const std::string path = m_Folder / "sweep.json";
        WriteTextFile(path, SweepGame().dump(1));
        return path;
    }

    void Sweep(bool batchMode, int shard)
    {
        const std::string progress = m_Folder / "sweep-progress.txt";
        setenv("ZARVO_SWEEP_SHARD", (std::to_string(shard) + "/" + std::to_string(kShards)).c_str(), 1);
        setenv("ZARVO_SWEEP_PROGRESS", progress.c_str(), 1);
        // What the calls write (screenshots, preferences, caches) stays in the test's folder.
        std::filesystem::create_directories(m_Folder / "home");
        setenv("HOME", (m_Folder / "home").c_str(), 1);
        m_WorkingFolder = m_Folder.Path();
        // The sweep frees a great deal; the address sanitizer's default
        // quarantine (256 MB of freed blocks kept back) would be most of what
        // the limit measures. Use-after-free is still caught within 64 MB.
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=64").c_str(), 1);
        // The sweep starts network servers too: they listen on loopback only.
        std::vector<std::string> arguments = {"-network-bind-ip", "127.0.0.1"};
        if (batchMode)
            arguments.push_back("-batchmode");
        else
            arguments.insert(arguments.end(), {"-screen-width", "320", "-screen-height", "240"});
        Start(arguments);
        const int exitCode = WaitForExit(kSweepLimitSeconds);
        if (asan)
            setenv("ASAN_OPTIONS", asan, 1);

        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        const std::string err = ReadFile(m_Folder / "stderr.txt");
        const std::string calls = ReadFile(progress);
        const std::string running =
            "The call running when it ended (direct or through reflection, on what, with which arguments):\n" +
            LastLines(calls, 2) + "\nThe player's last words:\n" + LastLines(log, 12) + LastLines(err, 40);
        EXPECT_EQ(exitCode, 0) << running;
        EXPECT_FALSE(Contains(err, "ERROR: AddressSanitizer")) << running;
        EXPECT_FALSE(Contains(err, "ERROR: LeakSanitizer")) << running;
        EXPECT_FALSE(Contains(err, "runtime error:")) << running;
        const std::string summary = LineWith(log, "ApiSweep done:");
        ASSERT_FALSE(summary.empty()) << running;
        std::printf("%s\n", summary.c_str());
        EXPECT_GT(SummaryNumber(summary, "done: "), 1000) << summary;
        const double resident = SummaryNumber(summary, "resident peak ");
        EXPECT_GT(resident, 0) << summary;
        EXPECT_LT(resident, kResidentLimitKilobytes) << summary;
    }
};
} // namespace

TEST_F(ScriptApiSweepEndToEnd, FirstHalfInBatchMode)
{
    Sweep(true, 0);
}

TEST_F(ScriptApiSweepEndToEnd, SecondHalfInBatchMode)
{
    Sweep(true, 1);
}

TEST_F(ScriptApiSweepEndToEnd, FirstHalfHeadlessWithGraphics)
{
    Sweep(false, 0);
}

TEST_F(ScriptApiSweepEndToEnd, SecondHalfHeadlessWithGraphics)
{
    Sweep(false, 1);
}
