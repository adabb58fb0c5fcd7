// The real player writes what legacy clips animate: a child's position,
// rotation and scale under every wrap mode, two clips mixed by weight, a
// compressed copy of a clip, a curve a script adds for a script's field, and
// stored curves for a material's colour, a blend shape and an active flag.

#include "Tests/AnimationClips/AnimationGameSupport.h"

#include <map>
#include <sstream>
#include <vector>

namespace
{
using nlohmann::json;

json Curve(const char* property, float from, float to)
{
    return {{"path", "arm"},
            {"class", "Transform"},
            {"property", property},
            {"keys", {{0, from, 0, 0}, {1, to, 0, 0}}}};
}

// Over 1 s with flat slopes: x 0 to 2, from identity to 90 degrees about y, scale 1 to 3.
json MoveClip(const std::string& name, int wrapMode, bool compressed, float frameRate = 60)
{
    const float half = 0.70710678f;
    json curves = {Curve("localPosition.x", 0, 2), Curve("localPosition.y", 0, 0), Curve("localPosition.z", 0, 0),
                   Curve("localRotation.x", 0, 0), Curve("localRotation.y", 0, half), Curve("localRotation.z", 0, 0),
                   Curve("localRotation.w", 1, half), Curve("localScale.x", 1, 3),     Curve("localScale.y", 1, 3),
                   Curve("localScale.z", 1, 3)};
    return {{"name", name},
            {"class", "AnimationClip"},
            {"clip", {{"curves", curves}, {"wrapMode", wrapMode}, {"compressed", compressed}, {"frameRate", frameRate}}},
            {"fields", {{"m_Name", name}}}};
}

// x held at 4.
json HoldClip(const std::string& name = "Hold")
{
    return {{"name", name},
            {"class", "AnimationClip"},
            {"clip", {{"curves", {Curve("localPosition.x", 4, 4)}}, {"wrapMode", 2}}},
            {"fields", {{"m_Name", name}}}};
}

json* Named(json& file, const std::string& name)
{
    for (json& object : file["objects"])
        if (object.value("name", "") == name)
            return &object;
    return nullptr;
}

// A root with the probe and an Animation component listing the clips, over a
// child "arm" with a PoseTarget.
void AddRig(json& game, const std::string& name, const std::vector<std::string>& clips, const std::string& mode,
            int probes)
{
    AddScriptedGameObject(game, "mainData", name, name,
                          {{"m_Enabled", 1},
                           {"m_Script", "@animationPoseProbeScript"},
                           {"m_Name", ""},
                           {"clipName", clips[0]},
                           {"otherClip", clips.size() > 1 ? clips[1] : ""},
                           {"mode", mode},
                           {"probes", probes}});
    const std::string arm = name + "Arm";
    // The child's PoseTarget is stored with the level.
    AddScriptedGameObject(game, "mainData", arm, "arm",
                          {{"m_Enabled", 1}, {"m_Script", "@poseTargetScript"}, {"m_Name", ""}, {"level", 0}});
    json& file = MainData(game);
    (*Named(file, arm + "Transform"))["fields"]["m_Father"] = "@" + name + "Transform";
    (*Named(file, name + "Transform"))["fields"]["m_Children"] = {"@" + arm + "Transform"};
    (*Named(file, name))["fields"]["m_Component"].push_back({111, "@" + name + "Animation"});
    json list = json::array();
    for (const std::string& clip : clips)
        list.push_back("@" + clip);
    file["objects"].push_back({{"name", name + "Animation"},
                               {"class", "Animation"},
                               {"fields",
                                {{"m_GameObject", "@" + name},
                                 {"m_Animation", "@" + clips[0]},
                                 {"m_Animations", list},
                                 {"m_PlayAutomatically", false}}}});
}

// Over 1 s with flat slopes: the arm's material red 0 to 1 and its blend
// shape "Lift" 0 to 100; the active flag of the arm's child "flag" from 1 at
// 0 s to 0 at 0.6 s (off from then on).
json PropsClip()
{
    const json curves = {{{"path", "arm"}, {"class", "Material"}, {"property", "_Color.r"}, {"keys", {{0, 0, 0, 0}, {1, 1, 0, 0}}}},
                         {{"path", "arm"},
                          {"class", "SkinnedMeshRenderer"},
                          {"property", "blendShape.Lift"},
                          {"keys", {{0, 0, 0, 0}, {1, 100, 0, 0}}}},
                         {{"path", "arm/flag"},
                          {"class", "GameObject"},
                          {"property", "m_IsActive"},
                          {"keys", {{0, 1, 0, 0}, {0.6, 0, 0, 0}}}}};
    return {{"name", "Props"},
            {"class", "AnimationClip"},
            {"clip", {{"curves", curves}, {"wrapMode", 2}}},
            {"fields", {{"m_Name", "Props"}}}};
}

// The arm of the rig drawn by a skinned renderer of a quad with the blend
// shape "Lift" and a material of its own, over a child "flag".
void AddProps(json& game, const std::string& rig)
{
    json& file = MainData(game);
    const std::string arm = rig + "Arm";
    file["objects"].push_back(
        {{"name", "liftMesh"},
         {"class", "Mesh"},
         {"mesh",
          {{"vertices", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}},
           {"subMeshes", {{0, 2, 1, 1, 2, 3}}},
           {"blendShapes",
            {{{"name", "Lift"},
              {"frames",
               {{{"weight", 100}, {"vertices", {{{"index", 2}, {"position", {0, 1, 0}}}}}}}}}}}}}});
    file["objects"].push_back({{"name", "propsMaterial"},
                               {"class", "Material"},
                               {"fields",
                                {{"m_Name", "Props Paint"},
                                 {"m_Shader", "@builtin:Diffuse"},
                                 {"m_SavedProperties", {{"m_Colors", {{{{"name", "_Color"}}, {0.5, 0.5, 0.5, 1}}}}}}}}});
    (*Named(file, arm))["fields"]["m_Component"].push_back({137, "@" + arm + "Renderer"});
    file["objects"].push_back({{"name", arm + "Renderer"},
                               {"class", "SkinnedMeshRenderer"},
                               {"fields",
                                {{"m_GameObject", "@" + arm},
                                 {"m_Enabled", true},
                                 {"m_Materials", {"@propsMaterial"}},
                                 {"m_Mesh", "@liftMesh"}}}});
    const std::string flag = rig + "Flag";
    file["objects"].push_back({{"name", flag},
                               {"class", "GameObject"},
                               {"fields", {{"m_Name", "flag"}, {"m_IsActive", true}, {"m_Component", {{4, "@" + flag + "Transform"}}}}}});
    file["objects"].push_back({{"name", flag + "Transform"},
                               {"class", "Transform"},
                               {"fields", {{"m_GameObject", "@" + flag}, {"m_Father", "@" + arm + "Transform"}}}});
    (*Named(file, arm + "Transform"))["fields"]["m_Children"] = {"@" + flag + "Transform"};
}

json PoseGame(bool culledOnly = false)
{
    json game = ProbeGame(ANIMATION_POSE_PROBE_SOURCE,
                          {{"animationPoseProbeScript", "AnimationPoseProbe"}, {"poseTargetScript", "PoseTarget"}});
    json& kept = MainData(game)["objects"];
    kept.push_back(MoveClip("MoveLoop", 2, false));
    kept.push_back(MoveClip("MovePingPong", 4, false));
    kept.push_back(MoveClip("MoveClamp", 8, false));
    kept.push_back(MoveClip("MoveOnce", 1, false));
    kept.push_back(MoveClip("MoveCompressed", 2, true));
    kept.push_back(HoldClip());
    kept.push_back(MoveClip("Extras", 2, false));
    kept.push_back(MoveClip("Walk", 2, false, 30));
    kept.push_back(HoldClip("Run"));
    kept.push_back(PropsClip());
    if (culledOnly)
    {
        AddRig(game, "culled", {"MoveLoop"}, "culled", 1);
        return game;
    }
    const int probes = 11;
    AddRig(game, "loop", {"MoveLoop"}, "", probes);
    AddRig(game, "pingpong", {"MovePingPong"}, "", probes);
    AddRig(game, "clamp", {"MoveClamp"}, "", probes);
    AddRig(game, "once", {"MoveOnce"}, "", probes);
    AddRig(game, "compressed", {"MoveCompressed"}, "", probes);
    AddRig(game, "mix", {"MoveLoop", "Hold"}, "mix", probes);
    AddRig(game, "extras", {"Extras"}, "extras", probes);
    AddRig(game, "crossfade", {"Walk", "Run"}, "crossfade", probes);
    AddRig(game, "half", {"Walk"}, "half", probes);
    AddRig(game, "api", {"Walk"}, "api", probes);
    AddRig(game, "props", {"Props"}, "props", probes);
    AddProps(game, "props");
    return game;
}

// What a probe logged at time t (as "0.25"): "position ... rotation ... scale ...", then its mode's values.
std::string ProbeAt(const std::string& log, const std::string& probe, const std::string& t)
{
    return ProbeLine(log, "AnimationPoseProbe " + probe + " t " + t + " ");
}

// The logged numbers of a probe's line at time t: position, rotation, scale (10 values).
std::vector<float> Pose(const std::string& log, const std::string& probe, const char* t)
{
    std::istringstream in(ProbeAt(log, probe, t));
    std::vector<float> values;
    std::string word;
    if (!(in >> word) || word != "position")
        return {};
    while (in >> word && values.size() < 10)
        if (word != "rotation" && word != "scale")
            values.push_back(std::stof(word));
    return values;
}

void ExpectPose(const std::vector<float>& pose, std::vector<float> expected, float tolerance, const std::string& what)
{
    ASSERT_EQ(pose.size(), 10u) << what;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(pose[i], expected[i], tolerance) << what << " value " << i;
}
} // namespace

TEST(AnimationPoseEndToEnd, ClipsDriveTheChildUnderEveryWrapMode)
{
    TempFolder folder;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, PoseGame(), log));

    const float e = 0.0001f;
    // x = 2 (3s^2 - 2s^3); the rotation halfway is 45 degrees about y; scale 1 to 3.
    const std::map<std::string, float> x = {{"0.25", 0.3125f}, {"0.50", 1.0f}, {"0.75", 1.6875f}, {"1.00", 2.0f}};
    for (const auto& [t, value] : x)
        ExpectPose(Pose(log, "loop", t.c_str()), {t == "1.00" ? 0.0f : value, 0, 0}, e, "loop at " + t);
    ExpectPose(Pose(log, "loop", "0.50"), {1, 0, 0, 0, 0.382683f, 0, 0.92388f, 2, 2, 2}, e, "loop pose halfway");
    // At 1.25 s: Loop is back at 0.25 s, PingPong on its way back at 0.75 s,
    // ClampForever holds the end, Once ended on it.
    ExpectPose(Pose(log, "loop", "1.25"), {0.3125f}, e, "loop at 1.25");
    ExpectPose(Pose(log, "pingpong", "1.25"), {1.6875f}, e, "ping-pong at 1.25");
    ExpectPose(Pose(log, "clamp", "1.25"), {2, 0, 0, 0, 0.707107f, 0, 0.707107f, 3, 3, 3}, e, "clamp at 1.25");
    ExpectPose(Pose(log, "once", "1.25"), {2, 0, 0, 0, 0.707107f, 0, 0.707107f, 3, 3, 3}, e, "once at 1.25");
    // Weights 1 and 3 on one layer: a quarter of Move's x, three quarters of Hold's 4.
    ExpectPose(Pose(log, "mix", "0.50"), {0.25f * 1.0f + 0.75f * 4.0f}, e, "mix halfway");
    // The compressed rotation curves stay close to the plain ones.
    for (const char* t : {"0.25", "0.50", "0.75"})
        ExpectPose(Pose(log, "compressed", t), Pose(log, "loop", t), 0.004f, std::string("compressed at ") + t);
    // A curve a script added for a script's float field (0 to 2, flat slopes).
    const std::map<std::string, std::string> levels = {{"0.25", "0.3125"}, {"0.50", "1"}, {"0.75", "1.6875"}};
    for (const auto& [t, level] : levels)
    {
        const std::string line = ProbeAt(log, "extras", t);
        ASSERT_NE(line.find(" level "), std::string::npos) << t << "\n" << log;
        EXPECT_EQ(line.substr(line.find(" level ")), " level " + level) << t;
    }
}

TEST(AnimationPoseEndToEnd, ClipsDriveAMaterialColourABlendShapeAndAnActiveFlag)
{
    TempFolder folder;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, PoseGame(), log));

    // Red and weight follow 3s^2 - 2s^3; the flag is on until 0.6 s and the
    // loop turns it on again at 1.25 s.
    const std::map<std::string, std::string> props = {{"0.25", " red 0.15625 weight 15.625 flag True"},
                                                      {"0.50", " red 0.5 weight 50 flag True"},
                                                      {"0.75", " red 0.84375 weight 84.375 flag False"},
                                                      {"1.25", " red 0.15625 weight 15.625 flag True"}};
    for (const auto& [t, expected] : props)
    {
        const std::string line = ProbeAt(log, "props", t);
        ASSERT_NE(line.find(" red "), std::string::npos) << t << "\n" << log;
        EXPECT_EQ(line.substr(line.find(" red ")), expected) << line;
    }
}

TEST(AnimationPoseEndToEnd, ScriptsCrossFadeCutAndSampleClips)
{
    TempFolder folder;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, PoseGame(), log));

    // CrossFade("Run", 1) two frames (0.5 s) after Walk's play, at four frames a second.
    const std::map<std::string, std::string> weights = {{"0.50", "0.75 0 playing True"},
                                                        {"0.75", "0.5 0.25 playing True"},
                                                        {"1.00", "0.25 0.5 playing True"},
                                                        {"1.25", "0 0.75 playing True"},
                                                        {"1.50", "0 1 playing False"}};
    for (const auto& [t, expected] : weights)
    {
        const std::string line = ProbeAt(log, "crossfade", t);
        ASSERT_NE(line, "") << t << "\n" << log;
        EXPECT_NE(line.find(" weights " + expected), std::string::npos) << line;
    }
    // One frame after the call: 2/3 of Walk's x at 0.75 s and 1/3 of Run's 4.
    ExpectPose(Pose(log, "crossfade", "0.75"), {2.0f / 3.0f * 1.6875f + 4.0f / 3.0f}, 0.0001f, "cross-fade pose");
    // Frames 0 to 15 of the 30-fps Walk: its first half, looping.
    ExpectPose(Pose(log, "half", "0.25"), {0.3125f}, 0.0001f, "half at 0.25");
    ExpectPose(Pose(log, "half", "0.50"), {0}, 0.0001f, "half at 0.50");
    ExpectPose(Pose(log, "half", "0.75"), {0.3125f}, 0.0001f, "half at 0.75");

    EXPECT_NE(log.find("AnimationPoseProbe api at count ZarvoException Animation State out of bounds! normalized 1 "
                       "culling 1 1 True bounds 0 0 queued unknown True clips 2 same True"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The animation state Nope could not be played because it couldn't be found!"),
              std::string::npos);
    EXPECT_NE(log.find("AnimationPoseProbe api sampled 0.3125 root scale 1 null clip NullReferenceException"),
              std::string::npos)
        << log;
}

TEST(AnimationPoseEndToEnd, AnAnimationCulledByRenderersWaitsUntilSeen)
{
    TempFolder folder;
    std::string player;
    ASSERT_NO_FATAL_FAILURE(BuildGame(folder, PoseGame(true), player));
    EnvironmentList environment = PlayerLeakSuppressions(folder);
    // Rendered on the headless OpenGL device (no batch mode), whose driver's
    // thread-local blocks the leak checker's bookkeeping misreads.
    const char* asan = getenv("ASAN_OPTIONS");
    environment.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":intercept_tls_get_addr=0"});
    const PlayerRun run = RunPlayer(
        player, {"-screen-width", "320", "-screen-height", "240", "-logfile", folder / "log.txt"}, environment);
    const std::string log = ReadWholeFile(folder / "log.txt");
    ASSERT_TRUE(run.exited && run.exitCode == 0) << run.out << run.err << log;
    // Behind the camera it stays at its play time; moved into view in the
    // frame at 0.5 s, it is seen when that frame renders and catches up.
    const std::map<std::string, std::string> times = {
        {"0.00", "0"}, {"0.25", "0"}, {"0.50", "0"}, {"0.75", "0.75"}, {"1.00", "1"}};
    for (const auto& [t, expected] : times)
    {
        const std::string line = ProbeAt(log, "culled", t);
        ASSERT_NE(line.find(" time "), std::string::npos) << t << "\n" << log;
        EXPECT_EQ(line.substr(line.find(" time ")), " time " + expected) << line;
    }
}
