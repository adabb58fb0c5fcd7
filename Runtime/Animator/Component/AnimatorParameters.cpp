// The Animator's parameters, layers and state queries: reads and writes of
// its controller memory through the controller constant that describes it.
// Nothing here evaluates; parameter failures are result codes, never messages.

#include "Runtime/Animator/Component/Animator.h"

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Controller/RuntimeAnimatorController.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"

#include <cmath>

// Recording at a negative speed counts as playback too, so parameter writes are refused in both
// cases.
bool Animator::IsInPlayback() const
{
    return m_RecorderMode == kRecorderPlayback || (m_RecorderMode == kRecorderRecording && m_Speed < 0);
}

// Returns the position in the controller's value table, or -1 with the reason in status. Being
// uninitialised is reported apart from a missing id.
int Animator::FindParameter(uint32_t id, int& status) const
{
    if (!IsInitialized() || m_Binding.controllerConstant == nullptr)
    {
        status = kParameterNotInitialized;
        return -1;
    }
    const int32_t index = FindValueIndex(m_Binding.controllerConstant->m_Values.Get(), id);
    status = index < 0 ? kParameterMissing : kParameterDone;
    return index;
}

// The checks of a setter in their order: playback, initialised, exists, curve.
int Animator::CheckParameterWrite(uint32_t id, int& index) const
{
    if (IsInPlayback())
        return kParameterInPlayback;
    int status = kParameterDone;
    index = FindParameter(id, status);
    if (index < 0)
        return status;
    const AnimationSet* set = m_Binding.animationSet ? m_Binding.animationSet->m_AnimationSet : nullptr;
    // A binding index of zero or more means that a curve supplies this parameter, so the write is
    // refused. Parameters past m_ControllerValueCount have no binding entry and count as free.
    if (set != nullptr && static_cast<uint32_t>(index) < set->m_ControllerValueCount &&
        set->m_ValueBindingIndices[index] >= 0)
        return kParameterControlledByCurve;
    return kParameterDone;
}

namespace
{
// There is no range check: the index must come from a lookup that succeeded.
const ValueConstant& Entry(const ControllerConstant& constant, int index)
{
    return constant.m_Values->m_ValueArray[static_cast<uint32_t>(index)];
}

// Triggers are stored among the bools, so GetBool and SetBool accept both kinds.
bool IsBoolKind(uint32_t type)
{
    return type == kBoolType || type == kTriggerType;
}

// The value's slot in its typed array when the array holds it.
template <class T>
T* Slot(RelocatableArray<T>& values, uint32_t index)
{
    return index < values.count ? &values[index] : nullptr;
}
} // namespace

// Common path of the typed getters and setters: the id leads to a table entry, whose type and
// m_Index lead to a place in the array of that type. Writes pass the playback and curve checks;
// reads skip them, so curve-driven parameters can still be read. The pointer aims straight into
// controller memory. It can be null even with kParameterDone, when m_Index lies beyond the array,
// so callers test the pointer and not the status.
int Animator::ParameterSlot(uint32_t id, int kind, bool write, void*& slot) const
{
    slot = nullptr;
    int index = -1;
    int status = kParameterDone;
    if (write)
        status = CheckParameterWrite(id, index);
    else
        index = FindParameter(id, status);
    if (status != kParameterDone)
        return status;
    const uint32_t type = Entry(*m_Binding.controllerConstant, index).m_Type;
    const uint32_t at = Entry(*m_Binding.controllerConstant, index).m_Index;
    ValueArray& values = *m_Binding.controllerMemory->m_Values;
    switch (kind)
    {
    case kFloatType:
        if (type != kFloatType)
            return kParameterOfAnotherType;
        slot = Slot(values.m_FloatValues, at);
        break;
    case kIntType:
        if (type != kIntType)
            return kParameterOfAnotherType;
        slot = Slot(values.m_IntValues, at);
        break;
    default:
        if (!IsBoolKind(type))
            return kParameterOfAnotherType;
        slot = Slot(values.m_BoolValues, at);
        break;
    }
    return kParameterDone;
}

int Animator::GetFloat(uint32_t id, float& value) const
{
    void* slot = nullptr;
    const int status = ParameterSlot(id, kFloatType, false, slot);
    value = slot ? *static_cast<float*>(slot) : 0.0f;
    return status;
}

int Animator::SetFloat(uint32_t id, float value)
{
    void* slot = nullptr;
    const int status = ParameterSlot(id, kFloatType, true, slot);
    if (slot)
        *static_cast<float*>(slot) = value;
    return status;
}

int Animator::SetFloatDamp(uint32_t id, float value, float dampTime, float deltaTime)
{
    // Written this way round, the test also sends a NaN damp time to the plain setter, and it
    // keeps the divisor below from being zero.
    if (!(dampTime > 0))
        return SetFloat(id, value);
    float current = 0;
    GetFloat(id, current);
    const float step = std::fabs(deltaTime);
    // Covers the share step / (dampTime + step) of the remaining distance. From 0 towards 10 with
    // dampTime 0.3 and deltaTime 0.1 the share is 0.25, so the first call gives 2.5 and the second
    // 4.375. A zero deltaTime changes nothing, and a negative one still approaches the value
    // because of fabs.
    return SetFloat(id, current + (value - current) * step / (dampTime + step));
}

int Animator::GetInteger(uint32_t id, int32_t& value) const
{
    void* slot = nullptr;
    const int status = ParameterSlot(id, kIntType, false, slot);
    value = slot ? *static_cast<int32_t*>(slot) : 0;
    return status;
}

int Animator::SetInteger(uint32_t id, int32_t value)
{
    void* slot = nullptr;
    const int status = ParameterSlot(id, kIntType, true, slot);
    if (slot)
        *static_cast<int32_t*>(slot) = value;
    return status;
}

int Animator::GetBool(uint32_t id, bool& value) const
{
    void* slot = nullptr;
    const int status = ParameterSlot(id, kBoolType, false, slot);
    value = slot ? *static_cast<bool*>(slot) : false;
    return status;
}

int Animator::SetBool(uint32_t id, bool value)
{
    void* slot = nullptr;
    const int status = ParameterSlot(id, kBoolType, true, slot);
    if (slot)
        *static_cast<bool*>(slot) = value;
    return status;
}

// The answer is a status code: kParameterControlledByCurve for yes, kParameterDone for no, and a
// separate code for an uninitialised animator or a missing id. Unlike CheckParameterWrite it
// ignores playback, so the answer does not depend on the recorder.
int Animator::IsParameterControlledByCurve(uint32_t id) const
{
    int status = kParameterDone;
    const int index = FindParameter(id, status);
    if (index < 0)
        return status;
    const AnimationSet* set = m_Binding.animationSet ? m_Binding.animationSet->m_AnimationSet : nullptr;
    const bool curve = set != nullptr && static_cast<uint32_t>(index) < set->m_ControllerValueCount &&
                       set->m_ValueBindingIndices[index] >= 0;
    return curve ? kParameterControlledByCurve : kParameterDone;
}

// ---- Layers

int Animator::GetLayerCount() const
{
    return IsInitialized() ? static_cast<int>(m_Binding.controllerConstant->m_LayerArray.count) : 0;
}

// Gate for the per-layer methods: after true, the layer, its state machine constant and the
// machine's entry in memory are within range. Only a bad layer number is logged; an uninitialised
// animator or a machine index out of range fails silently.
bool Animator::ValidateLayerIndex(int layer) const
{
    if (!IsInitialized())
        return false;
    const ControllerConstant& constant = *m_Binding.controllerConstant;
    if (layer < 0 || static_cast<uint32_t>(layer) >= constant.m_LayerArray.count)
    {
        LogMessage("Invalid Layer Index", 0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), 0);
        return false;
    }
    const uint32_t machine = constant.m_LayerArray[static_cast<uint32_t>(layer)]->m_StateMachineIndex;
    return machine < constant.m_StateMachineArray.count && machine < m_Binding.controllerMemory->m_StateMachineCount;
}

EngineString Animator::GetLayerName(int layer) const
{
    RuntimeAnimatorController* controller = m_Controller;
    if (!ValidateLayerIndex(layer) || controller == nullptr)
        return EngineString();
    return controller->StringFromID(m_Binding.controllerConstant->m_LayerArray[static_cast<uint32_t>(layer)]->m_Binding);
}

float Animator::GetLayerWeight(int layer) const
{
    // Without a stored weight, layer 0 reports full weight and the others none. This also holds
    // before initialisation.
    if (!ValidateLayerIndex(layer) || static_cast<uint32_t>(layer) >= m_Binding.controllerMemory->m_LayerCount)
        return layer == 0 ? 1.0f : 0.0f;
    return m_Binding.controllerMemory->m_LayerWeights[layer];
}

void Animator::SetLayerWeight(int layer, float weight)
{
    if (ValidateLayerIndex(layer) && static_cast<uint32_t>(layer) < m_Binding.controllerMemory->m_LayerCount)
        m_Binding.controllerMemory->m_LayerWeights[layer] = weight;
}

// ---- States

namespace
{
// What MachineOfLayer finds for a layer: borrowed pointers to the machine's constant and memory,
// and the motion set the layer plays from it. Layers can share a machine and differ only in
// motionSet.
struct LayerMachine
{
    const StateMachineConstant* constant = nullptr;
    const StateMachineMemory* memory = nullptr;
    uint32_t index = 0;
    uint32_t motionSet = 0;
};
} // namespace

// Indexes the arrays unchecked, so ValidateLayerIndex must have passed for the same layer; callers
// put that test first and rely on short-circuiting. False means that the constant or the memory
// pointer is null.
static bool MachineOfLayer(const AnimatorBindingRecord& b, int layer, LayerMachine& out)
{
    const LayerConstant& constant = *b.controllerConstant->m_LayerArray[static_cast<uint32_t>(layer)];
    out.index = constant.m_StateMachineIndex;
    out.motionSet = constant.m_StateMachineMotionSetIndex;
    out.constant = b.controllerConstant->m_StateMachineArray[out.index].Get();
    out.memory = b.controllerMemory->m_StateMachineMemory[out.index];
    return out.constant != nullptr && out.memory != nullptr;
}

bool Animator::GetAnimatorStateInfo(int layer, bool current, AnimatorStateInfo& info) const
{
    LayerMachine machine;
    if (!ValidateLayerIndex(layer) || !MachineOfLayer(m_Binding, layer, machine))
        return false;
    const StateMachineMemory& memory = *machine.memory;
    if (!current && !memory.m_InTransition)
        return false;
    const uint32_t state = current ? memory.m_CurrentStateIndex : memory.m_NextStateIndex;
    if (state >= machine.constant->m_StateConstantArray.count)
        return false;
    const StateConstant& constant = *machine.constant->m_StateConstantArray[state];
    // Written only after the last check, so a false return leaves info untouched. The casts keep
    // the bits, so an id above 2147483647 comes out negative.
    info.nameHash = static_cast<int32_t>(constant.m_NameID);
    info.pathHash = static_cast<int32_t>(constant.m_PathID);
    info.normalizedTime = current ? memory.m_CurrentStatePreviousTime : memory.m_NextStatePreviousTime;
    info.length = current ? memory.m_CurrentStateDuration : memory.m_NextStateDuration;
    info.tagHash = static_cast<int32_t>(constant.m_TagID);
    info.loop = constant.m_Loop ? 1 : 0;
    return true;
}

bool Animator::GetAnimatorTransitionInfo(int layer, AnimatorTransitionInfo& info) const
{
    LayerMachine machine;
    if (!ValidateLayerIndex(layer) || !MachineOfLayer(m_Binding, layer, machine) || !machine.memory->m_InTransition)
        return false;
    const StateMachineMemory& memory = *machine.memory;
    const TransitionConstant* transition = nullptr;
    // The transition is looked up from the state being left. If none is found both hashes are 0,
    // yet the method still returns true with the transition's time.
    if (memory.m_CurrentStateIndex < machine.constant->m_StateConstantArray.count)
        transition = GetTransition(*machine.constant, *machine.constant->m_StateConstantArray[memory.m_CurrentStateIndex],
                                   memory.m_TransitionId);
    info.nameHash = transition ? static_cast<int32_t>(transition->m_ID) : 0;
    info.userNameHash = transition ? static_cast<int32_t>(transition->m_UserID) : 0;
    info.normalizedTime = memory.m_TransitionTime;
    return true;
}

bool Animator::IsInTransition(int layer) const
{
    LayerMachine machine;
    return ValidateLayerIndex(layer) && MachineOfLayer(m_Binding, layer, machine) && machine.memory->m_InTransition;
}

void Animator::GetAnimationClipState(int layer, bool current, std::vector<AnimationClipWeight>& clips) const
{
    // Cleared up front, so the early returns below leave an empty list and not the caller's old
    // entries.
    clips.clear();
    LayerMachine machine;
    if (!ValidateLayerIndex(layer) || !MachineOfLayer(m_Binding, layer, machine))
        return;
    if (!current && !machine.memory->m_InTransition)
        return;
    const ControllerWorkspace& work = *m_Binding.controllerWorkspace;
    if (machine.index >= work.m_StateMachineCount || work.m_StateMachineOutput[machine.index] == nullptr)
        return;
    const StateMachineOutput& output = *work.m_StateMachineOutput[machine.index];
    const StateOutput& state = current ? output.m_CurrentState : output.m_NextState;
    if (state.m_MotionSetLeaves == nullptr || machine.motionSet >= output.m_MotionSetCount)
        return;
    // The blend splits the weight between the two states: at 0.25, a leaf of 0.8 counts 0.6 in the
    // current state, while the next state's leaves are scaled by 0.25. Outside a transition the
    // blend is taken as 0 whatever the output holds, so the current state keeps its full weight.
    const float blend = machine.memory->m_InTransition ? output.m_BlendFactor : 0.0f;
    const float scale = current ? 1.0f - blend : blend;
    const MotionSetLeaves& leaves = state.m_MotionSetLeaves[machine.motionSet];
    RuntimeAnimatorController* controller = m_Controller;
    const AnimationClipList list = controller ? controller->GetAnimationClips() : AnimationClipList();
    clips.resize(leaves.m_LeafCount);
    for (uint32_t i = 0; i < leaves.m_LeafCount; ++i)
    {
        const uint32_t slot = leaves.m_SlotIndices[i];
        // A slot outside the clip list, or a missing controller, gives id 0. The entry stays with
        // its weight, so there is still one per leaf.
        clips[i].clipInstanceID = slot < list.size() ? list[slot].GetInstanceID() : 0;
        clips[i].weight = leaves.m_Weights[i] * scale;
    }
}

EngineString Animator::GetStats() const
{
    if (!IsInitialized())
        return "Not initialized";
    RuntimeAnimatorController* controller = m_Controller;
    const AnimationClipList clips = controller ? controller->GetAnimationClips() : AnimationClipList();
    ClipStatistics sum;
    for (const PPtr<AnimationClip>& reference : clips)
        if (AnimationClip* clip = reference)
        {
            ClipStatistics one;
            clip->GetStatistics(one);
            sum += one;
        }
    EngineString text = Format("Clip Count: %d\n", static_cast<int>(clips.size()));
    text += sum.FormatBindingLine().c_str();
    text += sum.FormatCurveLine().c_str();
    return text;
}

// ---- State control

void Animator::GotoState(int layer, uint32_t stateID, float normalizedTime, float transitionDuration,
                         float transitionTime)
{
    if (!IsInitialized())
        return;
    const ControllerConstant& constant = *m_Binding.controllerConstant;
    // Layer -1 asks for a search: id 0 settles on layer 0, other ids take the first layer whose
    // machine has the state. The loop condition tests layer, so a hit ends the search.
    if (layer == -1)
    {
        if (stateID == 0)
            layer = 0;
        for (uint32_t l = 0; layer == -1 && l < constant.m_LayerArray.count; ++l)
        {
            const LayerConstant& candidate = *constant.m_LayerArray[l];
            // A synchronised layer plays its source's machine: the source answers for it.
            if (candidate.m_StateMachineMotionSetIndex != 0 ||
                candidate.m_StateMachineIndex >= constant.m_StateMachineArray.count)
                continue;
            if (FindStateIndex(*constant.m_StateMachineArray[candidate.m_StateMachineIndex], stateID) >= 0)
                layer = static_cast<int>(l);
        }
        if (layer == -1)
            LogMessage("Animator.GotoState: State could not be found", 0, __FILE__, __LINE__, kLogModeError,
                       GetInstanceID(), 0);
    }
    if (layer < 0 || static_cast<uint32_t>(layer) >= constant.m_LayerArray.count)
    {
        ValidateLayerIndex(layer);
        return;
    }
    const LayerConstant& target = *constant.m_LayerArray[static_cast<uint32_t>(layer)];
    if (target.m_StateMachineIndex >= constant.m_StateMachineArray.count ||
        target.m_StateMachineIndex >= m_Binding.controllerMemory->m_StateMachineCount)
    {
        LogMessage("Animator.GotoState: Cannot find statemachine", 0, __FILE__, __LINE__, kLogModeError,
                   GetInstanceID(), 0);
        return;
    }
    // A synchronised layer plays the machine of another layer, so the request has to be made on
    // that source layer.
    if (target.m_StateMachineMotionSetIndex != 0)
    {
        LogMessage("Calling Animator.GotoState on Synchronize layer", 0, __FILE__, __LINE__, kLogModeError,
                   GetInstanceID(), 0);
        return;
    }
    const StateMachineConstant& machine = *constant.m_StateMachineArray[target.m_StateMachineIndex];
    StateMachineMemory& memory = *m_Binding.controllerMemory->m_StateMachineMemory[target.m_StateMachineIndex];
    // Negative infinity means that no start time was given. A request for the state that is
    // already current is then dropped, and another state starts at 0. With an explicit time, 0
    // included, the request is stored even for the current state.
    if (std::isinf(normalizedTime) && normalizedTime < 0)
    {
        if (memory.m_CurrentStateIndex < machine.m_StateConstantArray.count)
        {
            const StateConstant& current = *machine.m_StateConstantArray[memory.m_CurrentStateIndex];
            if (stateID == current.m_NameID || stateID == current.m_PathID)
                return;
        }
        normalizedTime = 0;
    }
    // Only a request is left here: the flag on the machine, the details in the layer's entry. A
    // second call for the same layer overwrites those details. A state id given with an explicit
    // layer is not looked up first.
    memory.m_ActiveGotoState = true;
    GotoStateInfo& request = m_Binding.gotoStates[layer];
    request.m_StateID = stateID;
    request.m_NormalizedTime = normalizedTime;
    request.m_TransitionDuration = transitionDuration;
    request.m_TransitionTime = transitionTime;
}

// ---- Target matching

namespace
{
// Highest accepted target index, so 0 to 5 pass in MatchTarget and SetTarget.
constexpr int kLastTargetIndex = 5;
} // namespace

void Animator::MatchTarget(const Vector3f& position, const Quaternionf& rotation, int target,
                           const MatchTargetWeightMask& mask, float startNormalizedTime, float targetNormalizedTime)
{
    if (target < 0 || target > kLastTargetIndex)
    {
        LogMessage("Invalid Target Index", 0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), 0);
        return;
    }
    if (IsMatchingTarget() || !IsInitialized() || IsInTransition(0))
        return;
    AnimatorStateInfo state;
    if (!GetAnimatorStateInfo(0, true, state))
        return;
    // The window in absolute normalized time: this loop's, now when it is open, else the next loop's.
    const float time = state.normalizedTime;
    const float loops = std::floor(time);
    const float fraction = time - loops;
    float start, end;
    // At time 2.4 the fraction is 0.4. A window of 0.5 to 0.8 is still ahead and becomes 2.5 to
    // 2.8; 0.2 to 0.8 is open and becomes 2.4 to 2.8; 0.1 to 0.3 has passed and becomes 3.1 to
    // 3.3.
    if (startNormalizedTime >= fraction)
        start = loops + startNormalizedTime, end = loops + targetNormalizedTime;
    else if (fraction < targetNormalizedTime)
        start = loops + fraction, end = loops + targetNormalizedTime;
    else
        start = loops + startNormalizedTime + 1, end = loops + targetNormalizedTime + 1;
    // Without looping there is no next pass. At time 0.4 the window 0.1 to 0.3 would start at 1.1,
    // beyond its target of 0.3, so the call ends before anything is stored.
    if (!state.loop && targetNormalizedTime < start)
        return;
    m_MatchWeights = mask;
    m_MatchStartTime = start;
    m_MatchState = state.nameHash;
    m_MatchPosition = position;
    const float length2 = rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                          rotation.w * rotation.w;
    // An all-zero quaternion describes no rotation, so the identity is stored for it. Others are
    // kept as given, without normalising.
    m_MatchRotation = length2 > 0 ? rotation : Quaternionf::identity();
    m_Binding.evaluationInput->m_TargetIndex = target;
    // Handles a window that wraps into the next loop: at time 0.5, start 0.8 and target 0.2 give
    // 0.8 and 0.2, so the end moves to 1.2.
    m_Binding.evaluationInput->m_TargetNormalizedTime = end < start ? end + 1 : end;
}

float Animator::GetMatchTargetTime() const
{
    return IsInitialized() ? m_Binding.evaluationInput->m_TargetNormalizedTime : 1.0f;
}

// With complete set, only a flag is raised and the stored window stays as it is. Otherwise the
// start time and the state are reset to -1 at once.
void Animator::InterruptMatchTarget(bool complete)
{
    if (complete)
    {
        m_CompleteMatch = true;
        return;
    }
    m_MatchStartTime = -1.0f;
    m_MatchState = -1;
}

// Writes the same two input fields as MatchTarget, so it is refused while a match runs, which
// would otherwise lose its target and end time. The time is stored as given, without MatchTarget's
// loop arithmetic.
void Animator::SetTarget(int target, float targetNormalizedTime)
{
    if (target < 0 || target > kLastTargetIndex)
    {
        LogMessage("Invalid Target Index", 0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), 0);
        return;
    }
    if (!IsInitialized())
        return;
    if (IsMatchingTarget())
    {
        LogMessage("Calling Animator::SetTarget while already Matching Target does not have any effect", 0, __FILE__,
                   __LINE__, kLogModeError, GetInstanceID(), 0);
        return;
    }
    m_Binding.evaluationInput->m_TargetIndex = target;
    m_Binding.evaluationInput->m_TargetNormalizedTime = targetNormalizedTime;
}
