// The order of start-up and shutdown, seen through the start-up host: a player
// whose later modules report each call start-up makes of them.

#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"
#include "Tools/MonoLayout/MonoLayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace
{
// One run of the start-up host: the process result and the calls it reported, in the order they
// were printed.
struct HostRun
{
    PlayerRun run;
    std::vector<std::string> hooks;
};

// The folder is a member and GoogleTest makes a new fixture object for each test, so no test sees
// files that another run left behind.
class PlayerStartupSequence : public testing::Test
{
protected:
    void SetUp() override
    {
        // The host is placed under the name "Game", which is why the data folder has to be
        // "Game_Data".
        m_Game = PlacePlayer(m_Folder, "Game", ZARVO_PLAYER_STARTUP_HOST);
        std::filesystem::create_directories(m_Folder / "Game_Data");
        // An empty file will do, because the engine initialisation that would read it is only a
        // reported call here.
        WriteTextFile(m_Folder / "Game_Data/mainData", "");
        std::string error;
        // A fatal failure in SetUp keeps the test body from running on a half-built folder.
        ASSERT_TRUE(BuildMonoFolder(m_Folder / "Game_Data", &error)) << error;
        WriteTextFile(m_Folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
    }

    // Starts the host and keeps only the standard output lines that begin with "hook: ", without
    // that prefix: "hook: loadFirstLevel" becomes "loadFirstLevel". Other output is dropped, so it
    // cannot disturb the comparison of the order.
    HostRun Run(const std::vector<std::string>& arguments, EnvironmentList environment = {})
    {
        environment.push_back({"LSAN_OPTIONS", "suppressions=" + (m_Folder / "lsan.supp")});
        HostRun host;
        host.run = RunPlayer(m_Game, arguments, environment);
        std::istringstream lines(host.run.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("hook: ", 0) == 0)
                host.hooks.push_back(line.substr(6));
        return host;
    }

    TempFolder m_Folder;
    std::string m_Game;
};

// Turns a list into one text with an entry per line, so a failed comparison shows the whole
// sequence and where it departs.
std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}
} // namespace

TEST_F(PlayerStartupSequence, WindowedPlayerRunsEveryStepInOrder)
{
    // A height of 150 is below the least accepted value of 200, while 1024 and 2 are valid; hence
    // two preferences are stored and not three.
    const HostRun host = Run({"-screen-width", "1024", "-screen-height", "150", "-screen-quality", "2"});
    ASSERT_TRUE(host.run.exited) << host.run.out << host.run.err;
    EXPECT_EQ(host.run.exitCode, 0) << host.run.out << host.run.err;
    const std::vector<std::string> expected = {
        "parseGfxDeviceOptions",
        "initEngineNoGraphics data folder twice",
        "registerPlayerWindowClass",
        "createPlayerWindow",
        "initEngineGraphics",
        "showScreenSelector",
        // The height was below its bound and is not stored.
        "PlayerPrefs::SetInt Screenmanager Resolution Width 1024",
        "PlayerPrefs::SetInt ZarvoGraphicsQuality 2",
        "startInput main",
        "recreateDisplayList",
        "applyStoredScreenResolution",
        "inputWindowModeChanged main 1",
        "loadFirstLevel",
        "sendApplicationStateMessages",
        "setAllowCursorLock 1",
        "showWindow main 10",
        "mainMessageLoop running 1",
        "releaseCursor",
        "destroyGfxDevice",  // the loop saw the quit: no second negotiation
        "PlayerMain returned 0",
    };
    // The whole list is compared, so an extra, missing or displaced call fails the test.
    EXPECT_EQ(Join(host.hooks), Join(expected));
}

TEST_F(PlayerStartupSequence, BatchModeUsesTheHiddenWindowAndNoScreenSteps)
{
    // The width is valid, yet no preference is expected below: batch mode does not store it.
    const HostRun host = Run({"-batchmode", "-screen-width", "1024"});
    ASSERT_TRUE(host.run.exited) << host.run.out << host.run.err;
    EXPECT_EQ(host.run.exitCode, 0) << host.run.out << host.run.err;
    const std::vector<std::string> expected = {
        "parseGfxDeviceOptions",
        "initEngineNoGraphics data folder twice",
        "registerPlayerWindowClass",
        "setGfxDeviceKind 4",
        "createBatchModeWindow titled",
        "setScreenManagerWindow batch",
        "initEngineGraphics",
        "loadFirstLevel",
        "sendApplicationStateMessages",
        "mainMessageLoop running 1",
        "destroyBatchModeWindow it",
        "releaseCursor",
        "destroyGfxDevice",
        "PlayerMain returned 0",
    };
    EXPECT_EQ(Join(host.hooks), Join(expected));
}

TEST_F(PlayerStartupSequence, QuittingTheScreenSelectorShutsDownWithoutALevel)
{
    // The variable makes the host's selector answer with a quit. Start-up then skips input and the
    // first level but still releases the cursor and destroys the device, and the exit code is 0
    // because a user's quit is no failure.
    const HostRun host = Run({}, {{"HOST_SELECTOR", "quit"}});
    ASSERT_TRUE(host.run.exited) << host.run.out << host.run.err;
    EXPECT_EQ(host.run.exitCode, 0);
    const std::vector<std::string> expected = {
        "parseGfxDeviceOptions",
        "initEngineNoGraphics data folder twice",
        "registerPlayerWindowClass",
        "createPlayerWindow",
        "initEngineGraphics",
        "showScreenSelector",
        "releaseCursor",
        // No quit was requested yet: shutdown negotiates it.
        "requestQuit 1 0 running 0",
        "destroyGfxDevice",
        "PlayerMain returned 0",
    };
    EXPECT_EQ(Join(host.hooks), Join(expected));
}
