#pragma once
// Typed value storage: everything an animator animates besides the humanoid
// muscles (generic transform curves, float properties, object references) and
// every controller parameter. A ValueArrayConstant (its description) gives
// each value an identifier, a type and a slot in the array of its storage; a
// ValueArray holds the values; a ValueArrayMask one flag per slot.
//
//   ValueArrayConstant* description = CreateValueArrayConstantFromTypes(types, count, allocator);
//   ValueArray* values = CreateValueArray(*description, allocator);
//   values->m_FloatValues[description->m_ValueArray[FindValueIndex(description, id)].m_Index] = 2;
//
// Arrays and masks worked on together come from one description (their
// counts agree); every operation but the create functions allocates nothing.
// Masks cover the int, float, position, quaternion and scale storages (a mask
// made here has no bool flags).

#include "Runtime/AnimationClips/Memory/OffsetPtr.h"
#include "Runtime/AnimationClips/MuscleClip/ValueArrayConstant.h"
#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <cstdint>

class RuntimeAllocator;

// m_Type of a ValueConstant: its storage.
enum ValueType
{
    kFloatType = 1,
    kIntType = 3,      // object references too
    kBoolType = 4,
    kPositionType = 6,
    kQuaternionType = 7,
    kScaleType = 8,
    kTriggerType = 9,  // a bool that transitions consume
    kUnassignedType = 10,
};

struct ValueArray
{
    RelocatableArray<bool> m_BoolValues;
    RelocatableArray<int32_t> m_IntValues;
    RelocatableArray<float> m_FloatValues;
    RelocatableArray<float4> m_PositionValues;
    RelocatableArray<float4> m_QuaternionValues;
    RelocatableArray<float4> m_ScaleValues;

    static const char* GetTypeString() { return "ValueArray"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 24; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_BoolValues, "m_BoolValues");
        transfer.Align();
        transfer.Transfer(m_IntValues, "m_IntValues");
        transfer.Transfer(m_FloatValues, "m_FloatValues");
        transfer.Transfer(m_PositionValues, "m_PositionValues");
        transfer.Transfer(m_QuaternionValues, "m_QuaternionValues");
        transfer.Transfer(m_ScaleValues, "m_ScaleValues");
    }
};

struct ValueArrayMask
{
    RelocatableArray<bool> m_BoolValues;
    RelocatableArray<bool> m_IntValues;
    RelocatableArray<bool> m_FloatValues;
    RelocatableArray<bool> m_PositionValues;
    RelocatableArray<bool> m_QuaternionValues;
    RelocatableArray<bool> m_ScaleValues;
};

// The storage counts of a description (bools and triggers share one).
struct ValueArrayCounts
{
    uint32_t boolCount = 0, intCount = 0, floatCount = 0, positionCount = 0, quaternionCount = 0, scaleCount = 0;
};
ValueArrayCounts CountValueStorage(const ValueArrayConstant& constant);
// Whether values of a type code have storage (codes 2, 5 and 10 have none).
bool HasValueStorage(uint32_t type);
// The slots the storage of a type code holds; 0 for codes without storage.
uint32_t ValueStorageCount(const ValueArrayCounts& counts, uint32_t type);
uint32_t ValueStorageCount(const ValueArray& values, uint32_t type);

// ---- Descriptions.
// The first value with the identifier, -1 when none or for a null description.
int32_t FindValueIndex(const ValueArrayConstant* constant, uint32_t id);
// count entries (0, 0, type, i).
ValueArrayConstant* CreateValueArrayConstant(uint32_t type, uint32_t count, RuntimeAllocator& allocator);
// Entry i of types[i], its slot counted per storage; types without storage keep slot 0.
ValueArrayConstant* CreateValueArrayConstantFromTypes(const uint32_t* types, uint32_t count, RuntimeAllocator& allocator);
ValueArrayConstant* CloneValueArrayConstant(const ValueArrayConstant& constant, RuntimeAllocator& allocator);
void DestroyValueArrayConstant(ValueArrayConstant* constant, RuntimeAllocator& allocator);

// ---- Arrays and masks. Bools false, ints and floats 0, positions 0,
// quaternions identity, scales 1; flags false. Destroy ignores null.
ValueArray* CreateValueArray(const ValueArrayConstant& constant, RuntimeAllocator& allocator);
void DestroyValueArray(ValueArray* values, RuntimeAllocator& allocator);
ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant& constant, RuntimeAllocator& allocator);
void DestroyValueArrayMask(ValueArrayMask* mask, RuntimeAllocator& allocator);

// min(src, dst) elements of each storage.
void CopyValueArray(const ValueArray& src, ValueArray& dst);
// The values whose flag is set.
void CopyValueArrayMasked(const ValueArray& src, ValueArray& dst, const ValueArrayMask& mask);
// dst's value i takes src's value map[i] (-1: none) where both have one type; the reverse form maps src's values.
void CopyValuesByMap(const ValueArrayConstant& srcConstant, const ValueArray& src, const ValueArrayConstant& dstConstant,
                     ValueArray& dst, const int32_t* map);
void CopyValuesByReverseMap(const ValueArrayConstant& srcConstant, const ValueArray& src,
                            const ValueArrayConstant& dstConstant, ValueArray& dst, const int32_t* map);

void ValueArrayMaskFill(ValueArrayMask& mask, bool flag);
void ValueArrayMaskCopy(ValueArrayMask& dst, const ValueArrayMask& src);
void ValueArrayMaskOr(ValueArrayMask& dst, const ValueArrayMask& src);
void ValueArrayMaskAnd(ValueArrayMask& dst, const ValueArrayMask& src);
void ValueArrayMaskNot(ValueArrayMask& mask);

// ---- Blending, under a mask: values whose flag is clear are not written.
// The weighted sum of count inputs (quaternions kept in one hemisphere), the
// default (when given) filling what the weights leave below 1; ints from the
// heaviest input; bools untouched. dst is none of the inputs nor the defaults.
void BlendValueArrays(const ValueArray* defaults, ValueArray& dst, const ValueArray* const* inputs,
                      const float* weights, uint32_t count, const ValueArrayMask& mask);
// One layer onto the output, override or additive, each masked value starting
// from the default where notWritten is set (which it then clears).
void LayerBlendValueArray(const ValueArray& defaults, const ValueArray& layerValues, const ValueArrayMask& layerMask,
                          float weight, bool additive, ValueArray& output, ValueArrayMask& notWritten);
// Values made relative to a reference pose (positions, scales and floats
// subtracted, rotations conj(reference) ⊗ value).
void SubtractValueArrayReference(const ValueArray& reference, ValueArray& values, const ValueArrayMask& mask);
// dst + weight · (a − b) (rotations dst ⊗ QuatWeight(conj(b) ⊗ a, weight)).
void AddWeightedValueDifference(const ValueArray& a, const ValueArray& b, ValueArray& dst, float weight,
                                const ValueArrayMask& mask);
