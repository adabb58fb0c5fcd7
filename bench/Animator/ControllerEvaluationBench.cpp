// One step of 500 generic controllers (layer 0 a 1D blend tree of three
// clips, layer 1 one clip at weight 0.5; every clip 60 streamed curves), as
// animators evaluate them, beside a plain loop sampling the same cubic
// segments from flat per-curve key arrays and blending the three results
// with the same weights into flat arrays.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/ControllerEvaluation.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/ObjectModel/Animation/CustomAnimationBinding.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "bench/Animator/StreamedKeys.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr uint32_t kControllers = 500;
constexpr uint32_t kClips = 3;
constexpr uint32_t kCurves = 60;
constexpr float kLength = 2.0f; // seconds; every clip loops
constexpr uint32_t kBlendParameter = 1;
constexpr float kBlendAt = 0.3f; // between the first two thresholds: 0.4 and 0.6

template <class T>
T* Make(RuntimeAllocator& memory)
{
    return NewCoreRecord<T>(memory);
}

template <class T>
void Link(RuntimeAllocator& memory, RelocatableArray<OffsetPtr<T>>& array, const std::vector<T*>& records)
{
    // Entries point at the records without copying them, so the records must stay in place as long
    // as the array is used.
    array.Allocate(memory, records.size());
    for (size_t i = 0; i < records.size(); ++i)
        array[i].Set(records[i]);
}

template <class T>
void Fill(RuntimeAllocator& memory, RelocatableArray<T>& array, const std::vector<T>& values)
{
    // Values are copied in, so a temporary vector may be passed.
    array.Allocate(memory, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        array[i] = values[i];
}

BlendTreeNodeConstant* LeafNode(RuntimeAllocator& memory, uint32_t clipID)
{
    BlendTreeNodeConstant* node = Make<BlendTreeNodeConstant>(memory);
    node->m_ClipID = clipID;
    node->m_Duration = 1;
    return node;
}

BlendTreeConstant* TreeOf(RuntimeAllocator& memory, const std::vector<BlendTreeNodeConstant*>& nodes)
{
    // A node's position in nodes is its index in the tree, which is what m_ChildIndices refers to.
    BlendTreeConstant* tree = Make<BlendTreeConstant>(memory);
    Link(memory, tree->m_NodeArray, nodes);
    return tree;
}

StateMachineConstant* OneStateMachine(RuntimeAllocator& memory, BlendTreeConstant* tree, uint32_t firstSlot)
{
    StateConstant* state = CreateStateConstant(nullptr, 0, 1, false, false, 0, &tree, 1, 1, 1, 0, true, memory);
    // Shifts the leaves to their place in the clip table shared by both layers: the blend tree
    // starts at slot 0 and layer 1's single leaf at slot 3.
    state->m_LeafInfoArray[0].m_IndexOffset = firstSlot;
    return CreateStateMachineConstant(&state, 1, 0, nullptr, 0, 1, memory);
}

// The clips (streams and per-curve keys), the controller, its set, and per
// controller its bound records.
struct Scene
{
    Scene() : memory(1 << 20)
    {
        StartEngineRuntime();
        // One generator with a fixed seed serves the clips in turn, so they differ from each other
        // but repeat from run to run.
        std::mt19937 random(7);
        keys.resize(kClips);
        for (uint32_t c = 0; c < kClips; ++c)
        {
            // Keyed one key past the end, so the last segment covers the loop's end.
            keys[c] = RandomCurveKeys(kCurves, kLength + 0.1f, 10, 21, c, random);
            WriteStreamedCurves(keys[c], curves[c], memory);
            // The muscle clip points into this Scene's own curves array, so a Scene must not be
            // copied or moved once built; GetScene keeps one in place.
            muscles[c].m_Clip.Set(&curves[c]);
            muscles[c].m_StopTime = kLength;
            muscles[c].m_LoopTime = true;
            for (uint32_t curve = 0; curve < kCurves; ++curve)
            {
                GenericBinding binding;
                // Each clip binds the same paths, 100 to 159, so curve i has the same target in
                // all of them and their values can be blended.
                binding.path = 100 + curve;
                binding.attribute = 500;
                binding.classID = 108;
                bindings[c].push_back(binding);
            }
        }

        // Layer 0: a 1D tree over clips 0..2 (slots 0..2); layer 1: clip 0 again (slot 3).
        ValueArrayConstant* parameters = CreateValueArrayConstantFromTypes(&kFloatTypeCode, 1, memory);
        parameters->m_ValueArray[0].m_ID = kBlendParameter;
        BlendTreeNodeConstant* root = Make<BlendTreeNodeConstant>(memory);
        root->m_BlendType = kBlend1d;
        // The blend value is found by the ID given to the parameter just above. A 1D tree has no
        // second parameter, hence kNoIndex for Y.
        root->m_BlendEventID = kBlendParameter;
        root->m_BlendEventYID = kNoIndex;
        // Positions in the node list passed to TreeOf, where the root is 0. The thresholds below
        // follow the same order.
        Fill(memory, root->m_ChildIndices, std::vector<uint32_t>{1, 2, 3});
        root->m_Blend1dData.Set(Make<Blend1dDataConstant>(memory));
        Fill(memory, root->m_Blend1dData->m_ChildThresholdArray, std::vector<float>{0, 0.5f, 1});
        BlendTreeConstant* tree = TreeOf(memory, {root, LeafNode(memory, 1), LeafNode(memory, 2), LeafNode(memory, 3)});
        StateMachineConstant* first = OneStateMachine(memory, tree, 0);
        StateMachineConstant* second = OneStateMachine(memory, TreeOf(memory, {LeafNode(memory, 1)}), 3);
        controller = Make<ControllerConstant>(memory);
        // m_StateMachineIndex below refers to this order.
        Link(memory, controller->m_StateMachineArray, {first, second});
        LayerConstant* layers[2] = {Make<LayerConstant>(memory), Make<LayerConstant>(memory)};
        layers[0]->m_StateMachineIndex = 0;
        layers[0]->m_DefaultWeight = 1;
        layers[1]->m_StateMachineIndex = 1;
        layers[1]->m_DefaultWeight = 0.5f;
        Link(memory, controller->m_LayerArray, {layers[0], layers[1]});
        controller->m_Values.Set(parameters);
        controller->m_DefaultValues.Set(CreateValueArray(*parameters, memory));
        // Nothing here changes the parameter later, so each step blends at 0.3. If this or the
        // thresholds change, the peer's fixed weights must change with them.
        controller->m_DefaultValues->m_FloatValues[0] = kBlendAt;

        AnimationSetClipSource sources[4];
        for (uint32_t s = 0; s < 4; ++s)
        {
            // Slots 0 to 3 take clips 0, 1, 2, 0. sources and table are filled with the same
            // mapping, since a slot index has to mean the same clip in both.
            const uint32_t c = s % kClips;
            sources[s] = AnimationSetClipSource{&muscles[c], bindings[c].data(), kCurves, 0};
            table[s] = &muscles[c];
        }
        setBindings = CreateAnimationSetBindings(controller, sources, 4, memory);
        const AnimationSet& set = *setBindings->m_AnimationSet;
        defaults = CreateValueArray(*set.m_AnimatedValues, memory);
        animators.resize(kControllers);
        for (Animator& a : animators)
        {
            // State, workspace and sampler belong to one animator each; the controller, set and
            // defaults are shared by all 500.
            a.memory = CreateControllerMemory(*controller, set.m_AnimatedValues, memory);
            a.work = CreateControllerWorkspace(*controller, set, memory);
            a.clips = NewClipSamplerSet(set, false, memory);
        }
    }

    // A named constant, because CreateValueArrayConstantFromTypes is given the address of its type
    // codes.
    static constexpr uint32_t kFloatTypeCode = kFloatType;
    struct Animator
    {
        ControllerMemory* memory = nullptr;
        ControllerWorkspace* work = nullptr;
        ClipMemorySet* clips = nullptr;
    };

    // Declared first, so it is built before and destroyed after the members that point into it.
    ChainedLinearAllocator memory;
    Clip curves[kClips];
    ClipMuscleConstant muscles[kClips];
    std::vector<GenericBinding> bindings[kClips];
    std::vector<std::vector<std::vector<PeerKey>>> keys; // clip, curve, key
    const ClipMuscleConstant* table[4] = {};
    ControllerConstant* controller = nullptr;
    AnimationSetBindings* setBindings = nullptr;
    ValueArray* defaults = nullptr;
    std::vector<Animator> animators;
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

void BM_ControllerStep(benchmark::State& state)
{
    Scene& scene = GetScene();
    const AnimationSet& set = *scene.setBindings->m_AnimationSet;
    EvaluationInput input;
    input.m_DeltaTime = 1.0f / 60;
    AvatarMemory avatarMemory;
    EvaluationWorkspace avatarWork;
    ControllerBindings bound;
    bound.m_DefaultValues = scene.defaults;
    // Indexed by slot, not by clip, hence four entries for three clips.
    const LeafClipTable clips{scene.table, 4};
    for (auto _ : state)
    {
        for (Scene::Animator& a : scene.animators)
        {
            // The state machines are stepped first and the layers then evaluated with the same
            // memory and workspace, so the two calls must stay in this order.
            EvaluateControllerStateMachines(input, *scene.controller, *a.memory, *a.work, clips);
            EvaluateControllerLayers(input, *scene.controller, set, bound, *a.clips, *a.memory, *a.work, avatarMemory,
                                     avatarWork);
            benchmark::DoNotOptimize(a.work->m_Output->m_FloatValues.begin());
        }
        benchmark::ClobberMemory();
    }
}

// The peer: per controller the same clip times, a cursor per curve, the
// clips' values blended 0.4 / 0.6 and then half-way towards layer 1's clip.
void BM_PlainBlendLoop(benchmark::State& state)
{
    Scene& scene = GetScene();
    struct Peer
    {
        float time = 0;
        // A cursor for each sampled clip and curve, 180 in all. Clip 0 is sampled twice with
        // separate cursors, as it fills two slots in the controller.
        std::vector<uint32_t> cursors = std::vector<uint32_t>(3 * kCurves);
        std::vector<float> out = std::vector<float>(kCurves);
        std::vector<float> sampled = std::vector<float>(3 * kCurves);
    };
    std::vector<Peer> peers(kControllers);
    // At 0.3 between thresholds 0 and 0.5 the second clip weighs 0.3 / 0.5 = 0.6 and the first
    // 0.4. The third weighs 0 and is not sampled.
    const float weights[2] = {0.4f, 0.6f};
    const uint32_t sampledClips[3] = {0, 1, 0};
    for (auto _ : state)
    {
        for (Peer& p : peers)
        {
            const float previous = p.time;
            p.time = std::fmod(p.time + 1.0f / 60, kLength);
            // The cursors only move forward, so they go back to the first key when the clip time
            // wraps past 2 s.
            if (p.time < previous)
                std::fill(p.cursors.begin(), p.cursors.end(), 0u);
            for (uint32_t s = 0; s < 3; ++s)
            {
                const std::vector<std::vector<PeerKey>>& clip = scene.keys[sampledClips[s]];
                for (uint32_t curve = 0; curve < kCurves; ++curve)
                {
                    const std::vector<PeerKey>& keys = clip[curve];
                    uint32_t& at = p.cursors[s * kCurves + curve];
                    // Stops on the last key at or before the clip time; the size check keeps the
                    // cursor from passing the final key.
                    while (at + 1 < keys.size() && keys[at + 1].time <= p.time)
                        ++at;
                    const PeerKey& key = keys[at];
                    const float u = p.time - key.time;
                    p.sampled[s * kCurves + curve] = ((key.c[0] * u + key.c[1]) * u + key.c[2]) * u + key.c[3];
                }
            }
            for (uint32_t curve = 0; curve < kCurves; ++curve)
            {
                // With samples 1 and 2 from layer 0's clips and 4 from layer 1, layer0 is 0.4 +
                // 1.2 = 1.6 and the output 1.6 + 0.5 * 2.4 = 2.8. The 0.5 has to match layer 1's
                // default weight.
                const float layer0 = weights[0] * p.sampled[curve] + weights[1] * p.sampled[kCurves + curve];
                p.out[curve] = layer0 + 0.5f * (p.sampled[2 * kCurves + curve] - layer0);
            }
            benchmark::DoNotOptimize(p.out.data());
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_ControllerStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainBlendLoop)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_ControllerStep", "BM_PlainBlendLoop", "the plain blend loop"}});
}
