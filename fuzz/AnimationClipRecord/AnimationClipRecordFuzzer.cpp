// A stored animation clip, or with bit 2 of the first byte a stored Animation
// component. The first byte's low bits pick the reader (native or swapped
// byte order, or the type-tree checked reader with the code's own tree); the
// rest is the record. The clip is then used: its range, length and
// statistics, every curve evaluated across its range, its events walked, and
// it is written compressed and read back, and it is played by an Animation
// component on a small hierarchy ("arm", "arm/hand", a renderer), so its
// curves' paths, classes and attributes are bound and its values blended.
// The clip is also cut into windows added under other names, and sampled
// onto the hierarchy without a component; its muscle clip is sampled as an
// animator samples it. The component builds its states
// from what its clip list resolves to and runs an update pass.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Legacy/Animation.h"
#include "Runtime/AnimationClips/Legacy/SampleAnimation.h"
#include "Runtime/AnimationClips/Memory/LabelledHeapAllocator.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/ClipMotion.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/HumanRetarget.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
void Evaluate(AnimationClip& clip)
{
    const std::pair<float, float> range = clip.GetRange();
    clip.GetLength();
    ClipStatistics statistics;
    clip.GetStatistics(statistics);
    statistics.FormatBindingLine();
    statistics.FormatCurveLine();
    const float span = std::isfinite(range.second - range.first) ? range.second - range.first : 1.0f;
    for (int step = -1; step <= 5; ++step)
    {
        const float t = range.first + span * static_cast<float>(step) * 0.25f;
        for (QuaternionCurve& curve : clip.GetRotationCurves())
            curve.curve.Evaluate(t);
        for (Vector3Curve& curve : clip.GetPositionCurves())
            curve.curve.Evaluate(t);
        for (Vector3Curve& curve : clip.GetScaleCurves())
            curve.curve.Evaluate(t);
        for (FloatCurve& curve : clip.GetFloatCurves())
        {
            curve.curve.Evaluate(t);
            curve.curve.EvaluateClamp(t);
        }
    }
    int events = 0;
    clip.ForEachEventInRange(range.first, range.second, [&](const AnimationEvent&) { ++events; });
    clip.ForEachEventInRange(range.second, range.first, [&](const AnimationEvent&) { ++events; });
}

// The test rig's humanoid, built once: the avatar every humanoid clip is retargeted onto.
const Human* TestHumanoid()
{
    static Avatar* avatar = nullptr;
    if (avatar == nullptr)
    {
        avatar = NewResetObject<Avatar>();
        BuildRigHumanoid(*avatar, true);
    }
    return avatar->IsHuman() ? avatar->GetAsset()->m_Human.Get() : nullptr;
}

// A clip's humanoid motion and pose between two times, retargeted onto the test humanoid.
void EvaluateHumanoid(const ClipMuscleConstant& muscle, const std::vector<float>& values, StreamedClipCache& cache,
                      float previous, float now, bool mirror, RuntimeAllocator& heap)
{
    const Human* human = TestHumanoid();
    if (human == nullptr)
        return;
    ClipInput input;
    input.m_PreviousTime = previous;
    input.m_Time = now;
    input.m_Mirror = mirror;
    input.m_TargetIndex = static_cast<int32_t>(values.size() % 6);
    input.m_TargetTime = 0.5f;
    MotionOutput motion;
    HumanPose pose, start, out;
    HumanPoseInit(pose);
    HumanPoseInit(start);
    HumanPoseInit(out);
    EvaluateHumanMotion(muscle, input, values.data(), static_cast<uint32_t>(values.size()), motion, pose, cache);
    ValueDeltasToHumanPose(muscle, start);
    SkeletonPose* local = CreateSkeletonPose(*human->m_Skeleton, heap);
    SkeletonPose* global = CreateSkeletonPose(*human->m_Skeleton, heap);
    if (local != nullptr && global != nullptr)
        RetargetHumanPoseToSkeleton(*human, pose, &start, motion.m_DX, out, *local, *global);
    DestroySkeletonPose(global, heap);
    DestroySkeletonPose(local, heap);
}

// Every curve of the muscle clip through one cache, forward, back and at the
// edges of its range, and each curve alone.
void SampleMuscleClip(const AnimationClip& clip)
{
    const ClipMuscleConstant* muscle = clip.GetMuscleClip();
    if (muscle == nullptr || muscle->m_Clip.IsNull())
        return;
    const Clip& curves = *muscle->m_Clip;
    LabelledHeapAllocator heap(kMemAnimation);
    StreamedClipCache* cache = CreateStreamedClipCache(curves, heap);
    if (cache == nullptr)
        return;
    std::vector<float> values(std::min<uint32_t>(GetClipCurveCount(*muscle), 1u << 20));
    if (values.size() == GetClipCurveCount(*muscle))
    {
        const float start = muscle->m_StartTime;
        const float stop = muscle->m_StopTime;
        for (float normalized : {-0.5f, 0.0f, 0.3f, 0.9f, 1.0f, 0.1f, 1.7f})
        {
            float effective, cycles;
            const float time = ComputeClipTime(normalized, start, stop, muscle->m_CycleOffset, muscle->m_LoopTime,
                                               normalized > 1.0f, effective, cycles);
            EvaluateClip(curves, time, *cache, values.data());
            EvaluateHumanoid(*muscle, values, *cache, 0.9f, normalized, normalized > 0.5f, heap);
        }
        for (uint32_t index = 0; index < values.size() && index < 4096; ++index)
            SampleClipCurve(curves, stop, *cache, index);
    }
    DestroyStreamedClipCache(cache, heap);
}

void WriteCompressedAndReadBack(AnimationClip& clip)
{
    clip.SetCompressed(true);
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    clip.TransferWithStreamedBinaryWrite(write);
    write.GetCache().FinishWriting();

    AnimationClip* copy = NewResetObject<AnimationClip>();
    MemoryCacheReader reader(bytes.data(), bytes.size(), 256, "FuzzStream");
    StreamedBinaryRead<false> read(kReadWriteFromSerializedFile);
    read.GetCache().Open(&reader, 0, bytes.size());
    copy->TransferWithStreamedBinaryRead(read);
    read.GetCache().Finish();
    copy->CheckConsistency();
    copy->FinishLoading(kDidLoadFromDisk);
    Evaluate(*copy);
    DestroyOneObject(copy);
}
void Play(AnimationClip& clip)
{
    if (!GetLegacyCurveBinder())
        CreateLegacyCurveBinder();
    clip.SetAnimationType(AnimationClip::kLegacy);
    GameObject* root = CreateGameObject("root", "Transform", "Animation", "MeshRenderer", nullptr);
    GameObject* arm = CreateGameObject("arm", "Transform", nullptr);
    GameObject* hand = CreateGameObject("hand", "Transform", nullptr);
    arm->GetTransform().SetParent(&root->GetTransform(), Transform::kWorldPositionStays);
    hand->GetTransform().SetParent(&arm->GetTransform(), Transform::kWorldPositionStays);
    Animation& animation = *root->QueryComponent<Animation>();
    animation.SetClips({PPtr<AnimationClip>(&clip), PPtr<AnimationClip>(&clip)});
    animation.BuildAnimationStates();
    for (AnimationState* state : animation.GetStates())
    {
        state->SetEnabled(true);
        state->SetWeight(0.5f);
    }
    if (animation.GetStateCount() > 1)
        animation.GetStateAtIndex(1)->SetBlendMode(1);
    for (double time : {0.0, 0.25, 0.5, 1.5})
    {
        animation.RunUpdatePass(time);
        animation.BlendStates();
    }
    // Windows of the stored curves (the stored frame rate may be anything).
    animation.AddClip(clip, "Cut", 3, 20, true);
    animation.AddClip(clip, "Reversed", 40, -5, false);
    animation.AddClip(clip, "Whole");
    animation.CrossFadeNamed("Cut", 0.2f, Animation::kStopAll);
    animation.BlendNamed("Reversed", 0.5f, 0);
    animation.SetCullingType(1);
    animation.SetCullingType(0);
    animation.RunUpdatePass(2.0);
    animation.Sample();
    std::vector<AnimationClip*> copies;
    for (const PPtr<AnimationClip>& reference : animation.GetClips())
        if (AnimationClip* listed = reference; listed && listed != &clip)
            copies.push_back(listed);
    animation.RemoveClipNamed("Cut");
    animation.RemoveClip(clip);
    SampleAnimationOnGameObject(*root, clip, 0.75f, clip.GetWrapMode());
    DestroyObjectImmediateChecked(root, false);
    for (AnimationClip* copy : copies)
        DestroyOneObject(copy);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    if (data[0] & 4)
    {
        Animation* animation = NewResetObject<Animation>();
        ReadStoredRecord(*animation, reader, data + 1, size - 1);
        animation->CheckConsistency();
        animation->FinishLoading(kDidLoadFromDisk);
        animation->BuildAnimationStates();
        animation->Play("Walk", animation->GetWrapMode() & 5);
        animation->PlayDefaultAnimation(animation->GetWrapMode() & 5);
        animation->QueueCrossFadeNamed("Walk", 0.1f, 0, 0);
        animation->RunUpdatePass(0.5);
        animation->StopNamed("Walk");
        DestroyOneObject(animation);
        return 0;
    }
    AnimationClip* clip = NewResetObject<AnimationClip>();
    ReadStoredRecord(*clip, reader, data + 1, size - 1);
    clip->CheckConsistency();
    clip->FinishLoading(kDidLoadFromDisk);
    Evaluate(*clip);
    SampleMuscleClip(*clip);
    WriteCompressedAndReadBack(*clip);
    Play(*clip);
    DestroyOneObject(clip);
    return 0;
}
