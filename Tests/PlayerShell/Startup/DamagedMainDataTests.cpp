// A game whose main data file is damaged does not start: the first of the
// settings the start needs that cannot be read ends it with the reason in the
// log and exit code 1, before any graphics or frame; on a display the fatal
// error box shows it. One small game is built for the suite; each run writes
// its own damage over the main data file.

#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"
#include "Tests/TestSupport/GtkLeakSuppressions.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
// The managers of a game, and beside them a main data file whose player
// settings hold one byte where the whole record should be.
constexpr const char* kGameDescription = R"({
  "files": [
    {"path": "mainData", "objects": [
      {"name": "player", "class": "PlayerSettings", "fields": {"productName": "Damaged", "displayResolutionDialog": 0}},
      {"name": "build", "class": "BuildSettings", "fields": {"levels": ["Assets/Scenes/Only.scene"], "m_Version": "4.6.3d1"}},
      {"name": "quality", "class": "QualitySettings", "fields": {}},
      {"name": "time", "class": "TimeManager", "fields": {}},
      {"name": "input", "class": "InputManager", "fields": {}},
      {"name": "tags", "class": "TagManager", "fields": {}},
      {"name": "graphics", "class": "GraphicsSettings", "fields": {}}
    ]},
    {"path": "sharedassets0.assets", "objects": []},
    {"path": "unreadable/mainData", "objects": [
      {"name": "unreadablePlayer", "class": "PlayerSettings", "bytes": {"hex": "01"}},
      {"name": "unreadableBuild", "class": "BuildSettings", "fields": {"levels": ["Assets/Scenes/Only.scene"]}},
      {"name": "unreadableQuality", "class": "QualitySettings", "fields": {}},
      {"name": "unreadableInput", "class": "InputManager", "fields": {}},
      {"name": "unreadableGraphics", "class": "GraphicsSettings", "fields": {}}
    ]}
  ],
  "managed": {"engineAssembly": true},
  "mono": true
})";

constexpr const char* kPreloadFailure = "Could..... not preload global game manager #0   i=0";

struct DamagedGame
{
    TempFolder folder{"damaged-main-data"};
    std::string player;
    std::string mainData;
    std::string stored;      // the undamaged main data file
    std::string unreadable;  // the one with unreadable player settings
    std::string error;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

class DamagedMainData : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_Game = std::make_unique<DamagedGame>();
        DamagedGame& game = *s_Game;
        game.player = PlacePlayer(game.folder, "ZarvoPlayer");
        WriteTextFile(game.folder / "game.json", kGameDescription);
        if (RunTool({ZARVO_DATA_BUILDER, "build", game.folder / "game.json", game.folder / "ZarvoPlayer_Data"},
                    game.folder / "builder.txt") != 0)
            game.error = ReadWholeFile(game.folder / "builder.txt");
        game.mainData = game.folder / "ZarvoPlayer_Data/mainData";
        game.stored = ReadWholeFile(game.mainData);
        game.unreadable = ReadWholeFile(game.folder / "ZarvoPlayer_Data/unreadable/mainData");
        // The scripting runtime keeps some of its blocks to the end; GTK those of the box.
        WriteTextFile(game.folder / "lsan.supp", std::string("leak:libmonosgen-2.0.so\n") + kGtkLeakSuppressions);
    }
    static void TearDownTestSuite() { s_Game.reset(); }

    void SetUp() override { ASSERT_EQ(s_Game->error, ""); }

    static std::string LogPath() { return s_Game->folder / "ZarvoPlayer_Data/output_log.txt"; }

    static std::unique_ptr<DamagedGame> s_Game;
};

std::unique_ptr<DamagedGame> DamagedMainData::s_Game;

TEST_F(DamagedMainData, EndsTheBatchModeStartWithTheFirstMissingSettingAndExitCodeOne)
{
    const DamagedGame& game = *s_Game;
    std::string badFormat = game.stored;
    badFormat[11] = 99;  // the header's format word (big-endian) names no format
    std::string badByteOrder = game.stored;
    badByteOrder[16] = 7;  // format 9: the byte order follows the four header words
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* refusal;  // null: the file opens, its player settings do not read
    };
    const Case cases[] = {
        {"unknown format", badFormat, "its header names no format this player reads"},
        {"bad byte order", badByteOrder, "its byte order is neither little nor big endian"},
        {"truncated", game.stored.substr(0, game.stored.size() / 2), "it is shorter than its header says (truncated)"},
        {"unreadable player settings", game.unreadable, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteTextFile(game.mainData, c.bytes);
        std::remove(LogPath().c_str());
        const PlayerRun run = RunPlayer(game.player, {"-batchmode"},
                                        {{"LSAN_OPTIONS", "suppressions=" + (game.folder / "lsan.supp")}}, 120);
        ASSERT_TRUE(run.exited) << run.out << run.err;
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const std::string log = ReadWholeFile(LogPath());
        if (c.refusal)
        {
            EXPECT_EQ(log.substr(0, log.find('\n')),
                      "The main data file '" + game.mainData + "' was refused: " + c.refusal + ".");
        }
        EXPECT_TRUE(Contains(log, std::string("PlayerInitEngineNoGraphics settings: ") + kPreloadFailure + "\n"))
            << log;
        EXPECT_TRUE(Contains(log, std::string("Error: Failed to initialize player\nDetails:\n") + kPreloadFailure))
            << log;
        // It ends before the graphics start, so before any frame; nothing is made up from code.
        EXPECT_FALSE(Contains(log, "Initialize engine version")) << log;
        EXPECT_FALSE(Contains(log, "creating from code")) << log;
        // Whoever started it reads the reason on standard error too.
        EXPECT_TRUE(Contains(run.err, kPreloadFailure)) << run.err;
    }
    WriteTextFile(game.mainData, game.stored);
}

TEST_F(DamagedMainData, ShowsTheFatalErrorBoxOnTheDisplayAndExitsAfterOK)
{
    const DamagedGame& game = *s_Game;
    XvfbDisplay display;
    ASSERT_TRUE(display.Running());
    WriteTextFile(game.mainData, game.unreadable);
    std::remove(LogPath().c_str());

    // The user reads the box, then presses Return on its OK button. Both
    // limits are safety nets far above a run on a busy machine; the player
    // cannot end before the box is answered, so its limit is the longer.
    int answered = -1;
    std::thread user([&] {
        const std::string command = "DISPLAY=" + display.Name() + " timeout " +
                                    std::to_string(kPlayerRunLimitSeconds) +
                                    " xdotool search --sync --onlyvisible --name '^Error$' "
                                    "windowfocus --sync >/dev/null 2>&1 && DISPLAY=" + display.Name() +
                                    " xdotool key Return";
        answered = system(command.c_str());
    });
    const PlayerRun run = RunPlayer(game.player, {}, {{"DISPLAY", display.Name()},
                                                      {"LSAN_OPTIONS", "suppressions=" + (game.folder / "lsan.supp")}},
                                    2 * kPlayerRunLimitSeconds);
    user.join();
    WriteTextFile(game.mainData, game.stored);
    EXPECT_EQ(answered, 0);
    ASSERT_TRUE(run.exited) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The box's text goes to the log, which holds the standard streams by now.
    const std::string log = ReadWholeFile(LogPath());
    EXPECT_TRUE(Contains(log, std::string("==== Dialog \"Error\" (shown on the display) ====\n"
                                          "Failed to initialize player\nDetails:\n") +
                                  kPreloadFailure))
        << log;
    EXPECT_TRUE(Contains(run.err, kPreloadFailure)) << run.err;
}
