#pragma once
// What a controller's clips share when animators play them: the animation set
// (per clip its muscle clip and the maps from the shared value slots to the
// clip's curves, the animated values' description, a value mask per layer,
// the curves that drive parameters), the set bindings that name every value
// slot, and per animator the clip memory set (a stream cache per clip and one
// output buffer).
//
//   AnimationSetBindings* bindings = CreateAnimationSetBindings(constant, sources, clipCount, memory);
//   ClipMemorySet* clips = NewClipSamplerSet(*bindings->m_AnimationSet, false, animatorMemory);
//
// The set and its bindings live in the owning controller's allocator and are
// built once; the clip memory set in the animator's.

#include <cstdint>

class RuntimeAllocator;
struct ClipMuscleConstant;
struct ControllerConstant;
struct GenericBinding;
struct StreamedClipCache;
struct ValueArrayConstant;
struct ValueArrayMask;

// The index maps of a clip, one per value type, in this order.
enum AnimationSetMapType
{
    kSetMapFloat,
    kSetMapInt,
    kSetMapPosition,
    kSetMapRotation,
    kSetMapScale,
    kSetMapCount,
};

struct AnimationSetClip
{
    const ClipMuscleConstant* m_Clip = nullptr;
    int32_t m_ClipIndex = -1;
    uint32_t m_CurveCount = 0;  // the curves an evaluation of the clip reads
    // Per value type, per value slot: the clip's curve position that drives it, -1 for none.
    int16_t* m_IndexMaps[kSetMapCount] = {};
    uint32_t m_IndexMapSizes[kSetMapCount] = {};
    uint32_t m_PPtrCount = 0;  // the clip's object-reference curves
};

struct AnimationSet
{
    uint32_t m_BlendSlotCount = 0;  // twice the most clips a blend tree of a layer blends at once, at least 2
    uint32_t m_LayerCount = 0;
    uint32_t m_ClipCount = 0;
    AnimationSetClip* m_Clips = nullptr;
    uint32_t m_ControllerValueCount = 0;
    int32_t* m_ValueBindingIndices = nullptr;  // per parameter the float slot of the curve driving it, -1 for none
    ValueArrayConstant* m_AnimatedValues = nullptr;
    ValueArrayMask** m_LayerValueMasks = nullptr;
    int32_t m_GravityWeightIndex = -1;  // the float slot of "GravityWeight", -1 for none
    int32_t m_SecondIndex = -1;
};

// Null when memory ran out.
AnimationSet* CreateAnimationSet(const ControllerConstant& constant, uint32_t clipCount, RuntimeAllocator& allocator);
void DestroyAnimationSet(AnimationSet* set, RuntimeAllocator& allocator);

// A transform channel a controller's clips animate: 1 position, 2 rotation, 3 scale.
struct SetTransformBinding
{
    uint32_t m_Path = 0;
    uint32_t m_Channel = 0;
};

struct AnimationSetBindings
{
    uint32_t m_FloatBindingCount = 0;
    GenericBinding* m_FloatBindings = nullptr;  // one per float slot
    uint32_t m_PPtrBindingCount = 0;
    GenericBinding* m_PPtrBindings = nullptr;  // one per int slot
    uint32_t m_FirstConstantTransform = 0;     // the transform bindings before it vary, the rest are constant
    uint32_t m_TransformBindingCount = 0;
    SetTransformBinding* m_TransformBindings = nullptr;
    uint32_t m_ConstantValueCount = 0;
    float* m_ConstantValues = nullptr;  // the constant transforms' components, in their order
    AnimationSet* m_AnimationSet = nullptr;
};

// What the set bindings read of one clip of the controller's list. A slot
// without a muscle clip (a missing clip, or one that has none) stays empty.
struct AnimationSetClipSource
{
    const ClipMuscleConstant* m_MuscleClip = nullptr;
    const GenericBinding* m_Bindings = nullptr;  // one per curve group of the clip, in curve order
    uint32_t m_BindingCount = 0;
    uint32_t m_PPtrCurveCount = 0;
};

// 3 for positions and scales (channels 1 and 3), 4 for rotations (2), 1 otherwise.
uint32_t ComponentCountForChannel(uint32_t channel);
// Null without a constant or when memory ran out.
AnimationSetBindings* CreateAnimationSetBindings(const ControllerConstant* constant,
                                                 const AnimationSetClipSource* clips, uint32_t clipCount,
                                                 RuntimeAllocator& allocator);
void DestroyAnimationSetBindings(AnimationSetBindings* bindings, RuntimeAllocator& allocator);

// Per clip of a set its stream cache (null for a slot without curves) and one output for the widest.
struct ClipOutput
{
    float* m_Values = nullptr;
    uint32_t m_Count = 0;
};

struct ClipMemorySet
{
    uint32_t m_ClipCount = 0;
    StreamedClipCache** m_ClipMemory = nullptr;
    ClipOutput* m_ClipOutput = nullptr;
};

// useStoredCounts sizes each clip by its set entry's curve count, else by the clip's own curves.
ClipMemorySet* NewClipSamplerSet(const AnimationSet& set, bool useStoredCounts, RuntimeAllocator& allocator);
void FreeClipSamplerSet(ClipMemorySet* memory, RuntimeAllocator& allocator);
