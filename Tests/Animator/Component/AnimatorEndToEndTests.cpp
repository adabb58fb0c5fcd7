// A generic walker animated by its controller in the real player: "Idle" to
// "Stride" on exit time 0.9 over 0.25 s, a stride moving its root-motion bone
// "Body" 1 m/s forward, and copies of it without root motion, on a kinematic
// rigidbody and moving themselves at half speed.

#include "Tests/AnimationClips/AnimationGameSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{
// Builds one record for the game's object list: a name, a class and the serialized fields. A
// string such as "@walker" inside the fields refers to the record of that name, so renaming a
// record means changing its references too.
nlohmann::json Described(const std::string& name, const char* klass, nlohmann::json fields)
{
    return {{"name", name}, {"class", klass}, {"fields", std::move(fields)}};
}

// Walker / Body / Head, with its animator.
void AddWalker(nlohmann::json& objects)
{
    // nlohmann turns a braced list into an object when its entries are all pairs that start with a
    // string. The component pairs start with a number, so m_Component stays an array of [number,
    // reference] entries: 4 goes with the Transform records here, 95 with the Animator ones.
    objects.push_back(Described("walker", "GameObject",
                             {{"m_Name", "Walker"},
                              {"m_IsActive", true},
                              {"m_Component", {{4, "@walkerTransform"}, {95, "@walkerAnimator"}}}}));
    objects.push_back(Described("walkerTransform", "Transform",
                             {{"m_GameObject", "@walker"}, {"m_Children", {"@bodyTransform"}}}));
    objects.push_back(Described("walkerAnimator", "Animator",
                             {{"m_GameObject", "@walker"},
                              {"m_Enabled", 1},
                              {"m_Controller", "@Walk"},
                              {"m_Avatar", "@WalkerAvatar"}}));
    // Adds the two bones in one pass; the reference names come from the tuple, so "head" yields
    // "headTransform" with the father "@bodyTransform". The height of 1 on the head matches the
    // avatar's hierarchy and the value the idle clip holds.
    for (const auto& [name, parent, child, y] :
         {std::tuple<const char*, const char*, const char*, float>{"body", "walker", "head", 0},
          {"head", "body", nullptr, 1}})
    {
        // The copy into a std::string makes the comparison and the concatenations below work on
        // text; on the const char* they would work on pointers.
        const std::string n = name;
        objects.push_back(Described(n, "GameObject",
                                 {{"m_Name", n == "body" ? "Body" : "Head"},
                                  {"m_IsActive", true},
                                  {"m_Component", {{4, "@" + n + "Transform"}}}}));
        nlohmann::json transform = {{"m_GameObject", "@" + n},
                                    {"m_Father", std::string("@") + parent + "Transform"},
                                    {"m_LocalPosition", {{"x", 0}, {"y", y}, {"z", 0}}}};
        // The head is the leaf and has a null child, so its record gets no m_Children field. The
        // braces make a one-element array for the body.
        if (child)
            transform["m_Children"] = {std::string("@") + child + "Transform"};
        objects.push_back(Described(n + "Transform", "Transform", transform));
    }
}

} // namespace

// The test assembles a game as JSON, runs it in the player and then judges nothing but the log the
// probe script wrote. A change to the wording of a probe line therefore has to be made here as
// well.
TEST(AnimatorEndToEnd, AGenericWalkerStridesByItsRootMotion)
{
    nlohmann::json game = ProbeGame(WALKER_PROBE_SOURCE, {{"walkerProbeScript", "WalkerProbe"}});
    // A reference into the game, so the records pushed below become part of what PlayInBatchMode
    // receives.
    nlohmann::json& objects = MainData(game)["objects"];
    // Both keys hold the value 1, so the curve is flat, but they still give the clip a length of
    // one second. That length turns the exit time of 0.9 into 0.9 s.
    objects.push_back(nlohmann::json::parse(R"({"name": "Idle", "class": "AnimationClip", "fields": {"m_Name": "Idle"},
        "clip": {"type": "generic", "loop": true, "curves": [
            {"path": "Body/Head", "class": "Transform", "property": "localPosition.y", "keys": [[0, 1], [1, 1]]}]}})"));
    // The body covers 1 m in the one-second loop, which makes 0.1 m in a frame of 0.1 s. The two
    // events lie 0.02 s apart so that one frame's step can cross both, which the check on the
    // dropped controller at the end needs.
    objects.push_back(nlohmann::json::parse(R"({"name": "Stride", "class": "AnimationClip", "fields": {"m_Name": "Stride"},
        "clip": {"type": "generic", "loop": true, "rootMotionBone": "Body", "curves": [
            {"path": "Body", "class": "Transform", "property": "localPosition.z", "keys": [[0, 0, 1, 1], [1, 1, 1, 1]]},
            {"path": "Body/Head", "class": "Transform", "property": "localPosition.y",
             "keys": [[0, 1, 0, 0], [0.5, 0.8, 0, 0], [1, 1, 0, 0]]}],
        "events": [{"time": 0.5, "functionName": "Step"}, {"time": 0.52, "functionName": "After"}]}})"));
    // Idle is left at 0.9 s and the blend ends at about 1.15 s, so by 2 s the walker has had
    // roughly 0.85 s of full stride after the blend.
    objects.push_back(nlohmann::json::parse(R"({"name": "Walk", "class": "AnimatorController", "fields": {"m_Name": "Walk"},
        "controller": {"layers": [{"name": "Base Layer", "defaultState": "Idle",
            "states": [{"name": "Idle", "clip": "@Idle", "loop": true}, {"name": "Stride", "clip": "@Stride", "loop": true}],
            "transitions": [{"from": "Idle", "to": "Stride", "duration": 0.25,
                             "conditions": [{"mode": "exitTime", "exitTime": 0.9}]}]}]}})"));
    // The root-motion bone is named here as well as in the Stride clip, and both have to mean the
    // same bone.
    objects.push_back(nlohmann::json::parse(R"({"name": "WalkerAvatar", "class": "Avatar", "fields": {"m_Name": "WalkerAvatar"},
        "avatar": {"type": "generic", "rootMotionBone": "Body", "hierarchy": [{"name": "Walker"},
            {"name": "Body", "parent": "Walker"}, {"name": "Head", "parent": "Body", "position": [0, 1, 0]}]}})"));
    AddWalker(objects);
    AddScriptedGameObject(game, "mainData", "probe", "WalkerProbe",
                          {{"m_Enabled", 1}, {"m_Script", "@walkerProbeScript"}, {"m_Name", ""}, {"walker", "@walker"}});
    TempFolder folder;
    std::string log;
    // A fatal failure inside a called function ends that function alone. The macro ends this test
    // too, which otherwise would go on to search an empty log.
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, game, log));
    EXPECT_NE(log.find("WalkerProbe start True True Normal True;"), std::string::npos) << log;

    // Striding (from the step that ends the transition on) the walker moves 0.1 on z a frame.
    for (int frame = 13; frame <= 19; ++frame)
    {
        // The space after the number belongs to the search text: without it, "frame 1" would also
        // match "frame 13".
        const std::string stride = ProbeLine(log, "WalkerProbe frame " + std::to_string(frame) + " ");
        ASSERT_FALSE(stride.empty()) << log;
        EXPECT_NEAR(ProbeNumber(stride, "dz "), 0.1, 0.002) << stride;
    }
    // Frame 3 lies well before the exit time, so the head must stand at its idle height and the
    // walker must not have moved.
    const std::string idle = ProbeLine(log, "WalkerProbe frame 3 ");
    EXPECT_NEAR(ProbeNumber(idle, "height "), 1.0, 1e-3) << idle;
    EXPECT_NEAR(ProbeNumber(idle, "dz "), 0.0, 1e-3) << idle;
    // The head's curve dips from 1 to 0.8 in the middle of the loop. The check asks for any clear
    // dip and leaves the exact phase open.
    EXPECT_LT(ProbeNumber(ProbeLine(log, "WalkerProbe frame 17 "), "height "), 0.999) << "the stride's head bobs";

    const std::string end = ProbeLine(log, "WalkerProbe at 2.00s ");
    ASSERT_FALSE(end.empty()) << log;
    std::istringstream in(end);
    // The line holds numbers separated by label words, which are read into "word" and dropped. If
    // the line has another layout, the values not read stay 0 and the range checks below fail.
    double walked = 0, stillX = 0, stillZ = 0, body = 0, half = 0;
    std::string word;
    in >> walked >> word >> stillX >> stillZ >> word >> body >> word >> half;
    // A blend rising evenly over 0.25 s at 1 m/s adds about 0.125 m to the 0.85 m of full stride,
    // about 0.98 m in all. The bounds leave room for the frame on which the transition starts.
    EXPECT_GT(walked, 0.7) << end;
    EXPECT_LT(walked, 1.2) << end;
    // This copy stands at x = 5, so both axes are compared with its starting place.
    EXPECT_NEAR(stillX, 5, 1e-4) << end;
    EXPECT_NEAR(stillZ, 0, 1e-4) << "without root motion it stays in place: " << end;
    // The kinematic body takes each move in the next physics step: one frame behind.
    EXPECT_NEAR(body, walked - 0.1, 0.02) << "the rigidbody carries it: " << end;
    EXPECT_NEAR(half, walked / 2, 0.02) << "its OnAnimatorMove moves it at half speed: " << end;

    // Events: the half-speed walker hears the stride's later event; the one whose
    // handler dropped its controller in the same step does not.
    EXPECT_NE(log.find("WalkerProbe half after;"), std::string::npos) << log;
    // This line proves that the handler ran and dropped the controller. Without it, the missing
    // "swapper after" below could simply mean that no event was ever fired.
    EXPECT_NE(log.find("WalkerProbe swapped;"), std::string::npos) << log;
    EXPECT_EQ(log.find("WalkerProbe swapper after;"), std::string::npos) << log;
}

namespace
{
// Hand / Body / Arm: the body's height tells the locomotion clip, the arm's x the wave, its z the arms layer.
void AddDeckHand(nlohmann::json& objects)
{
    // The hierarchy is a plain chain, and its object names must spell the paths "Body" and
    // "Body/Arm" that the clips below use.
    objects.push_back(Described("hand", "GameObject",
                             {{"m_Name", "Hand"}, {"m_IsActive", true},
                              {"m_Component", {{4, "@handTransform"}, {95, "@handAnimator"}}}}));
    objects.push_back(Described("handTransform", "Transform", {{"m_GameObject", "@hand"}, {"m_Children", {"@torsoTransform"}}}));
    objects.push_back(Described("handAnimator", "Animator",
                             {{"m_GameObject", "@hand"}, {"m_Enabled", 1}, {"m_Controller", "@Deck"},
                              {"m_Avatar", "@HandAvatar"}}));
    objects.push_back(Described("torso", "GameObject",
                             {{"m_Name", "Body"}, {"m_IsActive", true}, {"m_Component", {{4, "@torsoTransform"}}}}));
    objects.push_back(Described("torsoTransform", "Transform",
                             {{"m_GameObject", "@torso"}, {"m_Father", "@handTransform"}, {"m_Children", {"@armTransform"}}}));
    objects.push_back(Described("arm", "GameObject",
                             {{"m_Name", "Arm"}, {"m_IsActive", true}, {"m_Component", {{4, "@armTransform"}}}}));
    objects.push_back(Described("armTransform", "Transform", {{"m_GameObject", "@arm"}, {"m_Father", "@torsoTransform"}}));
}

// Makes a clip of one second with a single curve from one value to another. Equal values give a
// constant, so GenericClip("Walk", ..., 1, 1, true) holds the height 1 for the whole loop.
nlohmann::json GenericClip(const char* name, const char* path, const char* property, float from, float to, bool loop)
{
    nlohmann::json clip = {{"name", name}, {"class", "AnimationClip"}, {"fields", {{"m_Name", name}}}};
    // The extra pair of braces around the curve makes "curves" an array with one object in it. The
    // keys start with numbers and so stay [time, value] arrays.
    clip["clip"] = {{"type", "generic"}, {"loop", loop},
                    {"curves", {{{"path", path}, {"class", "Transform"}, {"property", property},
                                 {"keys", {{0, from}, {1, to}}}}}}};
    return clip;
}
} // namespace

TEST(AnimatorEndToEnd, ADeckHandBlendsWavesAndPlaysBackWhatItRecorded)
{
    nlohmann::json game = ProbeGame(DECK_HAND_PROBE_SOURCE, {{"deckHandProbeScript", "DeckHandProbe"}});
    nlohmann::json& objects = MainData(game)["objects"];
    // The three locomotion clips hold the heights 0, 1 and 2, so a blend of two of them shows as a
    // height in between: equal parts of Idle and Walk give 0.5.
    objects.push_back(GenericClip("Idle", "Body", "localPosition.y", 0, 0, true));
    objects.push_back(GenericClip("Walk", "Body", "localPosition.y", 1, 1, true));
    objects.push_back(GenericClip("Run", "Body", "localPosition.y", 2, 2, true));
    // The wave does not loop and drives x, while Swing drives z. On separate axes the two layers
    // can be told apart on the same arm.
    objects.push_back(GenericClip("WaveClip", "Body/Arm", "localPosition.x", 0, 1, false));
    objects.push_back(GenericClip("Swing", "Body/Arm", "localPosition.z", 0, 1, true));
    // The blend tree's thresholds 0, 0.5 and 1 are the speeds at which one clip has the full
    // weight. The wave can start from any state through its trigger and returns to Move by itself
    // at 0.9 of its clip.
    objects.push_back(nlohmann::json::parse(R"({"name": "Deck", "class": "AnimatorController", "fields": {"m_Name": "Deck"},
        "controller": {"parameters": [{"name": "Speed", "type": "float"}, {"name": "Wave", "type": "trigger"}],
          "layers": [{"name": "Base Layer", "defaultState": "Move",
            "states": [{"name": "Move", "loop": true, "blendTree": {"parameter": "Speed", "children": [
                           {"clip": "@Idle", "threshold": 0}, {"clip": "@Walk", "threshold": 0.5},
                           {"clip": "@Run", "threshold": 1}]}},
                       {"name": "Wave", "clip": "@WaveClip"}],
            "transitions": [{"from": "Wave", "to": "Move", "duration": 0.2,
                             "conditions": [{"mode": "exitTime", "exitTime": 0.9}]}],
            "anyStateTransitions": [{"to": "Wave", "duration": 0.3, "conditions": [{"mode": "if", "parameter": "Wave"}]}]},
           {"name": "Arms", "blending": "additive", "weight": 0, "defaultState": "Swing",
            "skeletonMask": [{"path": "Body/Arm", "weight": 1}],
            "states": [{"name": "Swing", "clip": "@Swing", "loop": true}]}]}})"));
    // Unlike the walker's avatar, this one names no root-motion bone, so the curve on Body is an
    // ordinary height curve.
    objects.push_back(nlohmann::json::parse(R"({"name": "HandAvatar", "class": "Avatar", "fields": {"m_Name": "HandAvatar"},
        "avatar": {"type": "generic", "hierarchy": [{"name": "Hand"}, {"name": "Body", "parent": "Hand"},
            {"name": "Arm", "parent": "Body"}]}})"));
    AddDeckHand(objects);
    AddScriptedGameObject(game, "mainData", "probe", "DeckHandProbe",
                          {{"m_Enabled", 1}, {"m_Script", "@deckHandProbeScript"}, {"m_Name", ""}, {"hand", "@hand"}});
    TempFolder folder;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, game, log));

    // Each speed plays its clip alone.
    for (const auto& [frame, clip] : {std::pair<int, const char*>{3, "Idle"}, {5, "Walk"}, {7, "Run"}})
    {
        const std::string weights = ProbeLine(log, "DeckHandProbe weights " + std::to_string(frame) + " ");
        ASSERT_FALSE(weights.empty()) << log;
        EXPECT_NEAR(ProbeNumber(weights, std::string(clip) + " "), 1.0, 1e-3) << weights;
    }
    // The wave's transition runs 0.3 s: three frames of rising progress towards "Wave".
    double last = -1;
    // Counts the frames that reported a transition. The loop below skips frames without a line, so
    // with no lines at all it would check nothing; the count rules that out.
    int transitionFrames = 0;
    for (int frame = 8; frame <= 14; ++frame)
    {
        const std::string line = ProbeLine(log, "DeckHandProbe transition " + std::to_string(frame) + " ");
        if (line.empty())
            continue;
        ++transitionFrames;
        // std::stod reads the number at the start of the line and stops at the text behind it.
        // "last" starts at -1 so that a first progress of 0 still counts as rising.
        const double progress = std::stod(line);
        EXPECT_GT(progress, last) << line;
        last = progress;
        EXPECT_NE(line.find("wave True"), std::string::npos) << line;
    }
    EXPECT_GE(transitionFrames, 2) << log;
    EXPECT_NE(log.find("DeckHandProbe arms 1.00;"), std::string::npos) << log;

    // 30 frames recorded from 0 s to 2.9 s; playback at 1.5 s restores the 16th, frame 30's state.
    EXPECT_NE(log.find("DeckHandProbe recorded 0.00 2.90;"), std::string::npos) << log;
    const std::string recorded = ProbeLine(log, "DeckHandProbe state 30 ");
    const std::string restored = ProbeLine(log, "DeckHandProbe state 45 ");
    ASSERT_FALSE(recorded.empty()) << log;
    ASSERT_FALSE(restored.empty()) << log;
    // Both lines start with a state hash and a time. The restored one goes on with a label and the
    // playback time, which is why more is read from it.
    std::istringstream a(recorded), b(restored);
    long hashA = 0, hashB = 0;
    double timeA = 0, timeB = 0, playback = 0;
    std::string word;
    a >> hashA >> timeA;
    b >> hashB >> timeB >> word >> playback;
    EXPECT_EQ(hashA, hashB) << recorded << " / " << restored;
    EXPECT_NEAR(timeA, timeB, 2e-3) << recorded << " / " << restored;
    EXPECT_NEAR(playback, 1.5, 1e-6) << restored;
}
