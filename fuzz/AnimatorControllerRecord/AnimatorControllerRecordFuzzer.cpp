// A stored AnimatorController, with bit 2 of the first byte a stored
// AnimatorOverrideController, with bit 3 a bare controller constant as the
// asset's "m_Controller" holds it. The first byte's low two bits pick the
// reader (native or swapped byte order, or the type-tree checked reader with
// the code's own tree); the rest is the record, and the input's bytes then
// drive the parameters. A controller is finished and binds its clips (generic
// clips made here take the places of its stored clip references) and its
// state machines step sixteen times with parameters, delta times, motion-set
// weights and go-to-state requests from the input; an override controller is
// put over a sample controller, its clips replaced, listed and bound, and
// stepped the same way. A constant the check refuses must have said why and
// is never evaluated. With bit 4 the record is a stored Animator: it joins a
// small hierarchy with the sample controller and a generic avatar built over
// the hierarchy (or the test rig's humanoid), is optimized when the input
// asks, and both of its passes run eight times with delta times, modes and
// flags from the input.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/Memory/LabelledHeapAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Component/AnimatorOptimization.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/Animator/Controller/AnimatorOverrideController.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/AvatarEvaluation.h"
#include "Runtime/Animator/Runtime/ControllerEvaluation.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "fuzz/AnimatorControllerRecord/SampleController.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/FuzzSupport/FuzzInputBytes.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Reads the record; returns where the reader stopped.
size_t ReadConstant(ControllerConstant& constant, uint32_t reader, const uint8_t* data, size_t size,
                    RuntimeAllocator& memory)
{
    MemoryCacheReader bytes(data, size, 256, "FuzzStream");
    // Values 0 and 3 both take the native reader, as the first and last entries of kReaders do, so
    // each value of the two low bits picks a reader.
    if (reader == 0 || reader == 3)
    {
        StreamedBinaryRead<false> read;
        // The allocator belongs to the caller and is handed over before Transfer starts, so
        // records placed in it outlive this reader.
        read.SetUserData(&memory);
        read.GetCache().Open(&bytes, 0, size);
        read.Transfer(constant, "Base");
        return read.GetCache().Finish();
    }
    if (reader == 1)
    {
        StreamedBinaryRead<true> read;
        read.SetUserData(&memory);
        read.GetCache().Open(&bytes, 0, size);
        read.Transfer(constant, "Base");
        return read.GetCache().Finish();
    }
    // The tree is described once, on the first input that asks for the checked reader, and kept
    // for later inputs. It comes from a default constant, so it never depends on the input; that
    // constant and its scratch memory are dropped when the block ends.
    static TypeTree tree;
    if (tree.children.empty())
    {
        ChainedLinearAllocator scratch(4096);
        ControllerConstant described;
        ProxyTransfer proxy(tree, 0, &described, static_cast<int>(sizeof(described)));
        proxy.SetUserData(&scratch);
        proxy.TransferWithTypeString(described, "Base", "ControllerConstant");
    }
    SafeBinaryRead read;
    read.SetUserData(&memory);
    read.Start(tree, 0, size, 0).Open(&bytes, 0, size);
    read.TransferWithTypeString(constant, "Base", "ControllerConstant");
    // The cap keeps the returned position within the record even if the reader's own position has
    // passed its end.
    return std::min(read.GetCache().Finish(), size);
}

typedef FuzzInputBytes InputBytes;

// Every machine of the constant stepped, its leaves checked against the clip table.
void Step(const ControllerConstant& constant, const std::vector<const ClipMuscleConstant*>& table, InputBytes& input,
          RuntimeAllocator& memory)
{
    // A constant without a parameter description leaves values null and bools at 0. The steps
    // below then read no parameter bytes, and the evaluation is handed a null value array.
    const ValueArrayConstant* parameters = constant.m_Values.Get();
    ValueArray* values = parameters ? CreateValueArray(*parameters, memory) : nullptr;
    if (values != nullptr && !constant.m_DefaultValues.IsNull())
        CopyValueArray(*constant.m_DefaultValues, *values);
    const uint32_t bools = values ? values->m_BoolValues.count : 0;
    // One mark per bool value, shared by all machines of the constant. The workspace holds a raw
    // pointer to these bytes, so the vector must not be resized while machines step.
    std::vector<uint8_t> consumed(bools);

    for (const OffsetPtr<StateMachineConstant>& stored : constant.m_StateMachineArray)
    {
        const StateMachineConstant& machine = *stored;
        // The same slot count sizes the output and the workspace and goes along with the clip
        // table below. The three must agree, because leaves name their clips by slot.
        const uint32_t slots = static_cast<uint32_t>(table.size());
        StateMachineMemory* state = CreateStateMachineMemory(machine, memory);
        StateMachineOutput* output = CreateStateMachineOutput(machine, slots, memory);
        StateMachineWorkspace* workspace = CreateStateMachineWorkspace(machine, slots, memory);
        // A machine whose records could not all be made is skipped. Nothing is released here or
        // after the steps: both callers pass a linear allocator that drops everything at once.
        if (state == nullptr || output == nullptr || workspace == nullptr)
            continue;
        workspace->m_ParameterConstant = parameters;
        workspace->m_ConsumedTriggers = consumed.data();
        workspace->m_ConsumedTriggerCount = bools;
        std::vector<float> motionSetWeights(machine.m_MotionSetCount);
        // The request lives outside the step loop, so a later step can pass the last one again
        // without filling it anew.
        GotoStateInfo request;
        for (int step = 0; step < 16; ++step)
        {
            // Bytes are taken in a fixed order: bools, ints, floats, motion-set weights, then the
            // control byte. Changing the order or the amounts gives every saved input another
            // meaning.
            if (values != nullptr)
            {
                for (bool& flag : values->m_BoolValues)
                    flag = (input.Byte() & 1) != 0;
                // The signed cast gives -128 to 127, so byte 0xFD becomes -3. Small numbers let
                // the sample's tests of its int parameter against 3 go both ways.
                for (int32_t& number : values->m_IntValues)
                    number = static_cast<int8_t>(input.Byte());
                for (float& number : values->m_FloatValues)
                    number = input.Float();
            }
            // Weights stay within 0 and 1: byte 51 gives 0.2 and byte 255 gives 1.
            for (float& weight : motionSetWeights)
                weight = input.Byte() / 255.0f;
            // Bit 1 fills a go-to-state request, bit 2 makes it name a stored state, bit 4 takes a
            // raw float as delta time, bit 8 passes the motion-set weights and bit 16 passes the
            // request.
            const uint8_t control = input.Byte();
            if (control & 1)
            {
                // The count is tested before the remainder is taken, so a machine without states
                // never divides by zero. With three states, control 7 picks state 1 (7 % 3).
                // Without bit 2 the control value itself is the ID and need not name a state.
                request.m_StateID = machine.m_StateConstantArray.count != 0 && (control & 2)
                                        ? machine.m_StateConstantArray[control % machine.m_StateConstantArray.count]->m_PathID
                                        : control;
                request.m_NormalizedTime = input.Float();
                request.m_TransitionDuration = input.Float();
                request.m_TransitionTime = input.Float();
                // This marks a request as pending in the machine's memory, but the request itself
                // is passed only when bit 16 is set too, as in control 19. With control 3 the
                // machine sees the mark and a null request.
                state->m_ActiveGotoState = true;
            }
            StateMachineInput in;
            // The byte form covers 0 to about 3.98 in steps of 1/64; the float form is not limited
            // here.
            in.m_DeltaTime = (control & 4) ? input.Float() : input.Byte() / 64.0f;
            in.m_Values = values;
            in.m_MotionSetWeights = (control & 8) ? motionSetWeights.data() : nullptr;
            in.m_GotoStateInfo = (control & 16) ? &request : nullptr;
            EvaluateStateMachine(machine, in, *output, *state, *workspace,
                                 LeafClipTable{table.data(), static_cast<uint32_t>(table.size())});
            // Every listed leaf must name a slot of the table.
            for (const StateOutput* listed : {&output->m_CurrentState, &output->m_NextState})
                for (uint32_t j = 0; listed->m_MotionSetLeaves && j < output->m_MotionSetCount; ++j)
                {
                    // An output may carry no leaf list for a state, which the loop condition tests
                    // before this access.
                    const MotionSetLeaves& leaves = listed->m_MotionSetLeaves[j];
                    // The count is checked before the slots are read, so the loop below looks at
                    // no more entries than the table has.
                    if (leaves.m_LeafCount > slots)
                        std::abort();
                    for (uint32_t k = 0; k < leaves.m_LeafCount; ++k)
                        if (leaves.m_SlotIndices[k] >= slots)
                            std::abort();
                }
            // A machine without states has no valid current index, so only machines with states
            // are held to this rule.
            if (machine.m_StateConstantArray.count != 0 &&
                state->m_CurrentStateIndex >= machine.m_StateConstantArray.count)
                std::abort();
            // The evaluation only marks the triggers it used, and the caller has to reset the
            // value and the mark. When values is null, bools is 0 and the loop never touches it.
            for (uint32_t i = 0; i < bools; ++i)
                if (consumed[i])
                    values->m_BoolValues[i] = false, consumed[i] = 0;
        }
    }
}

// Generic clips of a few dense curves each, the places of a controller's clips.
const std::vector<AnimationClip*>& Clips()
{
    // The clips are made once and kept for all later inputs, so controllers may point to them
    // without owning them. Code that changes one of them would change the start of every following
    // input.
    static std::vector<AnimationClip*> clips;
    if (clips.empty())
        for (const char* name : {"Idle", "Walk", "Run", "Jump"})
        {
            AnimationClip* clip = NewResetObject<AnimationClip>();
            clip->SetName(name);
            clip->SetAnimationType(AnimationClip::kGeneric);
            ChainedLinearAllocator& memory = clip->GetMuscleClipMemory();
            ClipMuscleConstant* muscle = NewClipMuscleConstant(memory);
            Clip* curves = NewCoreRecord<Clip>(memory);
            muscle->m_Clip.Set(curves);
            // The clip is not in the list yet, so the size is its own index: Idle, Walk, Run and
            // Jump stop at 0.5, 0.75, 1.0 and 1.25.
            muscle->m_StopTime = 0.5f + 0.25f * clips.size();
            curves->m_DenseClip.m_CurveCount = 4;
            curves->m_DenseClip.m_FrameCount = 2;
            curves->m_DenseClip.m_SampleRate = 2;
            // Eight samples are four curves times two frames; the counts above and this size must
            // change together.
            curves->m_DenseClip.m_SampleArray.Allocate(memory, 8);
            clip->SetMuscleClip(muscle, 1);
            GenericBinding position;
            // The index serves as the path, so the four clips bind paths 0 to 3 and do not share
            // this binding.
            position.path = static_cast<uint32_t>(clips.size());
            position.attribute = 1;
            position.classID = 4;
            GenericBinding weight;
            weight.attribute = 10;  // drives the "Speed" parameter of the sample controller
            weight.classID = 95;
            clip->GetBindingConstant().genericBindings.push_back(position);
            clip->GetBindingConstant().genericBindings.push_back(weight);
            // Loading is finished last, when the curves and both bindings are in place.
            clip->FinishLoading(kDidLoadFromDisk);
            clips.push_back(clip);
        }
    return clips;
}

// The clip table of a controller's bound set; empty without one.
std::vector<const ClipMuscleConstant*> ClipTable(const AnimationSetBindings* bindings)
{
    // Entry i is slot i of the bound set, so slot indices from the evaluation fit this table
    // directly. The pointers are borrowed and hold only as long as the bound set does.
    std::vector<const ClipMuscleConstant*> table;
    if (bindings != nullptr)
        for (uint32_t i = 0; i < bindings->m_AnimationSet->m_ClipCount; ++i)
            table.push_back(bindings->m_AnimationSet->m_Clips[i].m_Clip);
    return table;
}

// The test rig's humanoid, built once: the avatar humanoid animators play on.
const AvatarConstant* TestHumanoid()
{
    // The avatar is built on the first call and never destroyed here. The result is null when the
    // build gave no humanoid, and Use then goes on without an avatar.
    static Avatar* avatar = nullptr;
    if (avatar == nullptr)
    {
        avatar = NewResetObject<Avatar>();
        BuildRigHumanoid(*avatar, true);
    }
    return avatar->IsHuman() ? avatar->GetAsset() : nullptr;
}

// Runs a loaded controller in two rounds: first its state machines alone through Step, then the
// whole controller with layers, clips and avatar. Both rounds draw on the same input, the second
// starting where the first stopped. A controller without a constant or a bound clip set is left
// after the two queries.
void Use(RuntimeAnimatorController& controller, InputBytes& input)
{
    const ControllerConstant* constant = controller.GetControllerConstant();
    const AnimationSetBindings* bindings = controller.GetAnimationSetBindings();
    // These queries come before the null test, so controllers that cannot be evaluated answer them
    // too. 1000 is the ID BuildSampleController gives its first state.
    controller.StringFromID(1000);
    controller.GetAnimationClips();
    if (constant == nullptr || bindings == nullptr)
        return;
    // Records from this heap are destroyed one by one at the end of the function, while the
    // machine records of Step go as a whole with the linear allocator below.
    LabelledHeapAllocator memory(kMemAnimation);
    ClipMemorySet* clips = NewClipSamplerSet(*bindings->m_AnimationSet, true, memory);
    ChainedLinearAllocator machines(4096);
    const std::vector<const ClipMuscleConstant*> table = ClipTable(bindings);
    Step(*constant, table, input, machines);

    // The whole controller step, its layers sampling and blending the clips,
    // without an avatar, with one whose root-motion bone is its root, or humanoid.
    const AnimationSet& set = *bindings->m_AnimationSet;
    AvatarConstant moving;
    moving.m_RootMotionBoneIndex = 0;
    const uint8_t kind = input.Byte();
    // Bit 1 wins over bit 2, so kind 3 plays on the plain avatar and kind 2 on the humanoid. Bit 4
    // is used further down for the feet.
    const AvatarConstant* avatar = (kind & 1) ? &moving : (kind & 2) ? TestHumanoid() : nullptr;
    // The avatar records below are created from a reference, so an empty constant stands in when
    // there is no avatar. The controller calls take the pointer and see the null.
    static const AvatarConstant kNoAvatar;
    ControllerMemory* controllerMemory = CreateControllerMemory(*constant, set.m_AnimatedValues, memory, avatar);
    ControllerWorkspace* work = CreateControllerWorkspace(*constant, set, memory, avatar);
    ValueArray* defaults = set.m_AnimatedValues ? CreateValueArray(*set.m_AnimatedValues, memory) : nullptr;
    const AvatarConstant& avatarRecords = avatar != nullptr ? *avatar : kNoAvatar;
    EvaluationWorkspace* avatarWork = CreateEvaluationWorkspace(avatarRecords, memory);
    EvaluationOutput* avatarOutput = CreateEvaluationOutput(avatarRecords, nullptr, false, memory);
    // One missing record skips the evaluation, for example when the set has no animated values and
    // defaults is null. The destroy calls below run either way.
    if (clips != nullptr && controllerMemory != nullptr && work != nullptr && defaults != nullptr &&
        avatarWork != nullptr && avatarOutput != nullptr)
    {
        ControllerBindings bound;
        bound.m_DefaultValues = defaults;
        bound.m_Avatar = avatar;
        // The signed cast lets negative indices through as well.
        bound.m_GravityWeightIndex = static_cast<int8_t>(input.Byte());
        // This memory is kept across the eight steps, so each step goes on from the last one; the
        // flag cleared at the end of a step tells the later ones that they are not the first.
        AvatarMemory avatarMemory;
        for (int step = 0; step < 8; ++step)
        {
            EvaluationInput in;
            in.m_DeltaTime = input.Byte() / 64.0f;
            in.m_StabilizeFeet = (kind & 4) != 0;
            in.m_TargetIndex = static_cast<int8_t>(input.Byte());
            for (uint32_t l = 0; l < controllerMemory->m_LayerCount; ++l)
                controllerMemory->m_LayerWeights[l] = input.Byte() / 255.0f;
            // The state machines go before the layers, which work on the same controller memory
            // and workspace and need the states of this step.
            EvaluateControllerStateMachines(in, *constant, *controllerMemory, *work,
                                            LeafClipTable{table.data(), static_cast<uint32_t>(table.size())});
            EvaluateControllerLayers(in, *constant, set, bound, *clips, *controllerMemory, *work, avatarMemory,
                                     *avatarWork);
            // The evaluated clips are counted in the workspace and may not exceed the room it has
            // for clip infos.
            if (work->m_EvaluatedClipCount > work->m_ClipInfoCount)
                std::abort();
            // The human part needs a pose on both sides; without one only the root motion below is
            // applied.
            if (avatar != nullptr && avatarOutput->m_HumanPose != nullptr && work->m_HumanPose != nullptr)
            {
                // The layers leave their result in the controller's workspace while the avatar
                // passes work on the avatar's output, so the pose and its base are carried over
                // before the retarget.
                HumanPoseCopy(*avatarOutput->m_HumanPose, *work->m_HumanPose, false);
                HumanPoseCopy(*avatarOutput->m_HumanPoseBase, *work->m_HumanPoseBase, false);
                avatarWork->m_HumanPose->m_LookAtWeight = float4{0.5f, 0.5f, 1, 1};
                // step % 4 goes through goals 0 to 3 twice in the eight steps, so every goal gets
                // full weight at some point and the IK pass has work to do.
                avatarWork->m_HumanPose->m_GoalArray[step % 4].m_WeightT = 1;
                EvaluateAvatarRetarget(*avatar, in, *avatarWork, *avatarOutput, avatarMemory);
                EvaluateAvatarIK(*avatar, in, *avatarWork, *avatarOutput, avatarMemory);
                EvaluateAvatarEnd(*avatar, in, *avatarWork, *avatarOutput, avatarMemory, nullptr);
            }
            // This runs for every kind of avatar, with the empty constant when there is none.
            ApplyRootMotionToAvatar(avatarRecords, *work->m_MotionOutput, avatarMemory);
            avatarMemory.m_FirstEval = false;
        }
    }
    // Records are released in the reverse order of their creation, each to the heap it came from.
    DestroyEvaluationOutput(avatarOutput, memory);
    DestroyEvaluationWorkspace(avatarWork, memory);
    DestroyValueArray(defaults, memory);
    DestroyControllerWorkspace(work, memory);
    DestroyControllerMemory(controllerMemory, memory);
    FreeClipSamplerSet(clips, memory);
}

// A sample controller for override controllers to play over.
AnimatorController& SampleBase()
{
    static AnimatorController* base = nullptr;
    if (base == nullptr)
    {
        base = NewResetObject<AnimatorController>();
        base->SetName("Locomotion");
        // The constant is built in the controller's own arena, so its records last as long as the
        // controller that points to them.
        base->SetControllerConstant(BuildSampleController(base->GetArenaForBuilding()), 0);
        for (AnimationClip* clip : Clips())
            base->GetAnimationClipsForEditing().push_back(clip);
        // The clip list has to be complete before loading finishes. The controller is then shared
        // by all later inputs as the base of overrides and animators.
        base->FinishLoading(kDidLoadFromDisk);
    }
    return *base;
}
// The test rig's humanoid in the scene under its "Root".
GameObject* MakeHumanoidRig(Avatar& avatar)
{
    const std::vector<RigBone> rig = HumanoidRigBones();
    std::vector<std::pair<std::string, Transform*>> made;
    for (const RigBone& bone : rig)
    {
        GameObject* go = CreateGameObject(bone.name, "Transform", nullptr);
        // A parent is found only among the bones already made, so the rig must list parents before
        // their children. A bone without a parent stays at the top.
        for (const auto& [name, transform] : made)
            if (bone.parent && name == bone.parent)
                go->GetTransform().SetParent(transform, Transform::kLocalPositionStays);
        // The position is set after the parent, so it counts from the parent bone.
        go->GetTransform().SetLocalPosition(Vector3f(bone.x, bone.y, bone.z));
        made.push_back({bone.name, &go->GetTransform()});
    }
    AvatarBuilder::BuildAvatar(avatar, RigHierarchy(rig), "Root", RigDescription(rig), AvatarBuilder::kHumanoid, 0);
    // The first bone of the rig is taken as the root; the caller destroys it.
    return made.front().second->GetGameObjectPtr();
}

// A stored Animator over Root / Hips / Mover (or the humanoid rig), playing the sample controller.
void UseAnimator(StoredRecordReader reader, const uint8_t* data, size_t size, InputBytes& input)
{
    EnsureTimeManager();
    // Bit 1 names a root-motion bone and matters only for the generic hierarchy, bit 2 picks the
    // humanoid rig, and bit 4 optimizes the hierarchy before the steps.
    const uint8_t kind = input.Byte();
    Avatar* avatar = NewResetObject<Avatar>();
    GameObject* root = nullptr;
    if (kind & 2)
        root = MakeHumanoidRig(*avatar);
    else
    {
        root = CreateGameObject("Root", "Transform", nullptr);
        GameObject* hips = CreateGameObject("Hips", "Transform", nullptr);
        GameObject* mover = CreateGameObject("Mover", "Transform", nullptr);
        hips->GetTransform().SetParent(&root->GetTransform(), Transform::kLocalPositionStays);
        mover->GetTransform().SetParent(&hips->GetTransform(), Transform::kLocalPositionStays);
        hips->GetTransform().SetLocalPosition(Vector3f(0, 1, 0));
        HumanDescription description;
        description.m_RootMotionBoneName = (kind & 1) ? "Mover" : "";
        // The avatar is read from the live transforms, so the parents and positions must be set
        // before this call.
        AvatarBuilder::BuildAvatar(*avatar, AvatarHierarchy::FromTransform(root->GetTransform()), "Root", description,
                                   AvatarBuilder::kGeneric, 0);
    }

    Animator* animator = NewResetObject<Animator>();
    // The stored fields are read and checked before the animator joins the object, and loading is
    // finished only after the avatar and controller have been replaced.
    ReadStoredRecord(*animator, reader, data, size);
    animator->CheckConsistency();
    root->AttachComponent(*animator);
    // The stored references name nothing loaded here: the sample's take their places.
    animator->SetAvatar(PPtr<Avatar>(avatar));
    animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(&SampleBase()));
    animator->FinishLoading(kDidLoadFromDisk);
    // A stored animator without hierarchy runs over whatever the scene holds; this one optimizes it first.
    if (kind & 4)
    {
        // In the small hierarchy only Hips/Mover exists, so the optimizer also meets exposed paths
        // that it cannot find.
        const char* exposed[] = {"Hips/Spine/Chest/Neck/Head", "Hips/Mover", "Mover/Nothing"};
        OptimizeTransformHierarchy(*root, exposed, 3);
    }
    for (int step = 0; step < 8; ++step)
    {
        const uint8_t control = input.Byte();
        if (control & 1)
            animator->SetCullingMode(control & 2 ? Animator::kCullBasedOnRenderers : Animator::kCullAlwaysAnimate);
        // The higher control bits are not masked off, but the remainder keeps the mode within 0 to
        // 2: control 36 gives 36 >> 3 = 4 and so mode 1.
        if (control & 4)
            animator->SetUpdateMode((control >> 3) % 3);
        animator->SetApplyRootMotion(control & 32);
        animator->SetSpeed(control & 64 ? input.Float() : 1.0f);
        animator->EvaluateNow((control & 128) ? input.Float() : input.Byte() / 64.0f);
        animator->GetRootPosition();
        animator->GetBoneTransform(input.Byte());
        // Only a control byte with all bits set restores the hierarchy. It does so after the
        // evaluation, whether or not the hierarchy was optimized, and later steps run on the
        // result.
        if (control == 0xFF)
            DeoptimizeTransformHierarchy(*root);
    }
    // The animator is a component of the root and goes with it, so the avatar it plays on is
    // destroyed after it.
    DestroyObjectImmediateChecked(root, false);
    DestroyOneObject(avatar);
}
} // namespace

// Called by libFuzzer once per input. Bits are tested from 16 down to 4 and the first one set
// decides, so a selector of 0x1C reads an Animator; with none set the record is an
// AnimatorController. The sample clips, the sample controller, the test humanoid and the type tree
// stay alive between calls, while the objects read from the input are destroyed before returning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    // Without a first byte there is no selector to read.
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    // The parameter bytes start at the same place as the record, not behind it, so the record's
    // own bytes also drive the steps.
    InputBytes input(data + 1, size - 1);
    if (data[0] & 16)
    {
        UseAnimator(reader, data + 1, size - 1, input);
        return 0;
    }
    if (data[0] & 8)
    {
        // The allocator is declared before the constant, so it outlives the constant whose records
        // it holds.
        ChainedLinearAllocator memory(4096);
        ControllerConstant constant;
        ReadConstant(constant, data[0] & 3, data + 1, size - 1, memory);
        EngineString error;
        // The check must come before Step, which follows the constant's machine pointers and state
        // arrays without testing them itself.
        if (!ValidateControllerConstant(constant, error))
        {
            if (error.empty())
                std::abort();  // a refusal must say why
            return 0;
        }
        static std::vector<ClipMuscleConstant> clips(8);
        std::vector<const ClipMuscleConstant*> table;
        // Slots 2 and 5 of the eight are null, so the evaluation also meets leaves whose slot
        // holds no clip.
        for (size_t i = 0; i < clips.size(); ++i)
            table.push_back(i % 3 == 2 ? nullptr : &clips[i]);
        Step(constant, table, input, memory);
        return 0;
    }
    if (data[0] & 4)
    {
        AnimatorOverrideController* overrides = NewResetObject<AnimatorOverrideController>();
        ReadStoredRecord(*overrides, reader, data + 1, size - 1);
        overrides->CheckConsistency();
        overrides->FinishLoading(kDidLoadFromDisk);
        // The bindings are asked for once before the sample controller is set, so the state
        // straight after loading is covered too.
        overrides->GetAnimationSetBindings();
        overrides->SetController(&SampleBase());
        // Walk is replaced by Run through its name, and on the next line Idle by Jump through the
        // clip itself.
        overrides->SetClipByName("Walk", Clips()[2]);
        overrides->SetClip(Clips()[0], Clips()[3]);
        overrides->GetClipByName("Walk", true);
        overrides->GetOverrideClips();
        Use(*overrides, input);
        // The sample controller outlives this input, so the override lets go of it before it is
        // destroyed.
        overrides->SetController(nullptr);
        DestroyOneObject(overrides);
        return 0;
    }
    AnimatorController* controller = NewResetObject<AnimatorController>();
    ReadStoredRecord(*controller, reader, data + 1, size - 1);
    controller->CheckConsistency();
    // The stored references name no loaded clips here: the target's clips take their places.
    AnimationClipList& references = controller->GetAnimationClipsForEditing();
    // The list is only ever cut, never grown: 3 references stay 3, and 1000 become 64.
    references.resize(std::min<size_t>(references.size(), 64));
    for (size_t i = 0; i < references.size(); ++i)
        references[i] = i % 5 == 4 ? nullptr : Clips()[i % Clips().size()];
    // Loading is finished after the references are replaced, so the controller binds the clips
    // made here. Indices 4, 9, 14 and so on stay null, and index 5 holds Walk (5 % 4 = 1).
    controller->FinishLoading(kDidLoadFromDisk);
    Use(*controller, input);
    DestroyOneObject(controller);
    return 0;
}
