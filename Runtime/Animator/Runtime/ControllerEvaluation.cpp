/*
 * Runs an animator controller's step: the state machines first, then the layers that play their
 * states. The machine pass leaves state outputs in the workspace, and the layer pass reads them,
 * so it must come second. For a layer, clip leaves are sampled into a list of weighted entries,
 * the entries are blended into one layer result, and that result is laid over the layers below.
 * The entry list, masks and start and stop arrays are shared scratch, overwritten from layer to
 * layer, which makes the order of steps matter. Root motion is gathered alongside and applied to
 * the stored avatar transform by a separate call.
 */
#include "Runtime/Animator/Runtime/ControllerEvaluation.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/ClipMotion.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Core/ValueTransfers.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/BlendOrCopy.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/Animator/Runtime/RootMotion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Returns whether a current or next state of the stepped machines wants IK on the feet, and stores
// the same answer in the workspace. Layers find their machine by index, so several synced layers
// can feed a single step of one machine.
bool EvaluateControllerStateMachines(const EvaluationInput& input, const ControllerConstant& constant,
                                     ControllerMemory& memory, ControllerWorkspace& workspace,
                                     const LeafClipTable& clips)
{
    bool feetIK = false;
    if (workspace.m_ConsumedTriggerCount != 0)
        std::memset(workspace.m_ConsumedTriggers, 0, workspace.m_ConsumedTriggerCount);
    // The smaller count is used so that neither the memory's nor the workspace's machine array is
    // read past its end.
    const uint32_t machines = memory.m_StateMachineCount < workspace.m_StateMachineCount
                                  ? memory.m_StateMachineCount
                                  : workspace.m_StateMachineCount;
    const uint32_t layers =
        constant.m_LayerArray.count < memory.m_LayerCount ? constant.m_LayerArray.count : memory.m_LayerCount;
    for (uint32_t i = 0; i < machines && i < constant.m_StateMachineArray.count; ++i)
    {
        StateMachineMemory& machineMemory = *memory.m_StateMachineMemory[i];
        // The machine keeps its own auto weights; these are the layers' timing weights it steps with.
        float* weights = workspace.m_MotionSetTimingWeights;
        const uint32_t sets = machineMemory.m_MotionSetCount < workspace.m_MotionSetCount
                                  ? machineMemory.m_MotionSetCount
                                  : workspace.m_MotionSetCount;
        // The weight array is shared by the machines, so what the previous one left is zeroed; a
        // motion set that no layer names then stays at 0.
        for (uint32_t k = 0; k < sets; ++k)
            weights[k] = 0;
        // Stays null when no layer uses motion set 0 of this machine or the input carries no goto
        // requests.
        GotoStateInfo* request = nullptr;
        for (uint32_t j = 0; j < layers; ++j)
        {
            const LayerConstant& layer = *constant.m_LayerArray[j];
            const uint32_t set = layer.m_StateMachineMotionSetIndex;
            if (layer.m_StateMachineIndex != i || set >= sets)
                continue;
            // The layer on motion set 0 drives the machine: it has timing weight 1 and its goto
            // request is the one passed on. A synced layer of weight 0.4 passes 0.4 if it affects
            // timing, else 0, and its goto request is not looked at.
            if (set == 0)
            {
                weights[0] = 1;
                if (input.m_LayerGotoStates != nullptr)
                    request = &input.m_LayerGotoStates[j];
            }
            else
                weights[set] = layer.m_SyncedLayerAffectsTiming ? memory.m_LayerWeights[j] : 0.0f;
        }

        StateMachineWorkspace& machineWork = *workspace.m_StateMachineWorkspace[i];
        machineWork.m_ParameterConstant = constant.m_Values.Get();
        // All machines mark the same trigger array, so the marks add up over the loop and are
        // acted on once after it.
        machineWork.m_ConsumedTriggers = workspace.m_ConsumedTriggers;
        machineWork.m_ConsumedTriggerCount = workspace.m_ConsumedTriggerCount;
        StateMachineInput machineInput;
        machineInput.m_DeltaTime = input.m_DeltaTime;
        machineInput.m_Values = memory.m_Values;
        machineInput.m_MotionSetWeights = sets != 0 ? weights : nullptr;
        machineInput.m_GotoStateInfo = request;
        StateMachineOutput& output = *workspace.m_StateMachineOutput[i];
        EvaluateStateMachine(*constant.m_StateMachineArray[i], machineInput, output, machineMemory, machineWork, clips);
        feetIK = feetIK || output.m_CurrentState.m_IKOnFeet != 0 || output.m_NextState.m_IKOnFeet != 0;
    }

    // Only now: a trigger one machine consumed is still seen by the machines after it.
    const uint32_t bools = memory.m_Values->m_BoolValues.count;
    // Triggers live among the bool parameters under the same index, and both counts bound the
    // loop.
    for (uint32_t b = 0; b < workspace.m_ConsumedTriggerCount && b < bools; ++b)
        if (workspace.m_ConsumedTriggers[b] != 0)
            memory.m_Values->m_BoolValues[b] = false;
    workspace.m_FeetIK = feetIK;
    return feetIK;
}

namespace
{
// One step's view of one layer's evaluation.
struct LayerPass
{
    // The references are borrowed from the caller's arguments, so a pass must not outlive the loop
    // turn that builds it.
    const EvaluationInput& input;
    const AnimationSet& set;
    const ControllerBindings& bindings;
    ClipMemorySet& clipMemory;
    ControllerWorkspace& work;
    EvaluationWorkspace& avatarWork;
    uint32_t layerIndex;
    bool additive;
    bool motion;        // the avatar moves: root motion is evaluated
    MotionParts parts;  // what of it this layer blends
    // Also the index of the next free entry: the interrupted blend may take entry 0, then the
    // states' leaves are appended.
    uint32_t count = 0; // blend entries so far
};

// The root-motion bone's chain is evaluated when the avatar has one and the Animator bound it.
bool EvaluatesRootMotionBone(const LayerPass& pass)
{
    // If a part is missing the bone is skipped, and a generic leaf keeps the motion
    // EvaluateGenericMotion gave it.
    return pass.bindings.m_Avatar != nullptr && pass.bindings.m_Avatar->m_RootMotionBoneIndex >= 0 &&
           pass.bindings.m_SkeletonBinding != nullptr && pass.avatarWork.m_RootMotionLocalPose != nullptr &&
           pass.avatarWork.m_RootMotionGlobalPose != nullptr;
}

// The offset passed on is the leaf's alone; the clip's own is not added here, unlike in the
// sampling time EvaluateStateMotions computes.
ClipInput ClipInputOf(const LayerPass& pass, const StateOutput& state, const MotionSetLeaves& leaves, uint32_t leaf)
{
    ClipInput clipInput;
    clipInput.m_Time = state.m_NormalizedTime;
    clipInput.m_PreviousTime = state.m_PreviousNormalizedTime;
    clipInput.m_Mirror = leaves.m_Mirror != nullptr && leaves.m_Mirror[leaf] != 0;
    clipInput.m_Reverse = leaves.m_Reverse[leaf] != 0;
    clipInput.m_CycleOffset = leaves.m_CycleOffsets[leaf];
    // An index outside the range is pulled to its nearest end: -1 becomes 0 and 9 becomes 5.
    clipInput.m_TargetIndex = std::clamp(pass.input.m_TargetIndex, 0, 5);
    clipInput.m_TargetTime = pass.input.m_TargetNormalizedTime;
    return clipInput;
}

// A humanoid entry on an additive layer: its pose less the clip's start pose, no goals and no motion.
void MakeHumanEntryAdditive(const ClipMuscleConstant& clip, HumanPose& pose, MotionOutput& motion)
{
    // The start pose is rebuilt from the clip's stored value deltas, so no second sampling of the
    // clip is needed.
    HumanPose start;
    HumanPoseInit(start);
    ValueDeltasToHumanPose(clip, start);
    if (clip.m_Mirror)
        HumanPoseMirror(start);
    HumanPoseSub(pose, pose, start);
    for (HumanGoal& goal : pose.m_GoalArray)
        goal.m_X = xform();
    // This wipes the whole record, so the caller sets the gravity weight after this call, not
    // before.
    MotionOutputClear(motion);
}

// The animated gravity weight when the clip writes it, else the clip's own choice.
float EntryGravityWeight(const LayerPass& pass, const ClipMuscleConstant& clip, const ValueArray& values,
                         const ValueArrayMask& written)
{
    // The mask is checked as well as the index, so a value this clip did not write is not mistaken
    // for its gravity weight. A negative index means no such value is bound; the fallback is then
    // 1 with m_LoopBlendPositionY set and 0 without.
    const int32_t index = pass.bindings.m_GravityWeightIndex;
    if (index >= 0 && static_cast<uint32_t>(index) < values.m_FloatValues.count &&
        static_cast<uint32_t>(index) < written.m_FloatValues.count && written.m_FloatValues[static_cast<uint32_t>(index)])
        return values.m_FloatValues[static_cast<uint32_t>(index)];
    return clip.m_LoopBlendPositionY ? 1.0f : 0.0f;
}

// Gathers the set clip's index maps by curve kind, with their sizes, for the calls that spread
// sampled curves over the value arrays. The object table comes from the controller's bindings and
// is the same for each clip.
ClipValueBinding BindingOf(const AnimationSetClip& clip, const ControllerBindings& bindings)
{
    ClipValueBinding binding;
    binding.positions = clip.m_IndexMaps[kSetMapPosition];
    binding.positionCount = clip.m_IndexMapSizes[kSetMapPosition];
    binding.quaternions = clip.m_IndexMaps[kSetMapRotation];
    binding.quaternionCount = clip.m_IndexMapSizes[kSetMapRotation];
    binding.scales = clip.m_IndexMaps[kSetMapScale];
    binding.scaleCount = clip.m_IndexMapSizes[kSetMapScale];
    binding.floats = clip.m_IndexMaps[kSetMapFloat];
    binding.floatCount = clip.m_IndexMapSizes[kSetMapFloat];
    binding.ints = clip.m_IndexMaps[kSetMapInt];
    binding.intCount = clip.m_IndexMapSizes[kSetMapInt];
    binding.objectTable = bindings.m_ObjectTable;
    binding.objectCount = bindings.m_ObjectCount;
    return binding;
}

// Each clip leaf of the state in the layer's motion set becomes one blend entry.
void EvaluateStateMotions(LayerPass& pass, const StateOutput& state, uint32_t motionSet, float stateWeight)
{
    // The motion set is not checked here: EvaluateLayer calls only when it is below the output's
    // m_MotionSetCount.
    const MotionSetLeaves& leaves = state.m_MotionSetLeaves[motionSet];
    BlendingList& list = pass.work.m_BlendingList;
    const ValueArray& defaults = *pass.bindings.m_DefaultValues;
    const ClipOutput& buffer = *pass.clipMemory.m_ClipOutput;
    // Leaves that find the list full are dropped. A skipped leaf does not raise the count, so the
    // entries stay packed without gaps.
    for (uint32_t i = 0; i < leaves.m_LeafCount && pass.count < list.m_Capacity; ++i)
    {
        const uint32_t slot = leaves.m_SlotIndices[i];
        // The slot indexes both the animation set and the clip memory, so it must lie within both.
        if (slot >= pass.set.m_ClipCount || slot >= pass.clipMemory.m_ClipCount)
            continue;
        const AnimationSetClip& setClip = pass.set.m_Clips[slot];
        StreamedClipCache* cache = pass.clipMemory.m_ClipMemory[slot];
        if (setClip.m_Clip == nullptr || setClip.m_Clip->m_Clip.IsNull() || cache == nullptr)
            continue;
        const ClipMuscleConstant& clip = *setClip.m_Clip;
        const uint32_t curves = GetClipCurveCount(clip);
        if (curves > buffer.m_Count)
            continue; // the sampler set was made for other clips

        float effective = 0, cycles = 0;
        const bool reverse = leaves.m_Reverse[i] != 0;
        MotionOutput& motion = *list.m_Motions[pass.count];
        const ClipInput clipInput = ClipInputOf(pass, state, leaves, i);
        // For an avatar without an evaluated human, the entry starts from the clip's own motion;
        // the bone branch further down works on the same record.
        if (pass.motion && !pass.parts.humanoid)
        {
            MotionOutputClear(motion);
            EvaluateGenericMotion(clip, clipInput, motion, *cache);
        }
        // The leaf's and the clip's cycle offsets add up: 0.25 and 0.5 shift the sampling by 0.75
        // of a cycle. The effective time that comes back also weights the loop correction below.
        const float time =
            ComputeClipTime(state.m_NormalizedTime, clip.m_StartTime, clip.m_StopTime,
                            leaves.m_CycleOffsets[i] + clip.m_CycleOffset, clip.m_LoopTime, reverse, effective, cycles);
        // The sampled curves go into one buffer shared by all clips, so everything that reads them
        // must run before the next leaf is sampled.
        EvaluateClip(*clip.m_Clip, time, *cache, buffer.m_Values);
        const ClipValueBinding binding = BindingOf(setClip, pass.bindings);
        ValueArray& values = *list.m_Values[pass.count];
        // The layer mask is only scratch here, holding what this one clip wrote. The scratch mask
        // collects the union over the layer's clips, and EvaluateControllerLayers later rebuilds
        // the layer mask from it.
        ValueArrayMask& written = *pass.work.m_LayerMask;
        ClipValuesToValueArray(defaults, binding, buffer.m_Values, curves, values, written);
        ValueArrayMaskOr(*pass.work.m_ScratchMask, written);

        const bool loopBlend = clip.m_LoopTime && clip.m_LoopBlend;
        // The bone's motion at the clip's start and stop comes from the start and stop values.
        const bool bone = pass.motion && !pass.additive && EvaluatesRootMotionBone(pass);
        // Three users need the start and stop values: the additive subtraction, the loop
        // correction and the root-motion bone. Other leaves skip the work, and the two arrays then
        // still hold an earlier clip's values.
        const bool deltas = pass.additive || loopBlend || bone;
        if (deltas)
        {
            // A value without a stored delta then changes nothing.
            CopyValueArray(values, *pass.work.m_StartValues);
            CopyValueArray(values, *pass.work.m_StopValues);
            ValueDeltasToValueArrays(clip, binding, written, *pass.work.m_StartValues, *pass.work.m_StopValues);
        }
        if (pass.parts.humanoid)
        {
            HumanPose& pose = *list.m_HumanPoses[pass.count];
            MotionOutputClear(motion);
            EvaluateHumanMotion(clip, clipInput, buffer.m_Values, curves, motion, pose, *cache);
            // Has to follow EvaluateHumanMotion, because it subtracts the start pose from the pose
            // that call has just filled.
            if (pass.additive)
                MakeHumanEntryAdditive(clip, pose, motion);
            // Set after the clears, here and in the generic branch, so that an additive entry
            // still carries its gravity weight.
            motion.m_GravityWeight = EntryGravityWeight(pass, clip, values, written);
        }
        else if (pass.motion)
        {
            if (bone)
            {
                // The current, start and stop values go in together. This must come before the
                // loop step below, which changes the current values and would leave the three out
                // of step.
                ValueArray* const arrays[3] = {&values, pass.work.m_StartValues, pass.work.m_StopValues};
                EvaluateRootMotionSkeleton(*pass.bindings.m_Avatar, *pass.bindings.m_SkeletonBinding, motion, arrays,
                                           *pass.avatarWork.m_RootMotionLocalPose,
                                           *pass.avatarWork.m_RootMotionGlobalPose);
            }
            else if (pass.additive)
                MotionOutputClear(motion);
            motion.m_GravityWeight = EntryGravityWeight(pass, clip, values, written);
        }
        if (pass.additive || loopBlend)
        {
            // An additive entry becomes its difference from the clip's start and gets no loop
            // correction, even if the clip loops with blending on. Only values this clip wrote are
            // touched.
            if (pass.additive)
                SubtractValueArrayReference(*pass.work.m_StartValues, values, written);
            else
                AddWeightedValueDifference(*pass.work.m_StartValues, *pass.work.m_StopValues, values, effective,
                                           written);
        }

        // A leaf of weight 0.5 in a state that is at 0.4 of a transition enters the blend with
        // 0.2. The layer's weight is not in it; that is applied when the layer is laid over the
        // others.
        const float weight = leaves.m_Weights[i] * stateWeight;
        list.m_Weights[pass.count] = weight;
        // The clip list has its own capacity and runs on across the layers. A leaf that no longer
        // fits is still blended, just not reported.
        if (pass.work.m_EvaluatedClipCount < pass.work.m_ClipInfoCount)
        {
            // The clip list reports the clip's own cycle offset only, as its time line shows it.
            float infoEffective = 0, infoCycles = 0;
            const float infoTime =
                ComputeClipTime(state.m_NormalizedTime, clip.m_StartTime, clip.m_StopTime, clip.m_CycleOffset,
                                clip.m_LoopTime, reverse, infoEffective, infoCycles);
            AnimatorClipInfo& info = pass.work.m_ClipInfo[pass.work.m_EvaluatedClipCount++];
            info.m_ClipIndex = static_cast<int32_t>(slot);
            info.m_LayerIndex = static_cast<int32_t>(pass.layerIndex);
            info.m_Weight = weight;
            info.m_Time = infoTime;
            info.m_NormalizedTime = infoEffective;
            info.m_Reverse = reverse;
        }
        // Raised last, because the motion, values, pose and weight above must all land in the same
        // entry.
        ++pass.count;
    }
}

// |2·atan(|v| / w)|: the angle of a rotation (w of 0 read as 1e-6).
float RotationAngle(const float4& q)
{
    // For q = (0, 0.7071, 0, 0.7071) this is 2·atan(1), about 1.571 radians. A negative w gives
    // the same angle through the absolute value, so q and -q agree, and w of 0 comes out close to
    // π.
    const float w = q.w == 0 ? 1e-6f : q.w;
    return std::fabs(2.0f * std::atan(Length3(q) / w));
}

// The step's largest foot speeds over the layer's entries: where each entry
// puts the foot this step against where its clip had it before.
void RecordFootSpeeds(const LayerPass& pass, uint32_t n)
{
    const float dt = pass.input.m_DeltaTime;
    // A paused step has no speed and would divide by zero; the comparison is written so that a NaN
    // step returns too.
    if (!(dt > 0))
        return;
    EvaluationWorkspace& avatar = pass.avatarWork;
    for (uint32_t k = 0; k < n; ++k)
    {
        const MotionOutput& motion = *pass.work.m_BlendingList.m_Motions[k];
        const HumanPose& pose = *pass.work.m_BlendingList.m_HumanPoses[k];
        for (int side = 0; side < 2; ++side)
        {
            // The goal is relative to the root, so the step's root motion is applied before it is
            // compared with the earlier foot. A foot planted in the world therefore measures as
            // still although the root moves.
            const xform foot = XformMul(motion.m_DX, pose.m_GoalArray[side].m_X);
            const xform delta = XformInvMulNoScale(foot, side == 0 ? motion.m_PrevLeftFootX : motion.m_PrevRightFootX);
            const float speedT = Length3(delta.t) / dt;
            const float speedQ = RotationAngle(delta.q) / dt;
            float& t = side == 0 ? avatar.m_LeftFootSpeedT : avatar.m_RightFootSpeedT;
            float& q = side == 0 ? avatar.m_LeftFootSpeedQ : avatar.m_RightFootSpeedQ;
            // A foot 0.1 away from its earlier place in a step of 0.02 gives a speed of 5. Entry
            // weights are ignored, so a barely weighted clip can set the maximum, which runs over
            // all layers of the step.
            t = std::max(t, speedT);
            q = std::max(q, speedQ);
        }
    }
}

// The layer's entries blended into work.m_LayerOutput under work.m_ScratchMask; the entry count.
uint32_t EvaluateLayer(LayerPass& pass, const StateMachineOutput& output, StateMachineMemory& machineMemory,
                       BlendingState& blending, uint32_t motionSet)
{
    ControllerWorkspace& work = pass.work;
    BlendingList& list = work.m_BlendingList;
    // Emptied first because the leaves only add to it; bits from the previous layer would
    // otherwise be kept.
    ValueArrayMaskFill(*work.m_ScratchMask, false);
    const float factor = output.m_BlendFactor;
    const bool hasNext = machineMemory.m_InTransition;
    // After an interruption the kept blend takes the current state's place as entry 0. With a
    // blend factor of 0.3 it weighs 0.7, and the next state's leaves share the other 0.3.
    if (machineMemory.m_InInterruptedTransition && list.m_Capacity != 0)
    {
        // Copied into the entry rather than used in place, because the blend below may write a new
        // snapshot into these same records. Mind the argument order: CopyValueArray takes the
        // source first, MotionOutputCopyAll and HumanPoseCopy the destination first.
        CopyValueArray(*blending.m_DynamicValues, *list.m_Values[0]);
        ValueArrayMaskOr(*work.m_ScratchMask, *blending.m_DynamicValuesMask);
        MotionOutputCopyAll(*list.m_Motions[0], *blending.m_MotionBlend);
        if (pass.parts.humanoid)
            HumanPoseCopy(*list.m_HumanPoses[0], *blending.m_HumanPoseBlend, false);
        list.m_Weights[0] = 1.0f - factor;
        pass.count = 1;
    }
    else if (motionSet < output.m_MotionSetCount)
        EvaluateStateMotions(pass, output.m_CurrentState, motionSet, hasNext ? 1.0f - factor : 1.0f);
    // The next state is appended after the current state or the kept blend, so its share completes
    // the weights.
    if ((hasNext || machineMemory.m_InInterruptedTransition) && motionSet < output.m_MotionSetCount)
        EvaluateStateMotions(pass, output.m_NextState, motionSet, factor);

    const uint32_t n = pass.count;
    // While in transition the blend is kept for an interruption to blend from.
    const bool keep = machineMemory.m_InTransition;
    // With no entries this writes the defaults under an empty mask, unless an interrupted blend
    // has added to it.
    BlendValuesOrCopy(*pass.bindings.m_DefaultValues, *work.m_ScratchMask, list.m_Values, list.m_Weights, n,
                      *work.m_LayerOutput, keep ? blending.m_DynamicValues : nullptr,
                      keep ? blending.m_DynamicValuesMask : nullptr, nullptr, false);
    if (pass.motion)
    {
        // BlendPoseOrCopy leaves its output alone for no entries, so the record is cleared here
        // instead of passing on the previous layer's motion.
        if (n > 0)
            BlendPoseOrCopy(list.m_Motions, list.m_Weights, n, *work.m_LayerMotion, keep ? blending.m_MotionBlend : nullptr,
                            pass.parts.generic, pass.parts.humanoid, pass.parts.mask);
        else
            MotionOutputClear(*work.m_LayerMotion);
    }
    if (pass.parts.humanoid && n > 0)
    {
        BlendHumanPoseOrCopy(list.m_HumanPoses, list.m_Weights, n, *work.m_LayerHumanPose,
                             keep ? blending.m_HumanPoseBlend : nullptr);
        RecordFootSpeeds(pass, n);
    }
    return n;
}
// The feet's pivot: the body turns about the foot that stays rather than about
// the root, and the avatar's place after this step's motion.
void EvaluatePivotAndAvatar(const EvaluationInput& input, const Human& human, ControllerWorkspace& work,
                            EvaluationMemory& memory, EvaluationWorkspace& avatarWork)
{
    MotionOutput& motion = *work.m_MotionOutput;
    // The first evaluation has no pivot from an earlier step to compare with, so the correction
    // waits until the next one.
    if (!memory.m_FirstEval)
    {
        const float w = memory.m_PivotWeight;
        // The weight places the pivot on the line between the feet: 0 is the left foot, 1 the
        // right. It must be last step's weight, to match the stored pivot, so this comes before
        // the weight is renewed below.
        const float4 p = motion.m_PrevLeftFootX.t + (motion.m_PrevRightFootX.t - motion.m_PrevLeftFootX.t) * w;
        float4 d = memory.m_Pivot - p;
        // Only the horizontal drift is corrected; the height stays with the clips.
        d.y = 0;
        // The drift is turned and scaled into the step's motion, and m_FeetPivotActive sets how
        // much of it counts: 0 leaves the motion as it was.
        motion.m_DX.t = motion.m_DX.t + QuatMulVec(motion.m_DX.q, d * motion.m_DX.s * input.m_FeetPivotActive);
    }
    const float L = avatarWork.m_LeftFootSpeedT;
    const float R = avatarWork.m_RightFootSpeedT;
    // The pivot leans to the slower foot. Both feet still gives 0.5; left at 2 with right at 0
    // gives 4.5 · 0.5 / 2.5 = 0.9, near the right foot. The added 0.5 keeps the divisor above
    // zero.
    memory.m_PivotWeight = std::clamp((2 * L + 0.5f) * 0.5f / (L + 0.5f + R), 0.0f, 1.0f);
    const float4& left = work.m_HumanPose->m_GoalArray[0].m_X.t;
    const float4& right = work.m_HumanPose->m_GoalArray[1].m_X.t;
    memory.m_Pivot = left + (right - left) * memory.m_PivotWeight;
    // Scaled on a copy, so the output's motion stays unscaled for ApplyRootMotionToAvatar. The
    // result goes to the workspace only; the stored avatar transform is not moved here.
    xform dx = motion.m_DX;
    dx.t = dx.t * (human.m_Skeleton.Get() != nullptr ? human.m_Scale : 1.0f);
    avatarWork.m_AvatarX = XformMul(memory.m_AvatarX, dx);
}
} // namespace

// Blends the layers in index order into the workspace's values, root motion and human pose. The
// state machines must have been stepped first, since their outputs and auto weights are read here.
void EvaluateControllerLayers(const EvaluationInput& input, const ControllerConstant& constant, const AnimationSet& set,
                              const ControllerBindings& bindings, ClipMemorySet& clipMemory, ControllerMemory& memory,
                              ControllerWorkspace& work, EvaluationMemory& avatarMemory,
                              EvaluationWorkspace& avatarWork)
{
    ValueArrayMaskFill(*work.m_WrittenMask, true); // here: not yet written
    work.m_EvaluatedClipCount = 0;
    // Without defaults or a sampling buffer nothing can be evaluated: the motion is cleared, the
    // clip list is empty, and the output values stay as they were.
    if (bindings.m_DefaultValues == nullptr || clipMemory.m_ClipOutput == nullptr)
    {
        MotionOutputClear(*work.m_MotionOutput);
        return;
    }
    const AvatarConstant* avatar = bindings.m_Avatar;
    // A workspace made without the avatar's human has no poses: its human is then not evaluated.
    const bool humanoid = avatar != nullptr && IsHumanConstant(*avatar) && work.m_HumanPose != nullptr &&
                          work.m_HumanPoseBase != nullptr && work.m_LayerHumanPose != nullptr &&
                          work.m_BlendingList.m_HumanPoses != nullptr;
    const bool rootMotionBone = avatar != nullptr && avatar->m_RootMotionBoneIndex >= 0;
    // The avatar moves through its human or through a root-motion bone; with neither, the motion
    // work is skipped for every layer.
    const bool motion = humanoid || rootMotionBone;
    // Without motion nothing writes the output's: it stays as made (cleared).
    if (motion)
        MotionOutputClear(*work.m_MotionOutput);
    // Reset once per step and not per layer, because RecordFootSpeeds keeps the maximum over all
    // of them.
    if (humanoid)
    {
        avatarWork.m_LeftFootSpeedT = avatarWork.m_LeftFootSpeedQ = 0;
        avatarWork.m_RightFootSpeedT = avatarWork.m_RightFootSpeedQ = 0;
    }
    const uint32_t layers =
        constant.m_LayerArray.count < memory.m_LayerCount ? constant.m_LayerArray.count : memory.m_LayerCount;
    for (uint32_t l = 0; l < layers; ++l)
    {
        const LayerConstant& layer = *constant.m_LayerArray[l];
        const uint32_t machine = layer.m_StateMachineIndex;
        if (machine >= memory.m_StateMachineCount || machine >= work.m_StateMachineCount)
            continue;
        StateMachineMemory& machineMemory = *memory.m_StateMachineMemory[machine];
        const uint32_t motionSet = layer.m_StateMachineMotionSetIndex;
        float weight = 1.0f;
        // Layer 0 counts in full whatever its stored weight. Above it, a layer weight of 0.5 and
        // an auto weight of 0.8 give 0.4, and a motion set the machine does not have gives 0.
        if (l != 0)
            weight = motionSet < machineMemory.m_MotionSetCount
                         ? memory.m_LayerWeights[l] * machineMemory.m_MotionSetAutoWeightArray.Get()[motionSet]
                         : 0.0f;
        MotionParts parts;
        parts.humanoid = humanoid;
        // Without a per-layer list every layer may drive the bone's motion; with one, a layer
        // beyond its end may not.
        parts.generic = rootMotionBone && (bindings.m_LayerRootMotion == nullptr ||
                                           (l < bindings.m_LayerRootMotionCount && bindings.m_LayerRootMotion[l] != 0));
        parts.mask = layer.m_BodyMask;
        // The braces fill the members by position, so the order of the fields in LayerPass must
        // not change without changing this line. Blending mode 1 is additive.
        LayerPass pass{input, set, bindings, clipMemory, work, avatarWork, l, layer.m_LayerBlendingMode == 1, motion, parts};
        const uint32_t n = EvaluateLayer(pass, *work.m_StateMachineOutput[machine], machineMemory,
                                         memory.m_InteruptedTransitionsBlendingStateArray[l], motionSet);
        if (motion)
        {
            // A base layer without entries has nothing to lay down, so the record is cleared.
            // Higher layers go through the blend even when empty, with the cleared motion
            // EvaluateLayer left them.
            if (l > 0 || n > 0)
                MotionOutputLayerBlend(*work.m_LayerMotion, l, weight, pass.additive, *work.m_MotionOutput, parts);
            else
                MotionOutputClear(*work.m_MotionOutput);
        }
        if (humanoid)
        {
            if (l > 0 || n > 0)
                HumanPoseLayerBlend(*work.m_LayerHumanPose, layer.m_BodyMask, l, weight, pass.additive,
                                    *work.m_HumanPose, *work.m_HumanPoseBase);
            else
            {
                HumanPoseClear(*work.m_HumanPose);
                HumanPoseClear(*work.m_HumanPoseBase);
            }
        }
        // With no entries the layer writes no values, so what lower layers wrote stays.
        if (n == 0)
            continue;
        // The layer writes what its clips wrote, within its own mask.
        ValueArrayMaskCopy(*work.m_LayerMask, *work.m_ScratchMask);
        // A layer without a value mask is not limited further: everything its clips wrote goes
        // through.
        if (l < set.m_LayerCount && set.m_LayerValueMasks != nullptr && set.m_LayerValueMasks[l] != nullptr)
            ValueArrayMaskAnd(*work.m_LayerMask, *set.m_LayerValueMasks[l]);
        LayerBlendValueArray(*bindings.m_DefaultValues, *work.m_LayerOutput, *work.m_LayerMask, weight, pass.additive,
                             *work.m_Output, *work.m_WrittenMask);
    }
    // Values that are still marked were written by no layer and take their defaults, so the output
    // has no leftovers from the last step.
    CopyValueArrayMasked(*bindings.m_DefaultValues, *work.m_Output, *work.m_WrittenMask);
    // Comes after the loop because it reads the finished motion and pose and the foot speeds of
    // all layers.
    if (humanoid)
        EvaluatePivotAndAvatar(input, *avatar->m_Human, work, avatarMemory, avatarWork);

    // A parameter a curve drives takes the curve's value.
    const ValueArrayConstant* parameters = constant.m_Values.Get();
    if (parameters == nullptr || set.m_ValueBindingIndices == nullptr)
        return;
    const uint32_t count = parameters->m_ValueArray.count < set.m_ControllerValueCount ? parameters->m_ValueArray.count
                                                                                       : set.m_ControllerValueCount;
    // Only float parameters bound to a value slot are taken. The result goes into the controller's
    // memory after the machines have stepped, so their conditions first see the curve's value in
    // the next step.
    for (uint32_t p = 0; p < count; ++p)
    {
        const int32_t slot = set.m_ValueBindingIndices[p];
        const ValueConstant& value = parameters->m_ValueArray[p];
        if (slot < 0 || value.m_Type != kFloatType ||
            static_cast<uint32_t>(slot) >= work.m_Output->m_FloatValues.count ||
            value.m_Index >= memory.m_Values->m_FloatValues.count)
            continue;
        memory.m_Values->m_FloatValues[value.m_Index] = work.m_Output->m_FloatValues[static_cast<uint32_t>(slot)];
    }
}

// Makes the step's motion permanent, so call it once per step and after EvaluateControllerLayers,
// which builds its own avatar transform from the stored one before the move.
void ApplyRootMotionToAvatar(const AvatarConstant& avatar, const MotionOutput& motion, EvaluationMemory& memory)
{
    const bool humanoid = IsHumanConstant(avatar);
    if (!humanoid && avatar.m_RootMotionBoneIndex < 0)
        return;
    xform dx = motion.m_DX;
    // Human motion is in units of the human's scale: a move of 0.5 at scale 0.9 becomes 0.45. A
    // generic avatar's motion is used as it is.
    if (humanoid)
        dx.t = dx.t * avatar.m_Human->m_Scale;
    // The motion is multiplied on the right, so it moves and turns the avatar along its own axes,
    // not the world's.
    memory.m_AvatarX = XformMul(memory.m_AvatarX, dx);
}
