// A game whose script component stores every kind of single script field,
// written by the data builder in both byte orders, with and without type
// trees: the player reads the fields and the script's Start prints them.

#include "Tests/PlayerShell/TestSupport/DemoGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
using nlohmann::json;

// Reads the file byte for byte. A file that cannot be opened gives an empty string, so a missing
// log shows up as a failed search in the tests.
std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The demo game with a showcase object in its second level, or in its first
// (mainData), where the scripts are stored too; its references stay in its level.
json ShowcaseGame(bool bigEndian, bool typeTrees, bool firstLevel = false)
{
    json game = DemoGameWithScripts({SHOWCASE_SCRIPT_SOURCE});
    game["defaults"] = {{"byteOrder", bigEndian ? "big" : "little"}, {"typeTrees", typeTrees}};
    // These names are what "@showcaseScript" and "@shipDataScript" refer to further down.
    game["scripts"]["classes"].push_back({{"name", "showcaseScript"}, {"file", "mainData"}, {"class", "Showcase"}});
    game["scripts"]["classes"].push_back({{"name", "shipDataScript"}, {"file", "mainData"}, {"class", "ShipData"}});

    json matrix = json::array();
    // Index i is row * 4 + column, so 1 is row 0, column 1 and 4 is row 1, column 0. The two
    // values differ, so a transposed matrix would print them swapped.
    for (int i = 0; i < 16; ++i)
        matrix.push_back(i == 1 ? 7.0 : i == 4 ? 8.0 : 0.0);  // stored row by row: e01 = 7, e10 = 8
    // The log lines the tests search for are made from these values, so a change here needs the
    // same change there. Enums are stored as numbers: mood 1 prints as Angry and rank 2 as
    // Captain, while zeros print as Calm and Cadet. The title has a letter of two bytes in UTF-8,
    // so its stored length, 6, differs from its 5 letters.
    const json fields = {
        {"m_GameObject", "@showcase"},
        {"m_Enabled", 1},
        {"m_Script", "@showcaseScript"},
        {"m_Name", ""},
        {"active", 1},
        {"small", 200},
        {"signed", -5},
        {"count", 123456},
        {"speed", 2.5},
        {"precise", 0.125},
        {"title", "Héllo"},
        {"mood", 1},
        {"rank", 2},
        {"v2", {1, 2}},
        {"v3", {1, 2, 3}},
        {"v4", {1, 2, 3, 4}},
        {"rotation", {0, 0, 0, 1}},
        {"area", {0, 0, 10, 20}},
        {"matrix", matrix},
        {"bounds", {{"m_Center", {0, 5, 0}}, {"m_Extent", {0, 0, 6}}}},
        {"color", {0.25, 0.5, 0.75, 1}},
        {"color32", {1, 2, 3, 4}},
        {"mask", {{"m_Bits", 9}}},
        {"secret", 42},
        {"crew", {{"captain", "Ada"}, {"size", 3}}},
        {"cargo", {{"mass", 1.5}, {"fragile", 1}}},
        {"numbers", {3, 1, 4}},
        {"words", {"one", "two"}},
        {"path", {{0, 0, 0}, {0, 9, 0}}},
        {"crews", {{{"captain", "Bo"}, {"size", 1}}, {{"captain", "Cy"}, {"size", 2}}}},
        {"flags", {0, 0, 1}},
        {"target", firstLevel ? "@ship" : "@planet"},
        {"anchor", firstLevel ? "@flameTransform" : "@moonTransform"},
        {"peer", firstLevel ? "@shipMover" : "@moonOrbiter"},
        {"self", "@showcaseBehaviour"},
        {"data", "@shipData"},
        {"curve",
         {{"m_Curve",
           {{{"time", 0}, {"value", 1}, {"inSlope", 0}, {"outSlope", 0}},
            {{"time", 2}, {"value", 3}, {"inSlope", 0}, {"outSlope", 0}}}},
          {"m_PreInfinity", 2},
          {"m_PostInfinity", 2}}},
        {"style",
         {{"m_Name", "panel"},
          {"m_FontSize", 14},
          {"m_WordWrap", true},
          {"m_FixedWidth", 64},
          {"m_Normal", {{"m_Background", nullptr}, {"m_TextColor", {1, 0, 0, 1}}}}}},
        {"margin", {{"m_Left", 1}, {"m_Right", 2}, {"m_Top", 3}, {"m_Bottom", 4}}},
    };
    AddScriptedGameObject(game, firstLevel ? "mainData" : "level0", "showcase", "Showcase", fields);
    // The asset goes into a different file from the behaviour in both forms of the game, so
    // printing its 77 takes a reference across files. If no file had this path, nothing would be
    // added and "@shipData" would have no target.
    for (json& file : game["files"])
        if (file["path"] == "sharedassets1.assets")
        {
            file["objects"].push_back(
                {{"name", "shipData"},
                 {"class", "MonoBehaviour"},
                 {"fields", {{"m_Script", "@shipDataScript"}, {"m_Name", "Fuel"}, {"fuel", 77}}}});
        }
    return game;
}

// One way to write the game. The name becomes part of the test's name, so it has to be unique and
// made of letters, digits or underscores.
struct Variant
{
    const char* name;
    bool bigEndian;
    bool typeTrees;
};

// Gives each variant a temporary folder of its own for the player, the game description, the built
// data and the logs. Build has to come before Run, because it puts the player in place and sets
// m_Player.
class ScriptFieldsEndToEnd : public testing::TestWithParam<Variant>
{
protected:
    // Builds the game into the folder's data folder; the builder's output on failure.
    bool Build(const json& game, std::string& output)
    {
        // The player gets no data path on its command line, so the folder built below carries the
        // player's name with "_Data" added and lies beside it.
        m_Player = PlacePlayer(m_Folder, "ZarvoPlayer", ZARVO_PLAYER_EXECUTABLE);
        WriteTextFile(m_Folder / "game.json", game.dump(2));
        const int built = RunTool({ZARVO_DATA_BUILDER, "build", m_Folder / "game.json", m_Folder / "ZarvoPlayer_Data"},
                                     m_Folder / "builder.txt");
        // Read on success as well as on failure, so the caller can show it either way.
        output = ReadText(m_Folder / "builder.txt");
        return built == 0;
    }

    PlayerRun Run()
    {
        // Tells LeakSanitizer to ignore leaks that come from the Mono library. In a build with
        // leak checking they would otherwise make the exit code nonzero and fail the test; other
        // builds ignore the variable.
        WriteTextFile(m_Folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
        return RunPlayer(m_Player, {"-batchmode", "-logfile", m_Folder / "log.txt"},
                         {{"LSAN_OPTIONS", "suppressions=" + (m_Folder / "lsan.supp")}});
    }

    TempFolder m_Folder;
    std::string m_Player;
};
} // namespace

TEST_P(ScriptFieldsEndToEnd, TheShowcaseStartPrintsTheStoredFields)
{
    std::string output;
    ASSERT_TRUE(Build(ShowcaseGame(GetParam().bigEndian, GetParam().typeTrees), output)) << output;
    const PlayerRun run = Run();
    // Read only after the player has ended, when the log is complete.
    const std::string log = ReadText(m_Folder / "log.txt");
    EXPECT_TRUE(run.exited && run.exitCode == 0) << run.out << run.err << log;
    EXPECT_NE(log.find("Showcase True 200 -5 123456 2.5 0.125 Héllo Angry Captain"), std::string::npos) << log;
    // One value stands for each structure: the last of v2, v3, v4, rotation and area, then the two
    // matrix elements, the y of the bounds' centre (5) and the z of their extent (6).
    EXPECT_NE(log.find("Showcase 2 3 4 1 20 m01=7 m10=8 5 6"), std::string::npos) << log;
    EXPECT_NE(log.find("Showcase 0.5 1,2,3,4 mask=9 gradient=True secret=42 crew=Ada/3 cargo=1.5/True"),
              std::string::npos)
        << log;
    // Path, crews and flags print their length and then something from the last element: two
    // points with 9 in the second, two crews with Cy last, three flags ending in true.
    EXPECT_NE(log.find("Showcase numbers=3,1,4 words=one,two path=2:9 crews=2:Cy flags=3:True"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Showcase target=Planet anchor=Moon peer=Orbiter self=True data=77"), std::string::npos) << log;
    // Flat ends: halfway between the keys is the mean, past the last key its value.
    EXPECT_NE(log.find("Showcase curve=2:2:3"), std::string::npos) << log;
    EXPECT_NE(log.find("Showcase style=panel:14:True:64 margin=1,2,3,4"), std::string::npos) << log;
    // Even when all values print correctly, no object may have been reported as damaged while
    // loading.
    EXPECT_EQ(log.find("corrupted"), std::string::npos) << log;
}

// Covers the four pairs of byte order and type trees. Without type trees the files do not describe
// their fields, so the layout the player works out has to match the builder's.
INSTANTIATE_TEST_SUITE_P(ByteOrdersAndTypeTrees, ScriptFieldsEndToEnd,
                         testing::Values(Variant{"LittleTyped", false, true}, Variant{"BigTyped", true, true},
                                         Variant{"LittleUntyped", false, false}, Variant{"BigUntyped", true, false}),
                         [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// The first level is read by the loading thread before the scripts stored
// after it in the same file: its behaviours still get their stored values.
TEST(ScriptFieldsEndToEndFirstLevel, ABehaviourReadBeforeItsScriptKeepsItsStoredFields)
{
    TempFolder folder;
    const std::string player = PlacePlayer(folder, "ZarvoPlayer", ZARVO_PLAYER_EXECUTABLE);
    // Little endian with type trees, and the showcase in mainData instead of level0.
    WriteTextFile(folder / "game.json", ShowcaseGame(false, true, true).dump(2));
    ASSERT_EQ(RunTool({ZARVO_DATA_BUILDER, "build", folder / "game.json", folder / "ZarvoPlayer_Data"},
                         folder / "builder.txt"),
              0)
        << ReadText(folder / "builder.txt");
    WriteTextFile(folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
    const PlayerRun run = RunPlayer(player, {"-batchmode", "-logfile", folder / "log.txt"},
                                    {{"LSAN_OPTIONS", "suppressions=" + (folder / "lsan.supp")}});
    const std::string log = ReadText(folder / "log.txt");
    EXPECT_TRUE(run.exited && run.exitCode == 0) << run.out << run.err << log;
    EXPECT_NE(log.find("Showcase True 200 -5 123456 2.5 0.125 Héllo Angry Captain"), std::string::npos) << log;
    EXPECT_NE(log.find("Showcase numbers=3,1,4 words=one,two path=2:9 crews=2:Cy flags=3:True"), std::string::npos)
        << log;
    // The scene references differ from the other tests because they point to objects of the first
    // level; the asset is the same, so data is still 77.
    EXPECT_NE(log.find("Showcase target=Ship anchor=Flame peer=Mover self=True data=77"), std::string::npos) << log;
}

TEST(ScriptFieldsEndToEndDamage, ATruncatedBehaviourLogsTheCorruptionOnceAndThePlayerGoesOn)
{
    // The showcase behaviour's stored data ends after its first two script
    // fields, in a level without type trees: the reader runs past its end.
    json game = ShowcaseGame(false, false);
    for (json& file : game["files"])
        if (file["path"] == "level0")
        {
            // The behaviour is found as the last object of the level, which holds only while
            // ShowcaseGame adds nothing after it.
            json& behaviour = file["objects"].back();
            // The explicit layout takes the place of the fields: the builder writes just the
            // entries listed, so the data stops after "small". The align flags pad each single
            // byte as in a complete object, which keeps the start of the object readable.
            behaviour.erase("fields");
            behaviour["layout"] = json::array({
                {{"name", "m_GameObject"}, {"type", "PPtr<GameObject>"}, {"value", "@showcase"}},
                {{"name", "m_Enabled"}, {"type", "UInt8"}, {"value", 1}, {"align", true}},
                {{"name", "m_Script"}, {"type", "PPtr<MonoScript>"}, {"value", "@showcaseScript"}},
                {{"name", "m_Name"}, {"type", "string"}, {"value", ""}},
                {{"name", "active"}, {"type", "UInt8"}, {"value", 1}, {"align", true}},
                {{"name", "small"}, {"type", "UInt8"}, {"value", 200}, {"align", true}},
            });
        }
    TempFolder folder;
    const std::string player = PlacePlayer(folder, "ZarvoPlayer", ZARVO_PLAYER_EXECUTABLE);
    WriteTextFile(folder / "game.json", game.dump(2));
    ASSERT_EQ(RunTool({ZARVO_DATA_BUILDER, "build", folder / "game.json", folder / "ZarvoPlayer_Data"},
                         folder / "builder.txt"),
              0)
        << ReadText(folder / "builder.txt");

    WriteTextFile(folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
    const PlayerRun run = RunPlayer(player, {"-batchmode", "-logfile", folder / "log.txt"},
                                    {{"LSAN_OPTIONS", "suppressions=" + (folder / "lsan.supp")}});
    const std::string log = ReadText(folder / "log.txt");
    EXPECT_TRUE(run.exited && run.exitCode == 0) << run.out << run.err << log;
    // Counts the message instead of only looking for it, because a reader that went on past the
    // end could report every remaining field.
    size_t corrupted = 0;
    for (size_t at = log.find("is corrupted!"); at != std::string::npos; at = log.find("is corrupted!", at + 1))
        ++corrupted;
    // In the line searched for below, the two spaces before Calm surround the empty title: a
    // missing string reads as empty, as missing numbers read as 0.
    EXPECT_EQ(corrupted, 1u) << log;
    // The fields before the damage were read, the rest are zeros; the game went on to its last frame.
    EXPECT_NE(log.find("Showcase True 200 0 0 0 0  Calm Cadet"), std::string::npos) << log;
    EXPECT_NE(log.find("GameLoop Update 12"), std::string::npos) << log;
}

TEST(ScriptFieldsDataBuilder, DumpsScriptFieldsAndRefusesValuesThatDoNotFit)
{
    TempFolder folder;
    // Built with type trees, so the level carries the field and type names looked for in the dump.
    WriteTextFile(folder / "game.json", ShowcaseGame(false, true).dump(2));
    ASSERT_EQ(RunTool({ZARVO_DATA_BUILDER, "build", folder / "game.json", folder / "Data"}, folder / "builder.txt"),
              0)
        << ReadText(folder / "builder.txt");
    ASSERT_EQ(RunTool({ZARVO_DATA_BUILDER, "dump", folder / "Data/level0"}, folder / "dump.txt"), 0)
        << ReadText(folder / "dump.txt");
    const std::string dump = ReadText(folder / "dump.txt");
    // A mix of field names, type names and stored values. ShowcaseGame gives no value for a
    // gradient, so "GradientNEW" shows that a field left out of the description is still part of
    // the object.
    for (const char* shown : {"title", "crew", "Ada", "GradientNEW", "m_Bits", "GUIStyle", "panel"})
        EXPECT_NE(dump.find(shown), std::string::npos) << shown << "\n" << dump;

    // Three kinds of mistake: 300 is more than the 255 a byte can hold, "many" is no number, and
    // the last field does not exist in the script. The reason is the text the builder's output has
    // to contain, here the name of the field at fault.
    const struct
    {
        const char* field;
        json value;
        const char* reason;
    } kRefused[] = {
        {"small", 300, "small"},
        {"count", "many", "count"},
        {"noSuchField", 1, "noSuchField"},
    };
    for (const auto& refused : kRefused)
    {
        // Starts from a fresh game each time, so only one wrong value is present and the refusal
        // can be put down to it.
        json game = ShowcaseGame(false, true);
        for (json& file : game["files"])
            if (file["path"] == "level0")
                file["objects"].back()["fields"][refused.field] = refused.value;
        WriteTextFile(folder / "refused.json", game.dump(2));
        // Expects exactly 1, so a builder that crashed with another code does not pass for one
        // that refused.
        EXPECT_EQ(RunTool({ZARVO_DATA_BUILDER, "build", folder / "refused.json", folder / "Refused"},
                             folder / "refused.txt"),
                  1)
            << refused.field;
        EXPECT_NE(ReadText(folder / "refused.txt").find(refused.reason), std::string::npos)
            << ReadText(folder / "refused.txt");
    }
}
