// Seeds: an empty clip, a clip with a curve of every kind and events, the
// same compressed, a generic clip with a muscle clip and a value
// description, and an Animation component listing clips, written by the
// engine's own writer behind each selector byte.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Legacy/Animation.h"
#include "Runtime/AnimationClips/MuscleClip/ValueTypeIDs.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

namespace
{
// Writes the starting inputs for the clip fuzzer into the folder given as the only argument. For
// each seed, main creates an object, fills it directly or through a helper, passes it to
// WriteStoredRecordSeeds and destroys it. AddCurves supplies editable curves and events,
// AddMuscleClip a small muscle clip, and AddHumanoidMuscleClip reworks that one into a humanoid
// clip. The engine must be started before the first object is made. The exit code is 0 on success,
// 1 if a write failed and 2 for a wrong argument count.
void AddCurves(AnimationClip& clip)
{
    QuaternionCurve rotation;
    rotation.path = "arm";
    // The rotations are unit quaternions (0.6 squared plus 0.8 squared is 1), and the key times
    // are unevenly spaced.
    AnimationCurveQuat::Keyframe r[3] = {
        AnimationCurveQuat::Keyframe(0, Quaternionf(0, 0, 0, 1)),
        AnimationCurveQuat::Keyframe(0.5f, Quaternionf(0, 0.6f, 0, 0.8f)),
        AnimationCurveQuat::Keyframe(1.25f, Quaternionf(0.6f, 0, 0, 0.8f))};
    rotation.curve.Assign(r, r + 3);
    clip.GetRotationCurves().push_back(rotation);
    Vector3Curve position;
    position.path = "arm/hand";
    AnimationCurveVec3::Keyframe p[2] = {AnimationCurveVec3::Keyframe(0, Vector3f(0, 0, 0)),
                                         AnimationCurveVec3::Keyframe(2, Vector3f(2, 0, 0))};
    position.curve.Assign(p, p + 2);
    clip.GetPositionCurves().push_back(position);
    // The position curve serves again as scale, so x scale runs from 0 to 2 over two seconds.
    clip.GetScaleCurves().push_back(position);
    FloatCurve value;
    value.attribute = "m_Intensity";
    value.classID = 108;
    value.curve.AddKey(Keyframe(0.5f, 3.0f));
    value.curve.AddKey(Keyframe(1.5f, 1.0f));
    clip.GetFloatCurves().push_back(value);
    PPtrCurve pptr;
    pptr.attribute = "m_Sprite";
    pptr.curve.push_back(PPtrKeyframe{0.25f, PPtr<Object>()});
    clip.GetPPtrCurves().push_back(pptr);
    for (float time : {0.0f, 0.75f})
    {
        AnimationEvent event;
        event.time = time;
        event.functionName = "Step";
        event.data = "left";
        clip.GetEventsForEditing().push_back(event);
    }
    clip.SetSampleRate(30);
    clip.SetWrapMode(2);
}

// Builds one streamed, one dense and one constant curve. The parts come from the clip's own
// allocator, so nothing is freed here.
void AddMuscleClip(AnimationClip& clip)
{
    clip.SetAnimationType(AnimationClip::kGeneric);
    ChainedLinearAllocator& memory = clip.GetMuscleClipMemory();
    ClipMuscleConstant* muscle = NewClipMuscleConstant(memory);
    Clip* curves = AllocateRelocatableElements<Clip>(memory, 1);
    muscle->m_Clip.Set(curves);
    curves->m_StreamedClip.data.Allocate(memory, 7);
    curves->m_StreamedClip.curveCount = 1;
    curves->m_DenseClip.m_FrameCount = 2;
    curves->m_DenseClip.m_CurveCount = 1;
    curves->m_DenseClip.m_SampleRate = 30;
    // One sample per frame and curve: 2 frames * 1 curve = 2. Change the three together.
    curves->m_DenseClip.m_SampleArray.Allocate(memory, 2);
    curves->m_ConstantClip.data.Allocate(memory, 1);
    ValueArrayConstant* values = AllocateRelocatableElements<ValueArrayConstant>(memory, 1);
    curves->m_Binding.Set(values);
    values->m_ValueArray.Allocate(memory, 4);
    values->m_ValueArray[0].m_TypeID = GetValueTypeID(kValuePositionX);
    values->m_ValueArray[3].m_TypeID = GetValueTypeID(kValueGravityWeight);
    muscle->m_ValueArrayDelta.Allocate(memory, 4);
    muscle->m_IndexArray[0] = 0;
    // Attaches the finished data; AddHumanoidMuscleClip depends on this when it calls
    // GetMuscleClip.
    clip.SetMuscleClip(muscle, 2048);
}
// The muscle clip as a humanoid one: its three curves stand for the root, a
// foot, muscles and fingers, looping with loop blend, mirrored, its height
// from the feet.
void AddHumanoidMuscleClip(AnimationClip& clip)
{
    // Has to come first: it sets the type to generic, which the next line overrides.
    AddMuscleClip(clip);
    clip.SetAnimationType(AnimationClip::kHumanoid);
    ClipMuscleConstant* muscle = clip.GetMuscleClip();
    muscle->m_IndexArray[0] = -1;  // no motion curves: the root moves the body
    for (int32_t i = 7; i < ClipMuscleConstant::kIndexCount; i += 3)
        muscle->m_IndexArray[i] = i % 3;
    muscle->m_LoopTime = true;
    muscle->m_LoopBlend = true;
    muscle->m_Mirror = true;
    muscle->m_HeightFromFeet = true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    // Results are combined with &=, which does not short-circuit, so a failed write does not stop
    // the later seeds.
    bool ok = true;

    AnimationClip* empty = NewResetObject<AnimationClip>();
    ok &= WriteStoredRecordSeeds(folder, "empty", *empty, 0);
    DestroyOneObject(empty);

    AnimationClip* curves = NewResetObject<AnimationClip>();
    curves->SetName("walk");
    AddCurves(*curves);
    ok &= WriteStoredRecordSeeds(folder, "curves", *curves, 0);
    // The same object is written a second time, so the plain seed must be written before this flag
    // is set.
    curves->SetCompressed(true);
    ok &= WriteStoredRecordSeeds(folder, "compressed", *curves, 0);
    DestroyOneObject(curves);

    AnimationClip* generic = NewResetObject<AnimationClip>();
    AddMuscleClip(*generic);
    ok &= WriteStoredRecordSeeds(folder, "generic", *generic, 0);
    DestroyOneObject(generic);

    AnimationClip* humanoid = NewResetObject<AnimationClip>();
    AddHumanoidMuscleClip(*humanoid);
    ok &= WriteStoredRecordSeeds(folder, "humanoid", *humanoid, 0);
    DestroyOneObject(humanoid);

    Animation* animation = NewResetObject<Animation>();
    // Clips are referred to by instance ID instead of being built: 3 is both the default clip and
    // the first list entry, and the list ends with a default-constructed reference.
    animation->SetClip(PPtr<AnimationClip>::FromInstanceID(3));
    animation->SetClips(
        {PPtr<AnimationClip>::FromInstanceID(3), PPtr<AnimationClip>::FromInstanceID(5), PPtr<AnimationClip>()});
    animation->SetWrapMode(2);
    animation->SetAnimatePhysics(true);
    // 4 is the bit the fuzz target tests with data[0] & 4 to read an Animation; the clip seeds
    // pass 0.
    ok &= WriteStoredRecordSeeds(folder, "animation", *animation, 4);
    DestroyOneObject(animation);
    return ok ? 0 : 1;
}
