// The animators' full frame (state pass and pose pass) of 200 generic
// animators, each playing a looping clip over 60 bound transforms (a varying
// local position each), on the main thread alone, on one worker, on four and
// on every processor but one; beside a plain loop on one thread that samples
// the same cubic segments with a cursor per curve and writes the same
// transforms with the same change bits and notification.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Component/AnimatorUpdateManager.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tools/DataBuilder/Animator/ControllerDescription.h"
#include "Tools/DataBuilder/Clips/ClipDescription.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kAnimators = 200;
constexpr int kBones = 60;
constexpr float kLength = 2.0f; // seconds; the clip loops
// Nine keys over 2 seconds give eight eased segments of 0.25 s, each covering 15 frames of kDelta.
constexpr int kKeys = 9;
constexpr float kDelta = 1.0f / 60;

struct Key
{
    float time;
    float value;
};

// One segment's cubic, highest power first, as the clip stores it.
struct Segment
{
    float time;
    float c[4];
};

// Flat tangents: each segment eases from key to key.
std::vector<Segment> Segments(const std::vector<Key>& keys)
{
    std::vector<Segment> out;
    // keys must not be empty, and its times must strictly increase, because dt is a divisor and
    // the last key is read below.
    for (size_t k = 0; k + 1 < keys.size(); ++k)
    {
        const float dt = keys[k + 1].time - keys[k].time;
        const float delta = (keys[k + 1].value - keys[k].value) / dt;
        // delta is a slope, so the cubic runs from one value to the next with zero slope at both
        // ends. Going from 0 to 1 in 0.25 s, delta is 4 and the coefficients are -128, 48, 0, 0;
        // at u = 0.25 that is -2 + 3 = 1.
        out.push_back({keys[k].time, {-2 * delta / (dt * dt), 3 * delta / dt, 0, keys[k].value}});
    }
    // A constant segment from the last key on holds its value for a time at or past the end, so
    // nine keys give nine segments.
    out.push_back({keys.back().time, {0, 0, 0, keys.back().value}});
    return out;
}

// Appended rather than added: g++ 12 warns falsely about "b" + a string.
std::string BoneName(int bone)
{
    std::string name = "b";
    name += std::to_string(bone);
    return name;
}

struct Scene
{
    Scene()
    {
        StartSceneManagers();
        CreateMessageDispatchTable();
        if (!GetMessageDispatchTable().IsSupportMatrixBuilt())
            BuildMessageDispatchSupport();
        std::mt19937 random(11);
        std::uniform_real_distribution<float> value(-1, 1);
        nlohmann::json curves = nlohmann::json::array();
        keys.resize(kBones);
        for (int bone = 0; bone < kBones; ++bone)
            for (const char* axis : {"x", "y", "z"})
            {
                nlohmann::json list = nlohmann::json::array();
                std::vector<Key> curveKeys;
                for (int k = 0; k < kKeys; ++k)
                {
                    const float t = kLength * k / (kKeys - 1);
                    const float v = value(random);
                    // The same time and value go to the clip's description and to the peer's
                    // segments; changing one without the other would make the two sides sample
                    // different motion.
                    list.push_back({t, v, 0, 0});
                    curveKeys.push_back({t, v});
                }
                // Axes are appended in x, y, z order, which is the 0, 1, 2 the peer uses as its
                // second index.
                keys[bone].push_back(Segments(curveKeys));
                // The path is the same BoneName given to the child objects below, which is how a
                // curve finds its transform.
                curves.push_back({{"path", BoneName(bone)},
                                  {"class", "Transform"},
                                  {"property", std::string("localPosition.") + axis},
                                  {"keys", list}});
            }
        clip = static_cast<AnimationClip*>(
            Object::CreateByClassID(ClassID(AnimationClip), 0, kMemBaseObject, kCreateObjectDefault));
        clip->Reset();
        clip->SetName("Sway");
        std::string error;
        databuilder::BuildDescribedClip(*clip, {{"type", "generic"}, {"loop", true}, {"curves", curves}}, &error);
        controller = static_cast<AnimatorController*>(
            Object::CreateByClassID(ClassID(AnimatorController), 0, kMemBaseObject, kCreateObjectDefault));
        controller->Reset();
        std::vector<std::string> slots;
        databuilder::BuildDescribedController(
            *controller,
            nlohmann::json::parse(R"({"layers": [{"name": "Base", "defaultState": "Sway",
                "states": [{"name": "Sway", "clip": "@Sway", "loop": true}]}]})"),
            slots, &error);
        // The description names the clip only as "@Sway"; each slot the builder reports is filled
        // with the one real clip before FinishLoading runs.
        controller->GetAnimationClipsForEditing().assign(slots.size(), PPtr<AnimationClip>(clip));
        controller->FinishLoading(kDefaultAwakeFromLoad);

        for (int a = 0; a < kAnimators; ++a)
        {
            GameObject* root = CreateGameObject("animated", "Transform", nullptr);
            std::vector<Transform*> bones;
            for (int bone = 0; bone < kBones; ++bone)
            {
                GameObject* child = CreateGameObject(BoneName(bone).c_str(), "Transform", nullptr);
                // The children are named and parented before the Animator is added, so the
                // hierarchy the curves' paths refer to is complete when the controller is
                // attached.
                child->GetTransform().SetParent(&root->GetTransform(), Transform::kLocalPositionStays);
                bones.push_back(&child->GetTransform());
            }
            AddComponentsByName(*root, "Animator", nullptr);
            Animator* animator = root->QueryComponent<Animator>();
            animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
            animators.push_back(animator);
            roots.push_back(&root->GetTransform());
            // Index a picks the same object in animators, roots and peerBones, and the peer writes
            // to the very transforms the animators drive.
            peerBones.push_back(bones);
        }
    }

    AnimationClip* clip = nullptr;
    AnimatorController* controller = nullptr;
    std::vector<Animator*> animators;
    std::vector<Transform*> roots;
    std::vector<std::vector<Transform*>> peerBones;
    std::vector<std::vector<std::vector<Segment>>> keys; // bone, axis, segments
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

// workers < 0: every processor but one.
void RunAnimators(benchmark::State& state, int workers)
{
    Scene& scene = GetScene();
    // Starts from no scheduler whatever ran before; with workers at 0 none is created and the main
    // thread does the work alone.
    DestroyJobScheduler();
    // hardware_concurrency may return 0. Converting to int before subtracting gives -1 rather than
    // a huge unsigned value, and max raises that to 1; 8 processors give 7.
    if (workers < 0)
        workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    if (workers > 0)
        CreateJobScheduler(workers);
    AnimatorUpdateManager& manager = *AnimatorUpdateManager::Get();
    for (auto _ : state)
    {
        // The state pass runs over all 200 animators before the pose pass. The animators are not
        // reset between iterations, so successive iterations play successive frames.
        manager.UpdateAnimators(scene.animators.data(), scene.animators.size(), kDelta, true, false, 0);
        manager.UpdateAnimators(scene.animators.data(), scene.animators.size(), kDelta, false, true, 0);
    }
    state.counters["workers"] = workers;
    DestroyJobScheduler();
}

void BM_AnimatorFrameMainThread(benchmark::State& state)
{
    RunAnimators(state, 0);
}

void BM_AnimatorFrameOneWorker(benchmark::State& state)
{
    RunAnimators(state, 1);
}

void BM_AnimatorFrameFourWorkers(benchmark::State& state)
{
    RunAnimators(state, 4);
}

void BM_AnimatorFrameAllWorkers(benchmark::State& state)
{
    RunAnimators(state, -1);
}

// The peer: per animator its clip time, a cursor per curve, the sampled
// positions written into the same transforms, the root's changes sent.
void BM_PlainSampleAndWriteLoop(benchmark::State& state)
{
    Scene& scene = GetScene();
    struct Peer
    {
        float time = 0;
        std::vector<uint32_t> cursors = std::vector<uint32_t>(3 * kBones);
    };
    std::vector<Peer> peers(kAnimators);
    for (auto _ : state)
    {
        for (int a = 0; a < kAnimators; ++a)
        {
            Peer& p = peers[a];
            const float previous = p.time;
            p.time = std::fmod(p.time + kDelta, kLength);
            // Cursors only move forward, so a wrapped time needs them back at 0: from 1.99 the
            // next time is about 0.007, and an old cursor would stay on a late segment.
            if (p.time < previous)
                std::fill(p.cursors.begin(), p.cursors.end(), 0u);
            for (int bone = 0; bone < kBones; ++bone)
            {
                float v[3];
                for (int axis = 0; axis < 3; ++axis)
                {
                    const std::vector<Segment>& segments = scene.keys[bone][axis];
                    uint32_t& at = p.cursors[bone * 3 + axis];
                    // Moves to the last segment that has started. At 0.3 s it stops on the one
                    // from 0.25, because the next starts at 0.5, and u is 0.05; the size check
                    // keeps the cursor on the final segment.
                    while (at + 1 < segments.size() && segments[at + 1].time <= p.time)
                        ++at;
                    const Segment& s = segments[at];
                    const float u = p.time - s.time;
                    v[axis] = ((s.c[0] * u + s.c[1]) * u + s.c[2]) * u + s.c[3];
                }
                scene.peerBones[a][bone]->SetLocalPositionWithoutNotification(Vector3f(v[0], v[1], v[2]));
            }
            // The 60 writes above send nothing on their own; one call per root then sends their
            // changes together.
            scene.roots[a]->SendPendingTransformChanges();
        }
    }
}

// Real time is used because work done on worker threads would not show in the main thread's CPU
// time; the plain loop uses it too so that the figures compare.
BENCHMARK(BM_AnimatorFrameMainThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AnimatorFrameOneWorker)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AnimatorFrameFourWorkers)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AnimatorFrameAllWorkers)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainSampleAndWriteLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"", "BM_PlainSampleAndWriteLoop", "the plain sample-and-write loop"}},
                                   true);
}
