/*
 * Builds the tables that connect the clips of a controller with the values they animate. The
 * bindings of all clips are merged into one ordered map and each gets a slot within its type; from
 * these slots come the value description, the index maps of each clip, the layer masks and the
 * links to controller parameters. Sampling memory is created afterwards from a finished set,
 * because it can use the curve counts stored there. Every block comes from the caller's allocator
 * and must be freed through the same one. When an allocation fails, what was built so far is freed
 * and the result is null.
 */
#include "Runtime/Animator/Controller/AnimationSet.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/AnimationClips/MuscleClip/ValueTypeIDs.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/ObjectModel/Animation/CustomAnimationBinding.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace
{
constexpr uint16_t kTransformClassID = 4;
constexpr uint16_t kAnimatorClassID = 95;
constexpr uint8_t kMuscleCustomType = 8;  // a muscle curve, evaluated through the human pose

// The merged state of a binding over all clips. It moves from unseen to constant or varying, and
// once varying it never goes back.
enum NodeState
{
    kUnseen = 0,
    kConstant = 2,
    kVarying = 3,
};

// Attributes 1, 2 and 3 are position, rotation and scale. Other attributes on a transform are
// handled as ordinary single values.
bool IsTransformChannel(const GenericBinding& binding)
{
    return binding.classID == kTransformClassID && binding.attribute >= 1 && binding.attribute <= 3;
}

// Transform channels first by channel and path, then the rest field by field.
struct BindingOrder
{
    // Bindings that compare equal share one map node, so the fields compared here decide what
    // counts as the same value in different clips. For transforms only the channel and the path
    // matter; for the rest all six fields do.
    bool operator()(const GenericBinding& a, const GenericBinding& b) const
    {
        const bool transformA = a.classID == kTransformClassID;
        const bool transformB = b.classID == kTransformClassID;
        if (transformA != transformB)
            return transformA;
        if (transformA)
        {
            if (a.attribute != b.attribute)
                return a.attribute < b.attribute;
            return a.path < b.path;
        }
        if (a.classID != b.classID)
            return a.classID < b.classID;
        if (a.isPPtrCurve != b.isPPtrCurve)
            return a.isPPtrCurve < b.isPPtrCurve;
        if (a.customType != b.customType)
            return a.customType < b.customType;
        if (a.path != b.path)
            return a.path < b.path;
        if (a.script.GetInstanceID() != b.script.GetInstanceID())
            return a.script.GetInstanceID() < b.script.GetInstanceID();
        return a.attribute < b.attribute;
    }
};

// What the clips together say about one binding. The slot stays -1 for bindings without a value
// type. The values are those of the first clip that held the channel constant, and they count only
// while the state is constant; four floats are enough for a rotation.
struct MergeNode
{
    uint32_t type = kUnassignedType;
    int32_t slot = -1;
    uint32_t components = 1;
    int state = kUnseen;
    float values[4] = {};
};

uint32_t BindingComponents(const GenericBinding& binding)
{
    return IsTransformChannel(binding) ? ComponentCountForChannel(binding.attribute) : 1;
}

// Muscle curves get the unassigned type: they receive no slot and no value, yet their curve still
// takes up a position in the clip.
uint32_t BindingType(const GenericBinding& binding)
{
    if (IsTransformChannel(binding))
        return binding.attribute == 1 ? kPositionType : binding.attribute == 2 ? kQuaternionType : kScaleType;
    if (binding.isPPtrCurve)
        return kIntType;
    if (binding.classID == kAnimatorClassID && binding.customType == kMuscleCustomType)
        return kUnassignedType;
    return kFloatType;
}

// Unassigned types would land in the float map, so callers must filter them out first, by type or
// by a slot below 0.
AnimationSetMapType MapOf(uint32_t type)
{
    switch (type)
    {
    case kIntType: return kSetMapInt;
    case kPositionType: return kSetMapPosition;
    case kQuaternionType: return kSetMapRotation;
    case kScaleType: return kSetMapScale;
    default: return kSetMapFloat;
    }
}

// The curves a clip's stream and dense parts hold; its constants follow them.
uint32_t SampledCurveCount(const ClipMuscleConstant& clip)
{
    if (clip.m_Clip.IsNull())
        return 0;
    return clip.m_Clip->m_StreamedClip.curveCount + clip.m_Clip->m_DenseClip.m_CurveCount;
}

// Adds the bindings of one clip to the shared map. A clip that lacks a binding leaves its node
// alone, so a channel can stay constant although only some clips contain it.
void Merge(const AnimationSetClipSource& source, std::map<GenericBinding, MergeNode, BindingOrder>& nodes)
{
    const uint32_t sampled = SampledCurveCount(*source.m_MuscleClip);
    const Clip* curves = source.m_MuscleClip->m_Clip.Get();
    const uint32_t constants = curves ? curves->m_ConstantClip.data.count : 0;
    // Counts float curves, not bindings: after a position (3) and a rotation (4), the third
    // binding starts at curve 7.
    uint64_t position = 0;
    for (uint32_t i = 0; i < source.m_BindingCount; ++i)
    {
        const GenericBinding& binding = source.m_Bindings[i];
        MergeNode& node = nodes[binding];
        node.components = BindingComponents(binding);
        node.type = BindingType(binding);
        // A constant transform channel whose values lie inside the constant curves.
        const bool constant = IsTransformChannel(binding) && position >= sampled &&
                              position - sampled + node.components <= constants;
        // With 10 sampled curves and 5 constants, a position starting at curve 12 is constant, as
        // 2 + 3 fits into 5, while a rotation there is varying, as 2 + 4 does not. Testing the
        // position against the sampled count first keeps the subtraction from wrapping below zero.
        if (!constant)
            node.state = kVarying;
        else
        {
            const float* values = curves->m_ConstantClip.data.begin() + (position - sampled);
            // The first clip supplies the reference values and later clips are compared with them
            // bit by bit. If one clip holds (0, 1, 0) and another (0, 2, 0), the channel becomes
            // varying although neither clip moves it.
            if (node.state == kUnseen)
            {
                node.state = kConstant;
                std::copy(values, values + node.components, node.values);
            }
            else if (node.state == kConstant && std::memcmp(node.values, values, node.components * sizeof(float)) != 0)
                node.state = kVarying;
        }
        position += node.components;
    }
}

// The flag is only raised, never cleared, so several allocations in a row can be checked once at
// the end. A null result for a count of zero is not a failure.
template <class T>
T* NewArray(RuntimeAllocator& allocator, size_t count, bool& failed)
{
    T* array = NewCoreArray<T>(allocator, count);
    if (count != 0 && array == nullptr)
        failed = true;
    return array;
}

// A missing or empty mask includes everything. Otherwise the path must be listed with a weight
// above zero; an unlisted path is excluded.
bool MaskIncludes(const SkeletonMask* mask, uint32_t id)
{
    if (mask == nullptr || mask->m_Data.count == 0)
        return true;
    for (const SkeletonMaskElement& element : mask->m_Data)
        if (element.m_PathHash == id && element.m_Weight > 0.0f)
            return true;
    return false;
}
} // namespace

uint32_t ComponentCountForChannel(uint32_t channel)
{
    switch (channel)
    {
    case 1:
    case 3: return 3;
    case 2: return 4;
    default: return 1;
    }
}

// Fills in only what follows from the controller and the number of clips. The clip entries, the
// value description and the layer masks are completed by CreateAnimationSetBindings.
AnimationSet* CreateAnimationSet(const ControllerConstant& constant, uint32_t clipCount, RuntimeAllocator& allocator)
{
    AnimationSet* set = NewCoreRecord<AnimationSet>(allocator);
    if (set == nullptr)
        return nullptr;
    bool failed = false;
    set->m_LayerCount = constant.m_LayerArray.count;
    set->m_ClipCount = clipCount;
    set->m_Clips = NewArray<AnimationSetClip>(allocator, clipCount, failed);
    set->m_ControllerValueCount = constant.m_Values.IsNull() ? 0 : constant.m_Values->m_ValueArray.count;
    set->m_ValueBindingIndices = NewArray<int32_t>(allocator, set->m_ControllerValueCount, failed);
    // -1 marks a parameter that no curve drives.
    for (uint32_t i = 0; i < set->m_ControllerValueCount && !failed; ++i)
        set->m_ValueBindingIndices[i] = -1;
    set->m_LayerValueMasks = NewArray<ValueArrayMask*>(allocator, set->m_LayerCount, failed);

    uint32_t widest = 0;
    for (const OffsetPtr<LayerConstant>& layer : constant.m_LayerArray)
    {
        if (layer->m_StateMachineIndex >= constant.m_StateMachineArray.count)
            continue;  // no state machine (0xFFFFFFFF)
        for (const OffsetPtr<StateConstant>& state : constant.m_StateMachineArray[layer->m_StateMachineIndex]->m_StateConstantArray)
            for (const OffsetPtr<BlendTreeConstant>& tree : state->m_BlendTreeConstantArray)
                widest = std::max(widest, GetBlendTreeMaxLeafCount(*tree));
    }
    // Two slots for each leaf of the largest blend tree: 5 leaves give 10 slots, and a controller
    // without blend trees still gets 2.
    set->m_BlendSlotCount = std::max(2 * widest, 2u);
    if (failed)
    {
        DestroyAnimationSet(set, allocator);
        return nullptr;
    }
    return set;
}

// Also takes a half-built set, which is why the arrays are tested before they are walked. What the
// arrays point to goes before the arrays themselves. The muscle clips are only borrowed from the
// caller and are not freed.
void DestroyAnimationSet(AnimationSet* set, RuntimeAllocator& allocator)
{
    if (set == nullptr)
        return;
    for (uint32_t i = 0; set->m_LayerValueMasks && i < set->m_LayerCount; ++i)
        DestroyValueArrayMask(set->m_LayerValueMasks[i], allocator);
    for (uint32_t i = 0; set->m_Clips && i < set->m_ClipCount; ++i)
        for (int16_t* map : set->m_Clips[i].m_IndexMaps)
            DeleteCoreBlock(map, allocator);
    DeleteCoreBlock(set->m_Clips, allocator);
    DeleteCoreBlock(set->m_ValueBindingIndices, allocator);
    DeleteCoreBlock(set->m_LayerValueMasks, allocator);
    DestroyValueArrayConstant(set->m_AnimatedValues, allocator);
    DeleteCoreBlock(set, allocator);
}

// The order of the steps matters. Whether a channel is constant is known only after all clips are
// merged, slots depend on that, and the index maps and masks depend on the slots.
AnimationSetBindings* CreateAnimationSetBindings(const ControllerConstant* constant,
                                                 const AnimationSetClipSource* clips, uint32_t clipCount,
                                                 RuntimeAllocator& allocator)
{
    if (constant == nullptr)
        return nullptr;
    AnimationSetBindings* bindings = NewCoreRecord<AnimationSetBindings>(allocator);
    if (bindings == nullptr)
        return nullptr;
    AnimationSet* set = CreateAnimationSet(*constant, clipCount, allocator);
    bindings->m_AnimationSet = set;
    bool failed = set == nullptr;

    std::map<GenericBinding, MergeNode, BindingOrder> nodes;
    for (uint32_t i = 0; i < clipCount && !failed; ++i)
    {
        // A null clip is skipped but keeps its place, so an index into the set matches the index
        // in the caller's array.
        if (clips[i].m_MuscleClip == nullptr)
            continue;
        AnimationSetClip& entry = set->m_Clips[i];
        entry.m_Clip = clips[i].m_MuscleClip;
        entry.m_ClipIndex = static_cast<int32_t>(i);
        entry.m_PPtrCount = clips[i].m_PPtrCurveCount;
        Merge(clips[i], nodes);
    }

    // Varying values first, then constant ones, each in binding order; slots counted per type.
    std::vector<std::pair<const GenericBinding*, MergeNode*>> listed;
    // The list points into the map, whose elements do not move, so the pointers stay valid while
    // slots are assigned and read below.
    for (int pass : {kVarying, kConstant})
        for (auto& [binding, node] : nodes)
            if ((node.state == kVarying) == (pass == kVarying))
                listed.push_back({&binding, &node});
    uint32_t slots[kSetMapCount] = {};
    uint32_t constantValues = 0;
    for (auto& [binding, node] : listed)
    {
        if (node->type == kUnassignedType)
            continue;
        // Slots are numbered separately for each type, varying before constant: two varying
        // positions and a constant one get 0, 1 and 2, and the first rotation starts at 0 again.
        node->slot = static_cast<int32_t>(slots[MapOf(node->type)]++);
        if (node->state == kConstant && IsTransformChannel(*binding))
            constantValues += node->components;
    }
    const uint32_t transforms = slots[kSetMapPosition] + slots[kSetMapRotation] + slots[kSetMapScale];
    if (!failed)
    {
        // These sizes are exact counts from the loop above, so the filling loop below can append
        // without checking bounds. Both loops must therefore skip the same bindings.
        bindings->m_FloatBindings = NewArray<GenericBinding>(allocator, slots[kSetMapFloat], failed);
        bindings->m_PPtrBindings = NewArray<GenericBinding>(allocator, slots[kSetMapInt], failed);
        bindings->m_TransformBindings = NewArray<SetTransformBinding>(allocator, transforms, failed);
        bindings->m_ConstantValues = NewArray<float>(allocator, constantValues, failed);
    }
    if (failed)
    {
        DestroyAnimationSetBindings(bindings, allocator);
        return nullptr;
    }

    // The value description: floats, then ints, then the transform channels.
    std::vector<ValueConstant> values;
    std::vector<ValueConstant> transformValues;
    for (auto& [binding, node] : listed)
    {
        if (node->type == kUnassignedType)
            continue;
        ValueConstant value;
        value.m_Type = node->type;
        value.m_Index = static_cast<uint32_t>(node->slot);
        if (IsTransformChannel(*binding))
        {
            SetTransformBinding& channel = bindings->m_TransformBindings[bindings->m_TransformBindingCount++];
            channel.m_Path = binding->path;
            channel.m_Channel = binding->attribute;
            // As varying channels come first, the index ends one past the last of them: 3 for
            // three varying channels followed by two constant ones. The constants are packed
            // without gaps in channel order, so a position takes floats 0 to 2 and a rotation
            // after it starts at 3.
            if (node->state == kVarying)
                bindings->m_FirstConstantTransform = bindings->m_TransformBindingCount;
            else
                for (uint32_t c = 0; c < node->components; ++c)
                    bindings->m_ConstantValues[bindings->m_ConstantValueCount++] = node->values[c];
            // The position, rotation and scale of one transform share this ID and are told apart
            // by their type.
            value.m_ID = binding->path;
            transformValues.push_back(value);
            continue;
        }
        // Only the attribute goes into the description. The full binding is kept in the array of
        // its type, at the same index as its slot, because both follow the order of the list.
        value.m_ID = binding->attribute;
        if (node->type == kIntType)
            bindings->m_PPtrBindings[bindings->m_PPtrBindingCount++] = *binding;
        else
            bindings->m_FloatBindings[bindings->m_FloatBindingCount++] = *binding;
        values.push_back(value);
    }
    // A stable sort groups the types without disturbing the order inside each, so the slot numbers
    // still rise within a type.
    std::stable_sort(values.begin(), values.end(),
                     [](const ValueConstant& a, const ValueConstant& b) { return a.m_Type < b.m_Type; });
    values.insert(values.end(), transformValues.begin(), transformValues.end());
    set->m_AnimatedValues = CreateValueArrayConstant(kUnassignedType, static_cast<uint32_t>(values.size()), allocator);
    failed = set->m_AnimatedValues == nullptr;
    for (size_t i = 0; i < values.size() && !failed; ++i)
        set->m_AnimatedValues->m_ValueArray[i] = values[i];

    // Per clip, per value slot, the curve position that drives it.
    for (uint32_t i = 0; i < clipCount && !failed; ++i)
    {
        AnimationSetClip& entry = set->m_Clips[i];
        if (entry.m_Clip == nullptr)
            continue;
        for (int map = 0; map < kSetMapCount; ++map)
        {
            // Each map is as long as the number of slots of its type, and -1 means that this clip
            // does not drive the slot.
            entry.m_IndexMaps[map] = NewArray<int16_t>(allocator, slots[map], failed);
            entry.m_IndexMapSizes[map] = failed ? 0 : slots[map];
            for (uint32_t s = 0; s < entry.m_IndexMapSizes[map]; ++s)
                entry.m_IndexMaps[map][s] = -1;
        }
        uint64_t position = 0;
        uint64_t pastVarying = 0;
        for (uint32_t b = 0; b < clips[i].m_BindingCount && !failed; ++b)
        {
            // The lookup finds an existing node, since merging has already added every binding of
            // this clip.
            const MergeNode& node = nodes[clips[i].m_Bindings[b]];
            // A map entry has 16 bits, so a curve starting past position 32767 is not recorded and
            // its slot keeps -1.
            if (node.slot >= 0 && position <= INT16_MAX)
                entry.m_IndexMaps[MapOf(node.type)][node.slot] = static_cast<int16_t>(position);
            position += node.components;
            // Remembers where the last varying binding ends, so constants behind it are left out.
            // A varying position, a varying float and then a constant rotation give 4, not 8. The
            // state is the merged one: a channel constant in this clip but different in another
            // counts as varying here.
            if (node.state == kVarying)
                pastVarying = position;
        }
        uint64_t curves = pastVarying;
        // The clip's own index array can reach further than the bindings: an index of 9 raises the
        // count to at least 10, while -1 adds nothing.
        for (int32_t index : entry.m_Clip->m_IndexArray)
            curves = std::max<uint64_t>(curves, uint64_t(int64_t(index) + 1));
        entry.m_CurveCount = static_cast<uint32_t>(std::min<uint64_t>(curves, UINT32_MAX));
    }

    // A layer animates every float, and the rest its skeleton mask names (all of it without one).
    for (uint32_t l = 0; l < set->m_LayerCount && !failed; ++l)
    {
        ValueArrayMask* mask = CreateValueArrayMask(*set->m_AnimatedValues, allocator);
        set->m_LayerValueMasks[l] = mask;
        // No mask is acceptable only when there are no values to mask; otherwise it means the
        // allocation failed.
        if (mask == nullptr && !values.empty())
        {
            failed = true;
            break;
        }
        if (mask == nullptr)
            continue;
        const SkeletonMask* skeleton = constant->m_LayerArray[l]->m_SkeletonMask.Get();
        for (const ValueConstant& value : set->m_AnimatedValues->m_ValueArray)
        {
            // For transform channels the ID is the path, which is what the skeleton mask lists.
            // All channels of a transform are therefore switched on or off together.
            const bool included = value.m_Type == kFloatType || MaskIncludes(skeleton, value.m_ID);
            RelocatableArray<bool>* flags = nullptr;
            // Each type has its own flags, indexed by the slot and not by the position in the
            // value description.
            switch (value.m_Type)
            {
            case kFloatType: flags = &mask->m_FloatValues; break;
            case kIntType: flags = &mask->m_IntValues; break;
            case kPositionType: flags = &mask->m_PositionValues; break;
            case kQuaternionType: flags = &mask->m_QuaternionValues; break;
            case kScaleType: flags = &mask->m_ScaleValues; break;
            default: continue;
            }
            if (value.m_Index < flags->count)
                (*flags)[value.m_Index] = included;
        }
    }

    // Curves on the Animator itself drive the parameters of their name.
    for (uint32_t f = 0; f < bindings->m_FloatBindingCount && !failed; ++f)
    {
        // The loop index doubles as the float slot, because the float bindings were appended in
        // slot order.
        const GenericBinding& binding = bindings->m_FloatBindings[f];
        if (binding.classID != kAnimatorClassID)
            continue;
        const int32_t parameter = FindValueIndex(constant->m_Values.Get(), binding.attribute);
        // Parameters without a matching curve keep the -1 set at creation.
        if (parameter >= 0 && static_cast<uint32_t>(parameter) < set->m_ControllerValueCount)
            set->m_ValueBindingIndices[parameter] = static_cast<int32_t>(f);
    }
    if (!failed)
    {
        const int32_t gravity = FindValueIndex(set->m_AnimatedValues, GetWellKnownNameID(43));
        // What is stored is the slot among the floats, not the position in the description, and
        // only when the value found is a float.
        if (gravity >= 0 && set->m_AnimatedValues->m_ValueArray[gravity].m_Type == kFloatType)
            set->m_GravityWeightIndex = static_cast<int32_t>(set->m_AnimatedValues->m_ValueArray[gravity].m_Index);
    }
    if (failed)
    {
        // Also frees the set and whatever tables exist by now, so a caller never sees a partial
        // result.
        DestroyAnimationSetBindings(bindings, allocator);
        return nullptr;
    }
    return bindings;
}

// The bindings own their set, so a set reached through them must not be destroyed separately.
void DestroyAnimationSetBindings(AnimationSetBindings* bindings, RuntimeAllocator& allocator)
{
    if (bindings == nullptr)
        return;
    DeleteCoreBlock(bindings->m_FloatBindings, allocator);
    DeleteCoreBlock(bindings->m_PPtrBindings, allocator);
    DeleteCoreBlock(bindings->m_TransformBindings, allocator);
    DeleteCoreBlock(bindings->m_ConstantValues, allocator);
    DestroyAnimationSet(bindings->m_AnimationSet, allocator);
    DeleteCoreBlock(bindings, allocator);
}

// Creates one streamed cache for each clip with curve data, and a single output buffer that all
// clips share, sized for the widest of them.
ClipMemorySet* NewClipSamplerSet(const AnimationSet& set, bool useStoredCounts, RuntimeAllocator& allocator)
{
    ClipMemorySet* memory = NewCoreRecord<ClipMemorySet>(allocator);
    if (memory == nullptr)
        return nullptr;
    bool failed = false;
    memory->m_ClipCount = set.m_ClipCount;
    memory->m_ClipMemory = NewArray<StreamedClipCache*>(allocator, set.m_ClipCount, failed);
    uint32_t widest = 0;
    for (uint32_t i = 0; i < set.m_ClipCount && !failed; ++i)
    {
        const ClipMuscleConstant* clip = set.m_Clips[i].m_Clip;
        // Such a clip gets no cache, and its entry in the array is left as it was allocated.
        if (clip == nullptr || clip->m_Clip.IsNull())
            continue;
        // The stored count leaves out trailing constants, so the buffer can be smaller than with
        // the full count. It is filled in by CreateAnimationSetBindings, so it must not be used
        // with a set that came straight from CreateAnimationSet.
        const uint32_t curves = useStoredCounts ? set.m_Clips[i].m_CurveCount : GetClipCurveCount(*clip);
        widest = std::max(widest, curves);
        memory->m_ClipMemory[i] = CreateStreamedClipCache(*clip->m_Clip, allocator);
        failed = memory->m_ClipMemory[i] == nullptr;
    }
    if (!failed)
    {
        memory->m_ClipOutput = NewCoreRecord<ClipOutput>(allocator);
        failed = memory->m_ClipOutput == nullptr;
    }
    if (!failed)
    {
        // A clip's output is at least as wide as every curve it evaluates.
        memory->m_ClipOutput->m_Values = NewArray<float>(allocator, widest, failed);
        memory->m_ClipOutput->m_Count = failed ? 0 : widest;
    }
    if (failed)
    {
        FreeClipSamplerSet(memory, allocator);
        return nullptr;
    }
    return memory;
}

// Also cleans up after a failed creation, so the cache array and the output record may be missing.
// The values of the output are freed before the record that points to them.
void FreeClipSamplerSet(ClipMemorySet* memory, RuntimeAllocator& allocator)
{
    if (memory == nullptr)
        return;
    for (uint32_t i = 0; memory->m_ClipMemory && i < memory->m_ClipCount; ++i)
        DestroyStreamedClipCache(memory->m_ClipMemory[i], allocator);
    DeleteCoreBlock(memory->m_ClipMemory, allocator);
    if (memory->m_ClipOutput != nullptr)
        DeleteCoreBlock(memory->m_ClipOutput->m_Values, allocator);
    DeleteCoreBlock(memory->m_ClipOutput, allocator);
    DeleteCoreBlock(memory, allocator);
}
