// Clips the data builder stores, read by the real player in both byte orders:
// a plain looping clip and one with compressed rotation curves, which a C#
// script reaches through its fields.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/CoreServices/Animation/CurveTangents.h"
#include "Runtime/Meshes/CompressedAnimationCurve.h"
#include "Tests/AnimationClips/AnimationGameSupport.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cstdio>

namespace
{
using nlohmann::json;

// Turns packed bytes into a JSON array of numbers. It starts from json::array() because a default
// json is null: an empty buffer has to come out as [], so that the field stays a list for the
// builder.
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
    // The key rotations are unit quaternions (0.6 * 0.6 + 0.8 * 0.8 = 1), which the packed form
    // relies on: it stores three components and rebuilds the fourth from the unit length. The last
    // key at 1.25 s is what the player test expects back as the length of the Turn clip.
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
    // The bit sizes travel with the bytes, which can't be split into items without them. m_Values
    // needs none, since each quaternion takes a fixed 32 bits. The two infinity values are written
    // by hand and don't come from the packed curve.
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

// A clip in the builder's compact form: smooth and explicit keys, a rotation
// set component by component, a light's float curve and an event.
json DescribedBob()
{
    // A key is either [time, value], which gets smooth tangents, or [time, value, inSlope,
    // outSlope], as in the single y key. The class may be a name or a number, and the
    // m_LocalRotation and localRotation spellings feed the same rotation curve. Merged by path,
    // arm has rotation keys at 0, 0.75 and 1.5 s and position keys at 0, 0.5, 1 and 2 s.
    return {
        {"curves",
         {{{"path", "arm"}, {"class", "Transform"}, {"property", "localPosition.x"}, {"keys", {{0, 0}, {1, 2}, {2, 0}}}},
          {{"path", "arm"}, {"class", "Transform"}, {"property", "localPosition.y"}, {"keys", {{0.5, 1, 3, -3}}}},
          {{"path", "arm"}, {"class", 4}, {"property", "m_LocalRotation.w"}, {"keys", {{0, 1}, {1.5, -1}}}},
          {{"path", "arm"}, {"class", "Transform"}, {"property", "localRotation.y"}, {"keys", {{0.75, 0.5}}}},
          {{"path", ""},
           {"class", "Light"},
           {"property", "m_Intensity"},
           {"keys", {{0, 1}, {1, 2}}},
           {"postWrapMode", 2}}}},
        {"events", {{{"time", 0.25}, {"functionName", "Step"}, {"intParameter", 3}}}},
        {"frameRate", 30},
        {"wrapMode", 2},
    };
}

// Builds the whole game description for one byte order: the demo game plus a script class, three
// clips and an object whose fields refer to them. A name after an @ refers to the object added
// under that name, so renaming a clip means changing the field list too.
json ClipGame(bool bigEndian)
{
    json game = DemoGameWithScripts({CLIP_PROBE_SCRIPT_SOURCE});
    game["defaults"] = {{"byteOrder", bigEndian ? "big" : "little"}, {"typeTrees", true}};
    game["scripts"]["classes"].push_back({{"name", "clipProbeScript"}, {"file", "mainData"}, {"class", "ClipProbe"}});
    const json flat = {0, 0, 0};
    // This clip spells out its stored fields one by one, unlike the compact form under the clip
    // key. An extent of 0.5 is half the width, which gives the size 1.000 in the log, and the last
    // key at 2 s gives length 2.000.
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
            file["objects"].push_back({{"name", "bobClip"}, {"class", "AnimationClip"}, {"clip", DescribedBob()}});
        }
    AddScriptedGameObject(game, "level0", "clipProbe", "ClipProbe",
                          {{"m_Enabled", 1}, {"m_Script", "@clipProbeScript"}, {"m_Name", ""},
                           {"walk", "@walkClip"}, {"turn", "@turnClip"},
                           {"described", "@bobClip"}});
    return game;
}

class AnimationClipEndToEnd : public testing::TestWithParam<bool>
{
};
} // namespace

TEST_P(AnimationClipEndToEnd, AScriptReadsTheStoredClips)
{
    TempFolder folder;
    std::string log;
    // The macro ends the test if the helper fails fatally; without it the checks below would run
    // on an empty or partial log and bury the real cause.
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, ClipGame(GetParam()), log));
    EXPECT_NE(log.find("ClipProbe walk length 2.000 rate 30.000 wrap Loop centre 0.000 1.000 0.000 size 1.000"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ClipProbe turn length 1.250 wrap Default"), std::string::npos) << log;
    EXPECT_NE(log.find("ClipProbe described length 2.000 rate 30.000 wrap Loop"), std::string::npos) << log;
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
    // Every search starts at the beginning of the log, so this proves that each line is present
    // but not the order in which they were printed. The line is repeated on failure to tell which
    // one was not found.
    for (const char* line : byScript)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("corrupted"), std::string::npos) << log;
}

// The name generator turns the bool into a readable suffix, so the cases end in /Little and /Big
// instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(ByteOrders, AnimationClipEndToEnd, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Big" : "Little"; });

namespace
{
std::string Number(float value)
{
    char text[32];
    // Nine significant digits are enough to tell any two floats apart, and %g drops trailing
    // zeros: 30 prints as 30 and 0.1f as 0.100000001. The result must match the dump's own number
    // format exactly, as the lines are compared as text.
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    return text;
}

std::string Vector(const Vector3f& v)
{
    return "{x: " + Number(v.x) + ", y: " + Number(v.y) + ", z: " + Number(v.z) + "}";
}

std::string Vector(const Quaternionf& q)
{
    return "{x: " + Number(q.x) + ", y: " + Number(q.y) + ", z: " + Number(q.z) + ", w: " + Number(q.w) + "}";
}

// The dump's lines for the keys of a vector or rotation curve.
template <class T>
std::vector<std::string> KeyLines(const AnimationCurveTpl<T>& curve, const char* valueType)
{
    // Gives four lines per key, in the order the dump prints them. The order is part of the
    // result, because the test searches the dump forward only.
    std::vector<std::string> lines;
    for (int i = 0; i < curve.GetKeyCount(); ++i)
    {
        const auto& key = curve.GetKey(i);
        lines.push_back("time (float) = " + Number(key.time));
        lines.push_back(std::string("value (") + valueType + ") = " + Vector(key.value));
        lines.push_back(std::string("inSlope (") + valueType + ") = " + Vector(key.inSlope));
        lines.push_back(std::string("outSlope (") + valueType + ") = " + Vector(key.outSlope));
    }
    return lines;
}

AnimationCurve SmoothCurve(std::initializer_list<std::pair<float, float>> keys)
{
    AnimationCurve curve;
    for (const auto& [time, value] : keys)
        AddKeySmooth(curve, time, value);
    return curve;
}

class DescribedClip : public SceneTest
{
};

TEST_F(DescribedClip, TheDumpHoldsTheKeysOfTheSameScriptEdits)
{
    TempFolder folder;
    json game = {{"files", {{{"path", "clips.assets"},
                             {"objects", {{{"name", "bob"}, {"class", "AnimationClip"}, {"clip", DescribedBob()}}}}}}}};
    WriteTextFile(folder / "clips.json", game.dump(2));
    ASSERT_EQ(RunTool({ZARVO_DATA_BUILDER, "build", folder / "clips.json", folder / "out"}, folder / "built.txt"), 0)
        << ReadWholeFile(folder / "built.txt");
    ASSERT_EQ(RunTool({ZARVO_DATA_BUILDER, "dump", folder / "out/clips.assets"}, folder / "dump.txt"), 0)
        << ReadWholeFile(folder / "dump.txt");
    const std::string dump = ReadWholeFile(folder / "dump.txt");

    // What a script's SetCurve calls with curves of AddKey(time, value) give.
    auto* clip = static_cast<AnimationClip*>(
        Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault));
    clip->Reset();
    AnimationCurve x = SmoothCurve({{0, 0}, {1, 2}, {2, 0}});
    AnimationCurve y;
    y.AddKey(Keyframe(0.5f, 1, 3, -3));
    AnimationCurve w = SmoothCurve({{0, 1}, {1.5f, -1}});
    AnimationCurve ry = SmoothCurve({{0.75f, 0.5f}});
    clip->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), "localPosition.x", &x);
    clip->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), "localPosition.y", &y);
    clip->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), "m_LocalRotation.w", &w);
    clip->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), "localRotation.y", &ry);
    // Rotation lines come first because the dump lists the rotation curves before the position
    // curves.
    std::vector<std::string> expected = KeyLines(clip->GetRotationCurves()[0].curve, "Quaternionf");
    for (const std::string& line : KeyLines(clip->GetPositionCurves()[0].curve, "Vector3f"))
        expected.push_back(line);
    // The light's two keys, (0, 1) and (1, 2), lie on a line of slope (2 - 1) / (1 - 0) = 1, so
    // the smooth tangents are 1 as well.
    expected.push_back("(Keyframe) = {time: 0, value: 1, inSlope: 1, outSlope: 1}");
    // The description's postWrapMode 2 comes out as 1 here, since the stored curve numbers its
    // wrap modes differently.
    expected.push_back("m_PostInfinity (int) = 1");
    expected.push_back("attribute (string) = \"m_Intensity\"");
    expected.push_back("classID (int) = 108");
    expected.push_back("m_SampleRate (float) = 30");
    expected.push_back("m_WrapMode (int) = 2");
    expected.push_back("functionName (string) = \"Step\"");
    expected.push_back("intParameter (int) = 3");
    // The expected lines are copies of the text, so the clip can go now, before a failed ASSERT
    // below could leave the test without destroying it.
    DestroyOneObject(clip);
    // Three rotation keys and four position keys at four lines each, plus the eight lines added by
    // hand, make 12 + 16 + 8 = 36. This catches a merge that went wrong in the same way on both
    // sides, which the comparison with the dump would miss.
    EXPECT_EQ(expected.size(), 3 * 4 + 4 * 4 + 8u);  // the keys of both whole curves, with the splits
    size_t at = 0;
    for (const std::string& line : expected)
    {
        // Searching on from the end of the last match checks the order too, and makes repeated
        // lines, such as equal slopes, match separate places in the dump.
        const size_t found = dump.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << dump;
        at = found + line.size();
    }

    // A description the clip would refuse says why.
    json bad = game;
    bad["files"][0]["objects"][0]["clip"]["curves"][0]["property"] = "localScale.q";
    WriteTextFile(folder / "bad.json", bad.dump(2));
    EXPECT_EQ(RunTool({ZARVO_DATA_BUILDER, "build", folder / "bad.json", folder / "bad"}, folder / "bad.txt"), 1);
    EXPECT_NE(ReadWholeFile(folder / "bad.txt").find("clip: curve 0: \"localScale.q\" names no component"),
              std::string::npos)
        << ReadWholeFile(folder / "bad.txt");
    // Beside components, only a game object's and a material's curves.
    bad = game;
    // The description was copied afresh, so the class is the only thing wrong with it; otherwise
    // the bad property from before could be what stops the build.
    bad["files"][0]["objects"][0]["clip"]["curves"][0]["class"] = "Texture2D";
    WriteTextFile(folder / "bad.json", bad.dump(2));
    EXPECT_EQ(RunTool({ZARVO_DATA_BUILDER, "build", folder / "bad.json", folder / "bad"}, folder / "bad.txt"), 1);
    EXPECT_NE(ReadWholeFile(folder / "bad.txt").find("is no engine component class, GameObject or Material"),
              std::string::npos)
        << ReadWholeFile(folder / "bad.txt");
}
} // namespace
