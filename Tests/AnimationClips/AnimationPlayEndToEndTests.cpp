// The real player plays legacy animation: C# scripts play looping and
// ping-pong clips on their game object's Animation component at exact frame
// steps, and the clips' events call their methods.

#include "Tests/AnimationClips/AnimationGameSupport.h"
#include "Tests/TestSupport/Concat.h"

namespace
{
using nlohmann::json;

// A 1-s clip that calls Quarter at 0.25 s and ThreeQuarter at 0.75 s.
json BeatClip(const char* name, int wrapMode)
{
    return {{"name", std::string(name) + "Clip"},
            {"class", "AnimationClip"},
            {"clip",
             {{"curves",
               {{{"path", ""}, {"class", "Transform"}, {"property", "localPosition.x"}, {"keys", {{0, 0}, {1, 1}}}}}},
              {"events",
               {{{"time", 0.25}, {"functionName", "Quarter"}}, {{"time", 0.75}, {"functionName", "ThreeQuarter"}}}},
              {"wrapMode", wrapMode}}},
            {"fields", {{"m_Name", name}}}};
}

// A game object with the probe and an Animation component that lists the clip.
void AddProbe(json& game, const std::string& name, const char* clip, float speed, float seconds)
{
    AddScriptedGameObject(game, "mainData", name, name,
                          {{"m_Enabled", 1},
                           {"m_Script", "@animationPlayProbeScript"},
                           {"m_Name", ""},
                           {"clipName", clip},
                           {"speed", speed},
                           {"seconds", seconds},
                           {"probes", 3}});
    json& file = MainData(game);
    for (json& object : file["objects"])
        if (object.value("name", "") == name)
            object["fields"]["m_Component"].push_back({111, "@" + name + "Animation"});
    file["objects"].push_back({{"name", name + "Animation"},
                               {"class", "Animation"},
                               {"fields",
                                {{"m_GameObject", "@" + name},
                                 {"m_Animation", Concat("@", clip, "Clip")},
                                 {"m_Animations", {Concat("@", clip, "Clip")}},
                                 {"m_PlayAutomatically", false}}}});
}

json AnimationGame()
{
    json game = ProbeGame(ANIMATION_PLAY_PROBE_SOURCE, {{"animationPlayProbeScript", "AnimationPlayProbe"}});
    MainData(game)["objects"].push_back(BeatClip("Beat", 2));
    MainData(game)["objects"].push_back(BeatClip("Swing", 4));
    AddProbe(game, "beat3", "Beat", 3, 3);
    AddProbe(game, "beat6", "Beat", 6, 3);
    AddProbe(game, "swing", "Swing", 1, 2);
    return game;
}
} // namespace

TEST(AnimationPlayEndToEnd, EventsCallScriptsAtEveryPass)
{
    TempFolder folder;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, AnimationGame(), log));
    // Speed 3 passes at most one event a frame, speed 6 sometimes both: 9 and 18 cycles in 3 s.
    EXPECT_NE(log.find("AnimationPlayProbe beat3 speed 3 quarter 9 threeQuarter 9 alternating True wrong states 0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("AnimationPlayProbe beat6 speed 6 quarter 18 threeQuarter 18 alternating True wrong states 0"),
              std::string::npos)
        << log;
    // What scripts read of the states; a state whose component went raises.
    for (const char* probe : {"beat3", "beat6", "swing"})
    {
        const std::string clip = probe[0] == 'b' ? "Beat" : "Swing";
        const std::string line = std::string("AnimationPlayProbe ") + probe +
                                 " same True unknown True listed 1 half 0.50 length 1.00 clip " + clip +
                                 " out of range ZarvoException Animation State out of bounds!";
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(log.find("AnimationPlayProbe swing dropped True NullReferenceException GetRef"), std::string::npos)
        << log;
    // Ping-pong: up through both events, then down through them again.
    EXPECT_NE(log.find("AnimationPlayProbe swing speed 1 quarter 2 threeQuarter 2 alternating False wrong states 0 "
                       "fired QTTQ"),
              std::string::npos)
        << log;
}
