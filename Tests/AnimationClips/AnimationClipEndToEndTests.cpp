// Clips the data builder stores, read by the real player in both byte orders:
// a plain looping clip and one with compressed rotation curves, which a C#
// script reaches through its fields.

#include "Runtime/Meshes/CompressedAnimationCurve.h"
#include "Tests/PlayerShell/TestSupport/DemoGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
using nlohmann::json;

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

json Bits(const std::vector<uint8_t>& bytes)
{
    json out = json::array();
    for (uint8_t byte : bytes)
        out.push_back(byte);
    return out;
}

// The stored fields of a compressed rotation curve with keys at 0, 0.5 and 1.25 s, packed by the engine's own code.
json CompressedTurnCurve()
{
    QuaternionCurve curve;
    curve.path = "";
    const Quaternionf zero(0, 0, 0, 0);
    AnimationCurveQuat::Keyframe keys[3] = {
        AnimationCurveQuat::Keyframe(0.0f, Quaternionf(0, 0, 0, 1), zero, zero),
        AnimationCurveQuat::Keyframe(0.5f, Quaternionf(0, 0.6f, 0, 0.8f), zero, zero),
        AnimationCurveQuat::Keyframe(1.25f, Quaternionf(0, 0.8f, 0, 0.6f), zero, zero)};
    curve.curve.Assign(keys, keys + 3);
    CompressedAnimationCurve packed;
    packed.CompressQuatCurve(curve);
    return {{"m_Path", ""},
            {"m_Times",
             {{"m_NumItems", packed.m_Times.m_NumItems},
              {"m_Data", Bits(packed.m_Times.m_Data)},
              {"m_BitSize", packed.m_Times.m_BitSize}}},
            {"m_Values", {{"m_NumItems", packed.m_Values.m_NumItems}, {"m_Data", Bits(packed.m_Values.m_Data)}}},
            {"m_Slopes",
             {{"m_NumItems", packed.m_Slopes.m_NumItems},
              {"m_Range", packed.m_Slopes.m_Range},
              {"m_Start", packed.m_Slopes.m_Start},
              {"m_Data", Bits(packed.m_Slopes.m_Data)},
              {"m_BitSize", packed.m_Slopes.m_BitSize}}},
            {"m_PreInfinity", 2},
            {"m_PostInfinity", 2}};
}

json ClipGame(bool bigEndian)
{
    json game = DemoGameWithScripts({CLIP_PROBE_SCRIPT_SOURCE});
    game["defaults"] = {{"byteOrder", bigEndian ? "big" : "little"}, {"typeTrees", true}};
    game["scripts"]["classes"].push_back({{"name", "clipProbeScript"}, {"file", "mainData"}, {"class", "ClipProbe"}});
    const json flat = {0, 0, 0};
    const json walk = {
        {"m_Name", "Walk"},
        {"m_SampleRate", 30},
        {"m_WrapMode", 2},
        {"m_Bounds", {{"m_Center", {0, 1, 0}}, {"m_Extent", {0.5, 1, 0.5}}}},
        {"m_PositionCurves",
         json::array({json::object(
             {{"path", "body"},
              {"curve",
               json::object({{"m_Curve",
                              json::array({json::object({{"time", 0}, {"value", {0, 0, 0}}, {"inSlope", flat},
                                                         {"outSlope", flat}}),
                                           json::object({{"time", 2}, {"value", {2, 0, 0}}, {"inSlope", flat},
                                                         {"outSlope", flat}})})},
                             {"m_PreInfinity", 2},
                             {"m_PostInfinity", 2}})}})})},
    };
    const json turn = {
        {"m_Name", "Turn"},
        {"m_Compressed", true},
        {"m_CompressedRotationCurves", json::array({CompressedTurnCurve()})},
    };
    for (json& file : game["files"])
        if (file["path"] == "level0")
        {
            file["objects"].push_back({{"name", "walkClip"}, {"class", "AnimationClip"}, {"fields", walk}});
            file["objects"].push_back({{"name", "turnClip"}, {"class", "AnimationClip"}, {"fields", turn}});
        }
    AddScriptedGameObject(game, "level0", "clipProbe", "ClipProbe",
                          {{"m_Enabled", 1}, {"m_Script", "@clipProbeScript"}, {"m_Name", ""},
                           {"walk", "@walkClip"}, {"turn", "@turnClip"}});
    return game;
}

class AnimationClipEndToEnd : public testing::TestWithParam<bool>
{
};
} // namespace

TEST_P(AnimationClipEndToEnd, AScriptReadsTheStoredClips)
{
    TempFolder folder;
    const std::string player = PlacePlayer(folder, "ZarvoPlayer", ZARVO_PLAYER_EXECUTABLE);
    WriteTextFile(folder / "game.json", ClipGame(GetParam()).dump(2));
    const int built =
        RunTool({ZARVO_DATA_BUILDER, "build", folder / "game.json", folder / "ZarvoPlayer_Data"}, folder / "builder.txt");
    ASSERT_EQ(built, 0) << ReadText(folder / "builder.txt");
    WriteTextFile(folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
    const PlayerRun run = RunPlayer(player, {"-batchmode", "-logfile", folder / "log.txt"},
                                    {{"LSAN_OPTIONS", "suppressions=" + (folder / "lsan.supp")}});
    const std::string log = ReadText(folder / "log.txt");
    EXPECT_TRUE(run.exited && run.exitCode == 0) << run.out << run.err << log;
    EXPECT_NE(log.find("ClipProbe walk length 2.000 rate 30.000 wrap Loop centre 0.000 1.000 0.000 size 1.000"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ClipProbe turn length 1.250 wrap Default"), std::string::npos) << log;
    // Script curves: smooth tangents, moving keys and wrap modes.
    EXPECT_NE(log.find("ClipProbe curve slopes 1.000 0.000 -1.000 at 0.5 0.625 last 2 again -1"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ClipProbe curve smoothed 0.500"), std::string::npos) << log;
    EXPECT_NE(log.find("ClipProbe curve moved 1 1.000 1 1.500"), std::string::npos) << log;
    EXPECT_NE(log.find("ClipProbe curve wrap ClampForever ClampForever"), std::string::npos) << log;
    EXPECT_NE(log.find("ClipProbe curve wrap set ClampForever Loop"), std::string::npos) << log;
    EXPECT_NE(log.find("ClipProbe curve raised IndexOutOfRangeException"), std::string::npos) << log;
    // A clip built by the script.
    const char* byScript[] = {
        "ClipProbe built empty 1.000 0.000 1.000",
        "ClipProbe built curves 3.500 0.000 3.500 event Step 3.500 7 go",
        "Can't assign curve because the type does not inherit from Component.",
        "The script class couldn't be found",
        "Can't remove individual animation rotation curve m_LocalRotation.w you must remove the entire animation curve "
        "with m_LocalRotation.",
        "ClipProbe built cleared 3.500 3.500 3.500",
        "ClipProbe built set 24.000 PingPong 3.000",
        "ClipProbe event engine ZarvoException AnimationEvents sent by an Animation Event callback may not modify the "
        "AnimationEvent data reads 3.500",
        "ClipProbe event gone NullReferenceException Animation Event is out of scope",
        "ClipProbe event add gone NullReferenceException",
        "ClipProbe keys sorted 0.000 1.000 2.000 count IndexOutOfRangeException GetKey",
        "ClipProbe keys emptied 0",
        "ClipProbe keys released IndexOutOfRangeException GetKey length NullReferenceException GetRef",
    };
    for (const char* line : byScript)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("corrupted"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, AnimationClipEndToEnd, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Big" : "Little"; });
