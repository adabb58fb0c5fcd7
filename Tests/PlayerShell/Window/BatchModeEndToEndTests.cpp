// The player in batch mode on the demo game, from the outside: the data
// builder writes the data folder from demo/game.json, the player runs frames
// in its hidden window, the demo's scripts change from level 0 to level 1 and
// quit, and the player ends cleanly when the process is asked to end (the
// window is closed, the quit negotiated, the quit message posted).

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tests/TestSupport/ProcessorPin.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using BatchModeEndToEnd = PlayerEndToEnd;
} // namespace

TEST_F(BatchModeEndToEnd, RunsFramesAndEndsCleanlyWhenAskedTo)
{
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    // The demo's scripts keep the game running (no quit after a number of frames).
    Start({"-batchmode"}, "0");
    ASSERT_TRUE(WaitForText(log, "Initialize engine version"))
        << ReadFile(m_Folder / "stdout.txt") << ReadFile(log);
    // The first level loads and the frames begin (on a loaded machine that can take seconds).
    ASSERT_TRUE(WaitForText(log, "GameLoop Update")) << ReadFile(log);

    ASSERT_EQ(kill(m_Child, SIGTERM), 0);
    const int exitCode = WaitForExit();
    const std::string text = ReadFile(log);
    EXPECT_EQ(exitCode, 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt") << text;

    const std::string ended = "The message loop ended after ";
    const size_t at = text.find(ended);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GT(atoi(text.c_str() + at + ended.size()), 0) << text;
    EXPECT_FALSE(Contains(text, "Failed to")) << text;
    EXPECT_FALSE(Contains(text, "batch mode window")) << text;  // no window error of any kind
    // The game's main data and its first level were read: the data folder the log belongs to.
    EXPECT_TRUE(Contains(ReadFile(m_Folder / "stdout.txt"), "Data folder: " + (m_Folder / "ZarvoPlayer_Data")));
}

// A player pinned to two processors ("taskset -c 0,1") starts one job
// worker, whatever the machine has, and says so.
TEST_F(BatchModeEndToEnd, APlayerPinnedToTwoProcessorsStartsOneWorker)
{
    ProcessorPin two(2);
    if (two.Count() < 2)
        GTEST_SKIP() << "this process may use one processor only";
    // The player inherits the mask of the thread that starts it.
    Start({"-batchmode"});
    two.Release();
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    EXPECT_EQ(exitCode, 0) << log;
    // One, or none where a container's quota grants only one processor.
    EXPECT_TRUE(Contains(log, "JobScheduler: 1 worker threads for 2 usable processors\n") ||
                Contains(log, "JobScheduler: 0 worker threads for 1 usable processors\n"))
        << log;
}

namespace
{
// The lines the demo's scripts logged, in order.
std::vector<std::string> ScriptLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);)
    {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        if (line.rfind("GameLoop ", 0) == 0 || line.rfind("Mover ", 0) == 0 || line.rfind("Sleeper ", 0) == 0 ||
            line.rfind("Orbiter ", 0) == 0 || line.rfind("Bundles ", 0) == 0 || line.rfind("CargoHold ", 0) == 0 ||
            line.rfind("CargoProbe ", 0) == 0 || line.rfind("PlazaPatrol", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// The frame after which the demo quit: its twelfth, or later where its
// background work (the level change, the bundles) outlasted twelve frames on
// a busy machine; 0 when it never said.
int DemoQuitFrame(const std::string& log)
{
    const std::string quits = "GameLoop quits after ";
    const size_t at = log.find(quits);
    return at == std::string::npos ? 0 : atoi(log.c_str() + at + quits.size());
}

// The player's closing line of a run that ended at the demo's quit.
std::string LoopEndedAtTheDemosQuit(const std::string& log)
{
    return "The message loop ended after " + std::to_string(DemoQuitFrame(log)) + " frames.";
}

// The OpenGL device's closing line of a windowed run to the demo's quit.
// Direct, a frame is presented when the next one starts, so the quit leaves
// the last one unshown; behind the worker thread (more than one processor)
// every frame is presented as soon as it is rendered.
std::string FramesOnOpenGL(const std::string& log)
{
    const int frames = DemoQuitFrame(log);
    const int presented = std::thread::hardware_concurrency() >= 2 ? frames : frames - 1;
    return "GfxDeviceGL: " + std::to_string(frames) + " frames begun, " + std::to_string(presented) + " presented\n";
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The entries that engine code logged (errors, warnings, assertions and the
// engine's own messages): each ends with a line naming its source file, where
// a script's Debug.Log names none or the Debug bindings' own. The plain console
// prints are not entries.
std::vector<std::string> EngineLogEntries(const std::string& log)
{
    std::vector<std::string> entries;
    std::istringstream stream(log);
    std::string message;
    for (std::string line; std::getline(stream, line);)
    {
        if (line.rfind("(Filename: ", 0) == 0 || line.rfind("(Error: ", 0) == 0)
        {
            // Scripts' entries name no file, or the Debug bindings' origin.
            if (line.find("Filename:  Line:") == std::string::npos &&
                line.find("Filename: artifacts/StandalonePlayerGenerated/ZarvoEngineDebug Line: 56") == std::string::npos)
                entries.push_back(message + " " + line);
            message.clear();
        }
        else if (!line.empty() && line != " ")
            message = line;
    }
    return entries;
}

// The engine entries beyond a level change's report of what it unloaded and
// how long that took (news, not trouble), one a line.
std::string UnexpectedEngineEntries(const std::string& log)
{
    std::string unexpected;
    for (const std::string& entry : EngineLogEntries(log))
        // A second start of the demo reads the Plaza's flagstones from the disk cache, and says so.
        if (entry.rfind("Unloading ", 0) != 0 && entry.rfind("Total: ", 0) != 0 &&
            entry.find(": its outputs were read from the disk cache") == std::string::npos)
            unexpected += entry + "\n";
    return unexpected;
}

class DemoRun : public BatchModeEndToEnd
{
protected:
    void RunDemoToItsQuit(const std::vector<std::string>& arguments = {"-batchmode"})
    {
        Start(arguments);
        m_ExitCode = WaitForExit();
        m_Log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        m_Output = ReadFile(m_Folder / "stdout.txt");
        ASSERT_EQ(m_ExitCode, 0) << m_Output << ReadFile(m_Folder / "stderr.txt") << m_Log;
    }

    // Runs the demo windowed, headless and then under a virtual X server, checking each run.
    template <class Check>
    void RunWindowedHeadlessAndOnADisplay(Check check, const std::vector<std::string>& arguments = {})
    {
        for (const bool display : {false, true})
        {
            SCOPED_TRACE(display ? "under Xvfb" : "headless");
            std::unique_ptr<XvfbDisplay> server;
            if (display)
            {
                server = std::make_unique<XvfbDisplay>("1024x768x24");
                ASSERT_TRUE(server->Running());
            }
            m_KeepDisplay = display;
            RunDemoToItsQuit(arguments);
            check(display);
        }
    }

    int m_ExitCode = -1;
    std::string m_Log;
    std::string m_Output;
};

// Compiles a script class from sourcePath with the demo's scripts and puts a
// behaviour of it on the ship.
void AddShipScript(nlohmann::json& game, const std::string& sourcePath, const std::string& className)
{
    const std::string script = className + "Script";
    const std::string behaviour = "ship" + className;
    game["scripts"]["assemblies"][0]["sources"].push_back(sourcePath);
    game["scripts"]["classes"].push_back({{"name", script}, {"file", "mainData"}, {"class", className},
                                          {"namespace", ""}, {"assembly", "Assembly-CSharp.dll"},
                                          {"executionOrder", 0}});
    for (auto& level : game["files"])
    {
        for (auto& object : level["objects"])
            if (object.value("name", "") == "ship")
                object["fields"]["m_Component"].push_back({114, "@" + behaviour});
        if (level.value("path", "") == "mainData")
            level["objects"].push_back({{"name", behaviour},
                                        {"class", "MonoBehaviour"},
                                        {"fields", {{"m_GameObject", "@ship"}, {"m_Enabled", 1},
                                                    {"m_Script", "@" + script}}}});
    }
}
} // namespace

TEST_F(DemoRun, TheDemoScriptsRunInLifecycleOrderThroughItsLevelsAndQuitThePlayer)
{
    RunDemoToItsQuit();
    const std::string& text = m_Log;
    const int quitFrame = DemoQuitFrame(text);
    EXPECT_GE(quitFrame, 12) << text;
    EXPECT_TRUE(Contains(text, LoopEndedAtTheDemosQuit(text))) << text;

    const std::vector<std::string> lines = ScriptLines(text);
    auto at = [&](const std::string& line) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line)
                return static_cast<long>(i);
        ADD_FAILURE() << "missing \"" << line << "\" in\n" << Join(lines);
        return -1L;
    };
    auto inOrder = [&](std::initializer_list<std::string> sequence) {
        long previous = -1;
        for (const std::string& line : sequence)
        {
            const long index = at(line);
            EXPECT_GT(index, previous) << "\"" << line << "\" out of order in\n" << Join(lines);
            previous = index;
        }
    };
    auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };

    // Each script's start-up, before its first update; the game loop's Awake
    // uses the framework's System.Core.dll (HashSet).
    inOrder({"GameLoop Awake", "GameLoop levels by name: Hangar, Orbit", "GameLoop OnEnable", "GameLoop Start in level 0 (Hangar) of 6", "GameLoop Update 1"});
    inOrder({"Mover Awake on Ship", "Mover OnEnable", "Mover Start at x=0", "Mover Update step 1 x=1"});
    // Level 0, frame after frame: the update list by execution order, then the late updates.
    for (int frame = 1; frame <= 6; ++frame)
    {
        const std::string n = std::to_string(frame);
        inOrder({"GameLoop Update " + n, "Mover Update step " + n + " x=" + n, "Mover LateUpdate step " + n});
        if (frame < 6)
            inOrder({"Mover LateUpdate step " + n, "GameLoop Update " + std::to_string(frame + 1)});
    }
    // Invoke with no delay from Update runs after the update list, before the late updates.
    inOrder({"Mover Update step 3 x=3", "Mover Announce after step 3", "Mover LateUpdate step 3"});
    inOrder({"Mover Update step 6 x=6", "Mover Announce after step 6", "Mover LateUpdate step 6"});
    // The disabled behaviour is only awake until the game loop enables it.
    inOrder({"Sleeper Awake (enabled=False)", "GameLoop Update 3", "GameLoop wakes the sleeper", "Sleeper OnEnable",
             "Sleeper Start", "Mover LateUpdate step 3", "GameLoop Update 4", "Sleeper Update"});
    EXPECT_EQ(count("Sleeper Start"), 1);
    // The coroutine of GameLoop's Start: to its first yield within Start, then two frames later after the update list.
    inOrder({"GameLoop Start in level 0 (Hangar) of 6", "GameLoop coroutine waits 2 frames", "GameLoop Update 1",
             "GameLoop Update 3", "GameLoop coroutine resumed in frame 3", "Mover LateUpdate step 3"});
    EXPECT_EQ(count("GameLoop coroutine resumed in frame 3"), 1) << Join(lines);

    // The level change: asked for in frame 6 in the background and held back
    // until the game loop has seen it at 90 %, then activated before the next
    // frame. Level 0's ship goes; the kept game controller stays, hears which
    // level came and places a prefab from the resources.
    inOrder({"GameLoop Update 6", "GameLoop loads level 1 in the background", "GameLoop level 1 loading: 90%",
             "GameLoop allows level 1 to activate", "Mover OnDisable", "Orbiter Awake on Moon in level 1 (Orbit)",
             "GameLoop OnLevelWasLoaded 1: loadedLevel=1 loadedLevelName=Orbit",
             "GameLoop placed Beacon(Clone) from the resources at (0.0, 5.0, 0.0)", "Orbiter Start"});
    EXPECT_EQ(count("GameLoop allows level 1 to activate"), 1) << Join(lines);
    // The first frame of level 1 is the one after the activation.
    int firstLevel1Frame = 0;
    for (int frame = 7; frame <= quitFrame && firstLevel1Frame == 0; ++frame)
        if (at("GameLoop Update " + std::to_string(frame)) > at("GameLoop OnLevelWasLoaded 1: loadedLevel=1 loadedLevelName=Orbit"))
            firstLevel1Frame = frame;
    ASSERT_GT(firstLevel1Frame, 6) << Join(lines);
    const std::string first = std::to_string(firstLevel1Frame);
    EXPECT_EQ(count("Mover Update step " + first + " x=" + first), 0) << Join(lines);
    EXPECT_EQ(count("GameLoop Awake"), 1) << Join(lines);
    EXPECT_EQ(count("Sleeper Awake (enabled=False)"), 1) << Join(lines);
    // Level 1, with the kept scripts updating on, until level 2 replaces it.
    const long level2 = at("GameLoop OnLevelWasLoaded 2: loadedLevel=2 loadedLevelName=Cargo");
    int firstLevel2Frame = 0;
    for (int frame = firstLevel1Frame; frame <= quitFrame; ++frame)
    {
        const std::string n = std::to_string(frame);
        if (at("GameLoop Update " + n) > level2)
        {
            firstLevel2Frame = frame;
            break;
        }
        const std::string step = std::to_string(frame - firstLevel1Frame + 1);
        inOrder({"GameLoop Update " + n, "Orbiter Update step " + step + " y=" + step});
    }
    // Level 2 follows once level 1 has run a frame: 2D bodies slide down a
    // ramp onto the deck, each telling what it first ran into, and the demo
    // quits only once they rest.
    ASSERT_GT(firstLevel2Frame, firstLevel1Frame + 1) << Join(lines);
    inOrder({"Orbiter Update step 1 y=1", "GameLoop loads level 2", "Orbiter Update step 2 y=2",
             "GameLoop OnLevelWasLoaded 2: loadedLevel=2 loadedLevelName=Cargo",
             "CargoHold gives the star an outline of 1 path", "CargoHold drops 5 bodies",
             "GameLoop Update " + std::to_string(firstLevel2Frame)});
    EXPECT_EQ(count("Orbiter Update step " + std::to_string(firstLevel2Frame - firstLevel1Frame + 1) + " y=" +
                    std::to_string(firstLevel2Frame - firstLevel1Frame + 1)),
              0)
        << Join(lines);
    for (const char* body : {"Box A", "Box B", "Box C", "Drum", "Star"})
    {
        SCOPED_TRACE(body);
        const bool probed = std::string(body) != "Star";  // the star has no CargoProbe
        long hit = -1;
        long rest = -1;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            if (hit < 0 && lines[i].rfind(std::string("CargoProbe ") + body + " first hits ", 0) == 0)
                hit = static_cast<long>(i);
            if (rest < 0 && lines[i].rfind(std::string("CargoHold ") + body + " rests ", 0) == 0)
                rest = static_cast<long>(i);
        }
        if (probed)
        {
            EXPECT_GT(hit, level2) << Join(lines);
        }
        EXPECT_GT(rest, probed ? hit : level2) << Join(lines);
        EXPECT_LT(rest, at("GameLoop quits after " + std::to_string(quitFrame) + " frames")) << Join(lines);
    }
    // The plaza follows the cargo's shot: its agents walk round the carving
    // crate before the quit.
    const long plaza = at("GameLoop OnLevelWasLoaded 4: loadedLevel=4 loadedLevelName=Plaza");
    EXPECT_GT(plaza, level2) << Join(lines);
    inOrder({"GameLoop loads level 4", "GameLoop OnLevelWasLoaded 4: loadedLevel=4 loadedLevelName=Plaza",
             "PlazaPatrol sends 6 agents across the square; the crate carves True (move threshold 0.5), the drum False"});
    long rounded = -1;
    for (size_t i = 0; i < lines.size(); ++i)
        if (rounded < 0 && lines[i].rfind("PlazaPatrol: all 6 agents walked round the crate by frame ", 0) == 0)
            rounded = static_cast<long>(i);
    EXPECT_GT(rounded, plaza) << Join(lines);
    EXPECT_LT(rounded, at("GameLoop quits after " + std::to_string(quitFrame) + " frames")) << Join(lines);
    // The meadow follows the plaza's shot, before the quit.
    const long meadow = at("GameLoop OnLevelWasLoaded 5: loadedLevel=5 loadedLevelName=Meadow");
    EXPECT_GT(meadow, rounded) << Join(lines);
    EXPECT_LT(meadow, at("GameLoop quits after " + std::to_string(quitFrame) + " frames")) << Join(lines);
    // The asset bundle in the streaming-assets folder: opened, its freighter
    // loaded by name (the game object and its script component), the bundle
    // closed while the freighter stays.
    inOrder({"Bundles opened freighter.zarvo3d; main asset Freighter",
             "Bundles loaded Freighter carrying 12 crates of ore", "Bundles unloaded the bundle; Freighter stays",
             "GameLoop Update 1"});
    // Then the compressed bundle, downloaded with a web request from a file://
    // URL: the coroutine resumes once the request is done and unpacked.
    inOrder({"Bundles downloading tanker.zarvo3d", "GameLoop Update 1",
             "Bundles loaded Tanker carrying 30 crates of fuel from the download"});
    bool downloaded = false;
    for (const std::string& line : lines)
        downloaded = downloaded || (line.rfind("Bundles downloaded ", 0) == 0 && line.find(" bytes, progress 1.0") != std::string::npos);
    EXPECT_TRUE(downloaded) << Join(lines);

    // The quit, after the twelfth frame or once the level change and the
    // bundles are done, ends the frames.
    const std::string last = std::to_string(quitFrame);
    inOrder({"GameLoop Update " + last, "GameLoop quits after " + last + " frames", "GameLoop OnDisable"});
    EXPECT_EQ(count("GameLoop Update " + std::to_string(quitFrame + 1)), 0) << Join(lines);
    EXPECT_FALSE(Contains(text, "Exception: ")) << text;
}

TEST_F(DemoRun, TheLogHasNoErrorOrWarningFromTheDemoOrThePlayer)
{
    RunDemoToItsQuit();
    // Every global manager comes from the demo's main data.
    EXPECT_FALSE(Contains(m_Log + m_Output, "Loading manager failed")) << m_Output << m_Log;
    // Nor does the scripting manager miss an engine class or method it looks up.
    EXPECT_EQ(UnexpectedEngineEntries(m_Log), "") << m_Log;
    EXPECT_TRUE(Contains(m_Log, " unused Assets to reduce memory usage. Loaded Objects now: ")) << m_Log;
    // The loading thread reads script fields while level 1 loads: what it calls may be called there.
    EXPECT_FALSE(Contains(m_Log + m_Output, "made off the main thread")) << m_Log;
}

TEST_F(DemoRun, BatchModeRunsOnTheNullDeviceThatTheScriptsSee)
{
    RunDemoToItsQuit({"-batchmode", "-force-gfx-mt"});
    EXPECT_TRUE(Contains(m_Log, "Forcing GfxDevice: 4\nNullGfxDevice:\n    Version:  NULL 1.0 [1.0]\n"
                                "    Renderer: Null Device\n    Vendor:   Zarvo Technologies\n"))
        << m_Log;
    EXPECT_TRUE(Contains(m_Log, "Graphics device: \"Null Device\", version \"NULL 1.0 [1.0]\", shader level 20, "
                                "textures up to 1024"))
        << m_Log;
}

// Without a display and under a virtual X server alike, a windowed run makes
// the OpenGL device, which begins and presents every frame until the quit.
TEST_F(DemoRun, AWindowedRunDrawsOnTheOpenGLDeviceHeadlessAndOnAnXDisplay)
{
    RunWindowedHeadlessAndOnADisplay([this](bool display) {
        // Straight to OpenGL: Direct3D is tried only when forced, so no line names it.
        EXPECT_TRUE(Contains(m_Log, "OpenGL:\n    Version:  OpenGL ")) << m_Log;
        EXPECT_FALSE(Contains(m_Log, "D3D")) << m_Log;
        EXPECT_TRUE(Contains(m_Log, "GfxDevice: asked for OpenGL, made OpenGL (kind 0)\n")) << m_Log;
        // The device runs on the worker thread behind the client.
        if (std::thread::hardware_concurrency() >= 2)
        {
            EXPECT_TRUE(Contains(m_Log, "GfxDevice: creating device client; threaded=1\n")) << m_Log;
        }
        EXPECT_TRUE(Contains(m_Log, display ? "drawing into its X window\n" : "drawing into an off-screen surface\n"))
            << m_Log;
        EXPECT_FALSE(Contains(m_Log, "Forcing GfxDevice")) << m_Log;
        EXPECT_TRUE(Contains(m_Log, "Graphics device: \"llvmpipe")) << m_Log;
        EXPECT_TRUE(Contains(m_Log, LoopEndedAtTheDemosQuit(m_Log))) << m_Log;
        EXPECT_TRUE(Contains(m_Log, FramesOnOpenGL(m_Log))) << m_Log;
    });
}

// The last levels' screenshots, headless and under a virtual X server: the
// plaza's agents have walked round the carving crate, the drum beside them;
// then the meadow's terrain.
TEST_F(DemoRun, ThePlazaIsSavedOnceItsAgentsHaveWalkedRoundTheCrateThenTheMeadow)
{
    m_DemoScreenshots = true;
    RunWindowedHeadlessAndOnADisplay(
        [this](bool) {
            const std::string path = m_Folder / "Plaza.png";
            EXPECT_TRUE(Contains(m_Log, "PlazaPatrol: all 6 agents walked round the crate by frame ")) << m_Log;
            EXPECT_TRUE(Contains(m_Log, "GameLoop saves " + path + "\n")) << m_Log;
            EXPECT_FALSE(Contains(m_Log, "NavMesh carving failed")) << m_Log;
            RenderedImage shot;
            ASSERT_TRUE(ReadPng(path, shot)) << m_Log;
            EXPECT_EQ(shot.width, 320);
            ExpectPlazaShot(shot);
            std::filesystem::remove(path);
            // Then the meadow's terrain: its ground fills the lower half below the sky.
            // Its trees: the script's count, what planting and removing one changes,
            // and the wind the lone oak's Tree component wrote (the zone's, never zero).
            for (const char* seen : {"MeadowGrove: the terrain holds 90 trees\n",
                                     "MeadowGrove: AddTreeInstance makes 91 trees\n",
                                     "MeadowGrove: RemoveTrees takes 1 and leaves 90 trees\n",
                                     "MeadowGrove: the lone oak's Tree data is null\n",
                                     "MeadowGrove: the lone oak's _Wind is ("})
                EXPECT_TRUE(Contains(m_Log, seen)) << seen << m_Log;
            EXPECT_FALSE(Contains(m_Log, "MeadowGrove: the lone oak's _Wind is (0.00, 0.00, 0.00, 0.00)")) << m_Log;
            const std::string meadowPath = m_Folder / "Meadow.png";
            EXPECT_TRUE(Contains(m_Log, "GameLoop saves " + meadowPath + "\n")) << m_Log;
            RenderedImage meadow;
            ASSERT_TRUE(ReadPng(meadowPath, meadow)) << m_Log;
            ExpectMeadowShot(meadow);
            std::filesystem::remove(meadowPath);
        },
        {"-screen-width", "320", "-screen-height", "240"});
}

#ifdef ZARVO_LOGGING_DEVICE_PLAYER
// A player build whose OpenGL kind is the logging device: an interactive
// windowed run on a machine with more than one processor puts the threaded
// client in front of it, every frame reaches it on the worker thread, and the
// player still quits cleanly.
TEST_F(DemoRun, AWindowedRunDrivesTheDeviceThroughTheWorkerThread)
{
    std::filesystem::remove(m_Player);
    m_Player = PlacePlayer(m_Folder, "ZarvoPlayer", ZARVO_LOGGING_DEVICE_PLAYER);
    RunDemoToItsQuit({});
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: the device runs without a worker thread";
    EXPECT_TRUE(Contains(m_Log, "Logging device: created for kind 0\nGfxDevice: creating device client; threaded=1\n"))
        << m_Log;
    int presents = 0;
    int onWorker = 0;
    std::istringstream lines(m_Log);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("Logging device: frame ", 0) != 0)
            continue;
        ++presents;
        if (Contains(line, "presented on \"ZarvoGfxDeviceW\""))
            ++onWorker;
    }
    EXPECT_GT(presents, 0) << m_Log;
    EXPECT_EQ(onWorker, presents) << m_Log;
    EXPECT_TRUE(Contains(m_Log, LoopEndedAtTheDemosQuit(m_Log))) << m_Log;
    EXPECT_FALSE(Contains(m_Log, "Gfx command not handled")) << m_Log;
}
#endif

namespace
{
// The demo with one game object's stored component list lacking its Transform,
// as a damaged level file has it: the repair gives it one at load, and the
// level change and the teardown at quit must not reach a freed object.
class DamagedLevelRun : public DemoRun, public testing::WithParamInterface<const char*>
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        for (auto& level : game["files"])
            for (auto& object : level["objects"])
                if (object.value("name", "") == GetParam())
                {
                    nlohmann::json kept = nlohmann::json::array();
                    for (const auto& entry : object["fields"]["m_Component"])
                        if (entry[0] != 4)
                            kept.push_back(entry);
                    object["fields"]["m_Component"] = kept;
                }
        const std::string path = m_Folder / "damaged.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_P(DamagedLevelRun, AGameObjectWithoutItsStoredTransformIsRepairedAndTornDownCleanly)
{
    RunDemoToItsQuit();
    EXPECT_TRUE(Contains(m_Log, "Transform component could not be found on game object. Adding one!")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, LoopEndedAtTheDemosQuit(m_Log))) << m_Log;
    EXPECT_GE(DemoQuitFrame(m_Log), 12) << m_Log;
    EXPECT_FALSE(Contains(m_Output + ReadFile(m_Folder / "stderr.txt") + m_Log, "Sanitizer")) << m_Log;
}

// A root with children and a behaviour (level 0, torn down by the level
// change), a child with children of its own, and a child in level 1 (torn down at quit).
INSTANTIATE_TEST_SUITE_P(Objects, DamagedLevelRun, testing::Values("ship", "engine", "moon"));

namespace
{
// The demo with two textures in level 0's file, one of them a damaged record
// that claims more pixels than it stores.
class DamagedTextureRun : public DemoRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        for (auto& file : game["files"])
            if (file["path"] == "mainData")
            {
                const nlohmann::json texture = {{"size", {4, 4}}, {"color", {10, 20, 30, 255}}, {"format", "RGB24"}};
                file["objects"].push_back({{"name", "hull"}, {"class", "Texture2D"}, {"texture", texture}});
                file["objects"].push_back({{"name", "broken"},
                                           {"class", "Texture2D"},
                                           {"texture", texture},
                                           {"fields", {{"m_CompleteImageSize", 4096}}}});
            }
        const std::string path = m_Folder / "textures.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(DamagedTextureRun, ADamagedTextureIsLoggedAndTheLevelLoadsWithItsOtherTextures)
{
    RunDemoToItsQuit();
    EXPECT_TRUE(Contains(m_Log, "Texture2D 'broken' has a damaged record (4 x 4, format 3, 1 image(s) of 4096 bytes, "
                                "48 bytes stored); it is left empty"))
        << m_Log;
    EXPECT_FALSE(Contains(m_Log, "'hull' has a damaged record")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, LoopEndedAtTheDemosQuit(m_Log))) << m_Log;
    EXPECT_FALSE(Contains(m_Output + ReadFile(m_Folder / "stderr.txt") + m_Log, "Sanitizer")) << m_Log;
}

namespace
{
// The demo with a texture of every stored format the builder writes, each
// with its mip chain, in level 0's file.
class TextureFormatsRun : public DemoRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        for (auto& file : game["files"])
            if (file["path"] == "mainData")
                for (const char* format : {"RGB24", "ARGB32", "Alpha8", "DXT1", "DXT5"})
                    file["objects"].push_back(
                        {{"name", std::string("swatch") + format},
                         {"class", "Texture2D"},
                         {"texture",
                          {{"size", {32, 16}}, {"color", {200, 120, 40, 128}}, {"format", format}, {"mipMaps", true}}}});
        const std::string path = m_Folder / "formats.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

// A windowed run uploads each of them on the OpenGL device without a word,
// headless and under a virtual X server.
TEST_F(TextureFormatsRun, EveryStoredFormatUploadsOnOpenGLWithoutAMessage)
{
    RunWindowedHeadlessAndOnADisplay([this](bool) {
        EXPECT_TRUE(Contains(m_Log, "made OpenGL (kind 0)\n")) << m_Log;
        EXPECT_EQ(UnexpectedEngineEntries(m_Log), "") << m_Log;
        EXPECT_FALSE(Contains(m_Log, "won't fit")) << m_Log;
        EXPECT_FALSE(Contains(m_Log, "The texture image kit is not available")) << m_Log;
        EXPECT_TRUE(Contains(m_Log, FramesOnOpenGL(m_Log))) << m_Log;
    });
}

namespace
{
// The demo with a shader program source among the first level's shared
// assets (loaded whole), as games built for the player may still carry one.
class CGProgramRun : public DemoRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        for (auto& file : game["files"])
            if (file["path"] == "sharedassets0.assets")
                file["objects"].push_back({{"name", "glowProgram"},
                                           {"class", "CGProgram"},
                                           {"fields", {{"m_Name", "Glow"}, {"m_Script", "Shader \"Glow\" { }"}}}});
        const std::string path = m_Folder / "cgprogram.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(CGProgramRun, AStoredShaderProgramSourceLoadsWithoutAMessage)
{
    RunDemoToItsQuit();
    EXPECT_FALSE(Contains(m_Log, "Could not produce class with ID 109")) << m_Log;
    EXPECT_EQ(UnexpectedEngineEntries(m_Log), "") << m_Log;
    EXPECT_TRUE(Contains(m_Log, LoopEndedAtTheDemosQuit(m_Log))) << m_Log;
}

namespace
{
// The demo with three shaders among the first level's shared assets, named
// by the script mapper: one plain, one falling back to it, one whose text
// does not parse.
class ShaderRun : public DemoRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        // Beside the demo's own shaders.
        const nlohmann::json shaders = {
            {{"name", "plainShader"},
             {"file", "sharedassets0.assets"},
             {"text", "Shader \"Plain\" { Properties { _Color (\"Color\", Color) = (1, 1, 1, 1) } "
                      "SubShader { Pass { Color [_Color] } } }"}},
            {{"name", "litShader"},
             {"file", "sharedassets0.assets"},
             {"text", "Shader \"Lit\" { SubShader { LOD 900 Pass { Lighting On } } Fallback \"Plain\" }"},
             {"dependencies", {"@plainShader"}}},
            {{"name", "brokenShader"},
             {"file", "sharedassets0.assets"},
             {"text", "Shader \"Broken\" { SubShader { Pass { Cull } } }"}}};
        game["shaders"]["mapper"] = "scriptMapper";
        for (const nlohmann::json& shader : shaders)
            game["shaders"]["list"].push_back(shader);
        // Materials: one of the plain shader with a colour, a keyword and its own queue; one whose shader is missing.
        for (auto& file : game["files"])
            if (file["path"] == "sharedassets0.assets")
            {
                file["objects"].push_back(
                    {{"name", "paintMaterial"},
                     {"class", "Material"},
                     {"fields",
                      {{"m_Name", "Paint"},
                       {"m_Shader", "@plainShader"},
                       {"m_ShaderKeywords", {"GLOW_ON"}},
                       {"m_CustomRenderQueue", 3100},
                       {"m_SavedProperties",
                        {{"m_Colors", {{{{"name", "_Color"}}, {1.0, 0.0, 0.0, 1.0}}}},
                         {"m_Floats", {{{{"name", "_Unused"}}, 2.0}}}}}}}});
                file["objects"].push_back(
                    {{"name", "orphanMaterial"}, {"class", "Material"}, {"fields", {{"m_Name", "Orphan"}}}});
            }
        for (const nlohmann::json& shader : m_MoreShaders)
            game["shaders"]["list"].push_back(shader);
        // A script on the ship looks the shaders up by name.
        std::string names;
        for (const std::string& name : m_ProbedNames)
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
        const std::string probe = m_Folder / "ShaderProbe.cs";
        WriteTextFile(probe, "using ZarvoEngine;\n"
                             "public class ShaderProbe : MonoBehaviour {\n"
                             "    void Start() {\n"
                             "        foreach (string name in new string[] { " + names + " }) {\n"
                             "            Shader shader = Shader.Find(name);\n"
                             "            Debug.Log(\"ShaderProbe \" + name + \": \" + (shader == null ? \"none\" :\n"
                             "                shader.name + \" supported \" + shader.isSupported));\n"
                             "        }\n"
                             "    }\n"
                             "}\n");
        AddShipScript(game, probe, "ShaderProbe");
        const std::string path = m_Folder / "shaders.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    std::vector<nlohmann::json> m_MoreShaders;
    std::vector<std::string> m_ProbedNames = {"Lit", "Broken", "lit", "Diffuse"};
};

// The same game with GPU programs, run windowed without a display: the
// OpenGL device compiles them while the shaders load.
class ProgramShaderRun : public ShaderRun
{
protected:
    ProgramShaderRun()
    {
        auto shader = [](const char* name, const std::string& text) {
            return nlohmann::json{{"name", name}, {"file", "sharedassets0.assets"}, {"text", text}};
        };
        auto glsl = [](const std::string& fragment) {
            return "\"!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n"
                   "#endif\n#ifdef FRAGMENT\n" + fragment + "\n#endif\n\"";
        };
        m_MoreShaders = {
            shader("glslShader", "Shader \"GlslTint\" { Properties { _Color (\"Color\", Color) = (1, 1, 1, 1) }\n"
                                 "SubShader { Pass { Program \"vp\" { SubProgram \"opengl \" {\n" +
                                     glsl("uniform vec4 _Color;\nvoid main() { gl_FragColor = _Color; }") +
                                     "\n} } } } }"),
            shader("arbShader", "Shader \"ArbTint\" { SubShader { Pass {\n"
                                "Program \"vp\" { SubProgram \"opengl \" { \"!!ARBvp1.0\nMOV result.position, "
                                "vertex.position;\nMOV result.color, vertex.color;\nEND\n\" } }\n"
                                "Program \"fp\" { SubProgram \"opengl \" { \"!!ARBfp1.0\nMOV result.color, "
                                "fragment.color;\nEND\n\" } }\n"
                                "} } }"),
            // The undeclared name stands on line 6 of the program text.
            shader("brokenGlslShader", "Shader \"BrokenGlsl\" { SubShader { Pass {\n"
                                       "Program \"vp\" { SubProgram \"opengl \" {\n" +
                                           glsl("void main() { gl_FragColor = undeclared; }") + "\n} } } } }"),
        };
        m_ProbedNames = {"GlslTint", "ArbTint", "BrokenGlsl", "Diffuse"};
    }
};
} // namespace

TEST_F(ShaderRun, ShadersAndMaterialsLoadAndABrokenShaderDrawsWithTheErrorShader)
{
    RunDemoToItsQuit();
    EXPECT_TRUE(Contains(m_Log, "WARNING: Shader Unsupported: 'Broken' - Setting to default shader.")) << m_Log;
    EXPECT_FALSE(Contains(m_Log, "Unsupported: 'Plain'")) << m_Log;
    // Scripts find them by the names their texts declare, exactly.
    EXPECT_TRUE(Contains(m_Log, "ShaderProbe Lit: Lit supported True")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, "ShaderProbe Broken: Broken supported False")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, "ShaderProbe lit: none")) << m_Log;
    // The player's own, listed beside the game's.
    EXPECT_TRUE(Contains(m_Log, "ShaderProbe Diffuse: Diffuse supported True")) << m_Log;
    EXPECT_FALSE(Contains(m_Log, "fallback shader 'Plain' not found")) << m_Log;
    // The broken text's parse error is logged with its line; nothing else
    // reaches the log with a source line: no material or shader error.
    const std::string parseError = "Shader error in 'Broken': Parse error: syntax error at line 1";
    EXPECT_TRUE(Contains(m_Log, parseError)) << m_Log;
    std::string unexpected;
    for (const std::string& entry : EngineLogEntries(m_Log))
        if (entry.rfind("Unloading ", 0) != 0 && entry.rfind("Total: ", 0) != 0 && entry.rfind(parseError, 0) != 0)
            unexpected += entry + "\n";
    EXPECT_EQ(unexpected, "") << m_Log;
    EXPECT_TRUE(Contains(m_Log, LoopEndedAtTheDemosQuit(m_Log))) << m_Log;
    EXPECT_FALSE(Contains(m_Output + ReadFile(m_Folder / "stderr.txt") + m_Log, "Sanitizer")) << m_Log;
}

TEST_F(ProgramShaderRun, TheOpenGLDeviceCompilesGlslAndArbProgramsAtLoad)
{
    RunDemoToItsQuit({});
    EXPECT_TRUE(Contains(m_Log, "made OpenGL (kind 0)\n")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, "ShaderProbe GlslTint: GlslTint supported True")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, "ShaderProbe ArbTint: ArbTint supported True")) << m_Log;
    // The refused program's error names the program's own line, and its shader draws with the error shader.
    EXPECT_TRUE(Contains(m_Log, "Shader error in 'BrokenGlsl': GLSL Error in Fragment Shader: ")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, "at line 6")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, "WARNING: Shader Unsupported: 'BrokenGlsl' - Setting to default shader.")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, "ShaderProbe BrokenGlsl: BrokenGlsl supported False")) << m_Log;
    // The player's own: its vertex-lit and GLSL passes both run here.
    EXPECT_TRUE(Contains(m_Log, "ShaderProbe Diffuse: Diffuse supported True")) << m_Log;
    EXPECT_FALSE(Contains(m_Log, "Unsupported: 'Diffuse'")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, LoopEndedAtTheDemosQuit(m_Log))) << m_Log;
    EXPECT_FALSE(Contains(m_Output + ReadFile(m_Folder / "stderr.txt") + m_Log, "Sanitizer")) << m_Log;
}

namespace
{
// The files the process has mapped (libraries, assemblies), from /proc.
std::vector<std::string> MappedFiles(pid_t process)
{
    std::vector<std::string> files;
    std::istringstream maps(ReadFile("/proc/" + std::to_string(process) + "/maps"));
    for (std::string line; std::getline(maps, line);)
    {
        const size_t slash = line.find('/');
        if (slash != std::string::npos)
            files.push_back(line.substr(slash));
    }
    return files;
}
} // namespace

TEST_F(BatchModeEndToEnd, ACopiedGameFolderRunsOnItsOwnFiles)
{
    namespace fs = std::filesystem;
    TempFolder elsewhere;
    const fs::path game = fs::path(elsewhere.Path()) / "Copied Game";
    fs::create_directories(game);
    fs::copy(m_Player, game / "ZarvoPlayer");
    fs::copy(m_Folder / "ZarvoPlayer_Data", game / "ZarvoPlayer_Data",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The folder it was made in is gone, so nothing can be reached through it.
    fs::rename(m_Folder / "ZarvoPlayer_Data", m_Folder / "Gone_Data");

    // Every entry is a file of the folder itself: nothing links to the build
    // tree or the installed runtime.
    std::string links;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game))
        if (entry.is_symlink())
            links += entry.path().string() + "\n";
    EXPECT_EQ(links, "");

    m_Player = game / "ZarvoPlayer";
    m_WorkingFolder = "/";
    Start({"-batchmode"}, "0");
    const std::string log = game / "ZarvoPlayer_Data/output_log.txt";
    ASSERT_TRUE(WaitForText(log, "GameLoop levels by name: Hangar, Orbit"))
        << ReadFile(m_Folder / "stdout.txt") << ReadFile(log);
    ASSERT_TRUE(WaitForText(log, "GameLoop Update 3")) << ReadFile(log);

    // The runtime, its class libraries, the shim and the game's assemblies all
    // come from the copy.
    std::string outside;
    int fromCopy = 0;
    for (const std::string& file : MappedFiles(m_Child))
    {
        // The runtime's shared counters live in /dev/shm whatever the folder.
        const bool runtimeFile = file.find(".dll") != std::string::npos || file.find("mono") != std::string::npos;
        if (!runtimeFile || file.rfind("/dev/shm/", 0) == 0)
            continue;
        if (file.rfind(game.string() + "/", 0) == 0)
            ++fromCopy;
        else
            outside += file + "\n";
    }
    EXPECT_EQ(outside, "");
    EXPECT_GE(fromCopy, 5);

    ASSERT_EQ(kill(m_Child, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(log);
}

TEST_F(BatchModeEndToEnd, ASecondPlayerLeavesTheLogOfTheRunningOneAlone)
{
    const std::string log = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    Start({"-batchmode"}, "0");
    ASSERT_TRUE(WaitForText(log, "GameLoop Update 2")) << ReadFile(m_Folder / "stdout.txt") << ReadFile(log);

    // In batch mode the first player has no window to bring to the front, so
    // the second one runs on (README); it writes a log of its own.
    const PlayerRun second =
        RunPlayer(m_Player, {"-batchmode", "-single-instance"},
                  {{"ZARVO_DEMO_QUIT_FRAME", "4"}, {"LSAN_OPTIONS", "suppressions=" + (m_Folder / "lsan.supp")}});
    EXPECT_TRUE(second.exited && second.exitCode == 0) << second.out << second.err;
    const std::string secondLog = m_Folder / "ZarvoPlayer_Data/output_log-2.txt";
    EXPECT_TRUE(Contains(second.err, "The log file '" + log + "' is in use by another running player; this player logs to '" +
                                         secondLog + "'."))
        << second.err;
    EXPECT_GE(DemoQuitFrame(ReadFile(secondLog)), 4) << ReadFile(secondLog);

    // The first player's log is whole and still being written.
    const std::string before = ReadFile(log);
    EXPECT_TRUE(Contains(before, "GameLoop Awake")) << before;
    const std::string update = "GameLoop Update ";
    const int frames = atoi(before.c_str() + before.rfind(update) + update.size());
    ASSERT_TRUE(WaitForText(log, update + std::to_string(frames + 2))) << ReadFile(log);
    ASSERT_EQ(kill(m_Child, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

// The demo, which describes an empty script mapper and no shaders of its own.
class DemoShaderProbe : public DemoRun
{
protected:
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "DiffuseProbe",
                              "using ZarvoEngine;\n"
                              "public class DiffuseProbe : MonoBehaviour {\n"
                              "    void Start() {\n"
                              "        Shader shader = Shader.Find(\"Diffuse\");\n"
                              "        Debug.Log(\"DiffuseProbe: \" + (shader == null ? \"none\" : shader.name));\n"
                              "    }\n"
                              "}\n",
                              "ship", false);
    }
};

TEST_F(DemoShaderProbe, TheBuiltinDiffuseIsListedInTheGamesScriptMapper)
{
    RunDemoToItsQuit();
    EXPECT_TRUE(Contains(m_Log, "DiffuseProbe: Diffuse")) << m_Log;
}

// The demo as a windowed game.
class WindowedDemoRun : public BatchModeEndToEnd
{
protected:
    std::string Description() override
    {
        // A script on the ship asks for a size below 1 on its third frame and for 800x600 on its fifth.
        return DemoWithScript(m_Folder.Path(), "Resizer",
                              "using ZarvoEngine;\n"
                              "public class Resizer : MonoBehaviour {\n"
                              "    int frames;\n"
                              "    void Update() {\n"
                              "        ++frames;\n"
                              "        if (frames == 3) Screen.SetResolution(0, -1, false);\n"
                              "        if (frames == 5) Screen.SetResolution(800, 600, false);\n"
                              "    }\n"
                              "}\n",
                              "ship", true);
    }
};

TEST_F(WindowedDemoRun, OnADisplayTheWindowOpensAtTheAskedSizeFollowsTheScriptAndClosingEndsThePlayer)
{
    XvfbDisplay server("1280x1024x24");
    ASSERT_TRUE(server.Running());
    std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(server.Name().c_str()), XCloseDisplay);
    Display* peer = connection.get();
    ASSERT_NE(peer, nullptr);
    const unsigned long window = StartWindowed(peer);
    ASSERT_NE(window, 0u) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");

    // The script's request reaches the window within frames.
    EXPECT_EQ(window, WaitForTopLevelWindow(
                          peer,
                          [&](unsigned long candidate) {
                              XWindowAttributes attributes{};
                              return XGetWindowAttributes(peer, candidate, &attributes) && attributes.width == 800 &&
                                     attributes.height == 600;
                          },
                          kPlayerRunLimitSeconds));

    RequestWindowClose(peer, window);
    EXPECT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt");
    const std::string err = ReadFile(m_Folder / "stderr.txt");
    EXPECT_FALSE(Contains(err, "X error")) << err;
}
