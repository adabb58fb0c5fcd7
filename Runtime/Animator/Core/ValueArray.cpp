/*
 * Stores animation values in one array per storage kind and copies, blends, layers and subtracts
 * them under per-slot flags. A constant lists each value's type and its slot in that type's array;
 * CountValueStorage turns the list into the sizes that CreateValueArray and CreateValueArrayMask
 * allocate, so arrays and masks built from one constant line up slot by slot. BlendValueArrays
 * mixes several inputs into one array, while LayerBlendValueArray puts one layer onto an output
 * and carries a notWritten mask between layers. The masked loops select on flag bytes, which
 * therefore have to be exactly 0 or 1. Bools are stored and copied, but the blends and the mask
 * operators leave them out.
 */
#include "Runtime/Animator/Core/ValueArray.h"

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/CoreAllocation.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>

namespace
{
// The storage of a type code; bools and triggers share one, codes without storage have none.
enum Storage
{
    kNoStorage,
    kBoolStorage,
    kIntStorage,
    kFloatStorage,
    kPositionStorage,
    kQuaternionStorage,
    // Has to stay the last entry: CreateValueArrayConstantFromTypes sizes its counters as
    // kScaleStorage + 1, so a storage placed after it would index past them.
    kScaleStorage,
};

// Counting, slot numbering and slot copying all map type codes through this switch, so they agree
// on which array a type lives in. An unknown code falls to kNoStorage and takes no slot.
Storage StorageOf(uint32_t type)
{
    switch (type)
    {
    case kFloatType: return kFloatStorage;
    case kIntType: return kIntStorage;
    case kBoolType:
    case kTriggerType: return kBoolStorage;
    case kPositionType: return kPositionStorage;
    case kQuaternionType: return kQuaternionStorage;
    case kScaleType: return kScaleStorage;
    default: return kNoStorage;
    }
}

// Allocates and then assigns the start value to every element. The false on failure lets callers
// chain calls with && and stop at the first array that could not be made.
template <class T>
bool AllocateFilled(RelocatableArray<T>& array, uint32_t count, const T& value, RuntimeAllocator& allocator)
{
    if (!array.Allocate(allocator, count))
        return false;
    for (T& element : array)
        element = value;
    return true;
}

// Resets the count and the pointer after the release, so the array reads as empty rather than
// pointing at freed memory.
template <class T>
void FreeArray(RelocatableArray<T>& array, RuntimeAllocator& allocator)
{
    DeleteCoreBlock(array.data.Get(), allocator);
    array.count = 0;
    array.data.Set(nullptr);
}

// Copies the shorter of the two lengths. With 5 source and 8 destination elements, the first 5 are
// replaced and the last 3 keep their values.
template <class T>
void CopyElements(const RelocatableArray<T>& src, RelocatableArray<T>& dst)
{
    std::copy(src.begin(), src.begin() + std::min(src.count, dst.count), dst.begin());
}

// The masks' flags as the bytes they are stored in (0 or 1): g++ widens no
// bool into a vector lane, and turns no select between float sums into one
// while floating-point operations may trap, so the masked loops read bytes
// and pick on the bits; with both sides loaded first they vectorise.
const uint8_t* FlagBytes(const RelocatableArray<bool>& flags)
{
    // Relies on a bool taking one byte, so that byte i is flag i.
    return reinterpret_cast<const uint8_t*>(flags.begin());
}

uint8_t* FlagBytes(RelocatableArray<bool>& flags)
{
    return reinterpret_cast<uint8_t*>(flags.begin());
}

// flag ? a : b, without a branch.
template <class T>
T PickBits(uint8_t flag, T a, T b)
{
    static_assert(sizeof(T) == 4);
    // Unsigned wrap-around turns the flag into a full mask: 0 - 1 is 0xFFFFFFFF and picks a, 0 - 0
    // is 0 and picks b. A flag byte of 2 would give 0xFFFFFFFE and mix bits of both values.
    const uint32_t m = 0u - static_cast<uint32_t>(flag);
    uint32_t x, y;
    // memcpy moves the bits without converting the value or breaking the aliasing rules, so a NaN
    // or a negative zero comes through unchanged.
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    const uint32_t picked = (x & m) | (y & ~m);
    T out;
    std::memcpy(&out, &picked, 4);
    return out;
}

inline float Pick(uint8_t flag, float a, float b)
{
    return PickBits(flag, a, b);
}

inline int32_t Pick(uint8_t flag, int32_t a, int32_t b)
{
    return PickBits(flag, a, b);
}

inline float4 Pick(uint8_t flag, const float4& a, const float4& b)
{
    // The negated flag is -1 or 0, which sets all bits of the four lanes or none. The loads and
    // the store are the aligned kind, so each float4 must sit on a 16-byte boundary with its four
    // floats in a row from x.
    const __m128 m = _mm_castsi128_ps(_mm_set1_epi32(-static_cast<int32_t>(flag)));
    const __m128 picked = _mm_or_ps(_mm_and_ps(m, _mm_load_ps(&a.x)), _mm_andnot_ps(m, _mm_load_ps(&b.x)));
    float4 out;
    _mm_store_ps(&out.x, picked);
    return out;
}

// Bools are a single byte and don't fit PickBits, which asserts four bytes; this overload lets
// CopyMasked handle them with the same loop.
inline bool Pick(uint8_t flag, bool a, bool b)
{
    return flag ? a : b;
}

// Floats are most of a controller's values; their masked loops run four
// lanes at a time by hand, as the compiler's widening of the flag bytes
// costs more than the arithmetic. The lanes do each value's operations in
// the scalar order, so the results are the same.

// Four flags (bytes of 0 or 1) as lanes of all ones or all zeros.
inline __m128 FlagLanes(const uint8_t* flags)
{
    int32_t word;
    std::memcpy(&word, flags, 4);
    // Interleaving with zeros twice widens each byte to 32 bits, and subtracting from zero turns 1
    // into all ones. Flag bytes 1, 0, 0, 1 become lanes -1, 0, 0, -1, in the same order as the
    // floats they guard.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return _mm_castsi128_ps(_mm_sub_epi32(zero, lanes));
}

inline __m128 SelectLanes(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// to[i] = flags[i] ? value : to[i], value from lanes(i, to) four at a time and scalar(i, to[i]) for the rest.
template <class Lanes, class Scalar>
inline void MaskedFloats(float* __restrict to, const uint8_t* __restrict flags, uint32_t n, Lanes lanes, Scalar scalar)
{
    uint32_t i = 0;
    // Full groups of four go first and the tail is done singly: for n = 10 the groups start at 0
    // and 4, and the scalar loop does 8 and 9. Testing i + 4 <= n keeps the loads and stores
    // inside the array.
    for (; i + 4 <= n; i += 4)
    {
        const __m128 t = _mm_loadu_ps(to + i);
        // lanes runs for unflagged slots too and its result is then dropped, so whatever it reads
        // must be valid for all n elements. Unflagged slots get their own old bits stored back.
        _mm_storeu_ps(to + i, SelectLanes(FlagLanes(flags + i), lanes(i, t), t));
    }
    for (; i < n; ++i)
        to[i] = Pick(flags[i], scalar(i, to[i]), to[i]);
}

// Reads both arrays at every index whatever the flag says, which is why the count is bounded by
// the source, the destination and the mask together. Slots past the shortest of them keep their
// values.
template <class T>
void CopyMasked(const RelocatableArray<T>& src, RelocatableArray<T>& dst, const RelocatableArray<bool>& mask)
{
    const uint32_t count = std::min({src.count, dst.count, mask.count});
    if (count == 0)
        return;
    const T* __restrict from = src.begin();
    T* __restrict to = dst.begin();
    const uint8_t* __restrict flags = FlagBytes(mask);
    if constexpr (std::is_same_v<T, float>)
        MaskedFloats(
            to, flags, count, [from](uint32_t i, __m128) { return _mm_loadu_ps(from + i); },
            [from](uint32_t i, float) { return from[i]; });
    else
        for (uint32_t i = 0; i < count; ++i)
        {
            // Both sides are loaded before the choice, so the loop body has no conditional read.
            const T a = from[i], b = to[i];
            to[i] = Pick(flags[i], a, b);
        }
}

// Calls f(storage of a, storage of b) for the five storages a mask covers.
template <class A, class B, class F>
void ForMaskedStorages(A& a, B& b, F f)
{
    // Bools are not among the pairs; a caller that wants them handles m_BoolValues itself, as
    // CopyValueArray does.
    f(a.m_IntValues, b.m_IntValues);
    f(a.m_FloatValues, b.m_FloatValues);
    f(a.m_PositionValues, b.m_PositionValues);
    f(a.m_QuaternionValues, b.m_QuaternionValues);
    f(a.m_ScaleValues, b.m_ScaleValues);
}

template <class F>
void ForMaskFlags(ValueArrayMask& mask, F f)
{
    for (RelocatableArray<bool>* flags :
         {&mask.m_IntValues, &mask.m_FloatValues, &mask.m_PositionValues, &mask.m_QuaternionValues, &mask.m_ScaleValues})
        for (bool& flag : *flags)
            f(flag);
}

// dst = op(dst, src) over a mask's bytes: a few dozen, in 16-byte blocks,
// then words, then bytes (blocks that overlap would stall on the stores just made).
enum FlagOp
{
    kFlagCopy,
    kFlagOr,
    kFlagAnd,
};

// One definition serves single bytes and 8-byte words. The cast is needed for bytes, because | and
// & promote them to int.
template <FlagOp kOp, class T>
inline T CombineFlags(T a, T b)
{
    if constexpr (kOp == kFlagCopy)
        return b;
    else if constexpr (kOp == kFlagOr)
        return static_cast<T>(a | b);
    else
        return static_cast<T>(a & b);
}

// Works on the shorter of the two lengths and leaves the rest of dst as it was. A length of 29
// takes one 16-byte block, one 8-byte word and 5 single bytes. OR and AND of bytes that are 0 or 1
// give 0 or 1 again, so the result still suits the select loops.
template <FlagOp kOp>
inline void CombineFlagBytes(RelocatableArray<bool>& dst, const RelocatableArray<bool>& src)
{
    const uint32_t n = std::min(dst.count, src.count);
    if (n == 0)
        return;  // most storages of a mask are empty
    uint8_t* to = reinterpret_cast<uint8_t*>(dst.begin());
    const uint8_t* from = reinterpret_cast<const uint8_t*>(src.begin());
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        __m128i r;
        if constexpr (kOp == kFlagCopy)
            r = b;
        else if constexpr (kOp == kFlagOr)
            r = _mm_or_si128(a, b);
        else
            r = _mm_and_si128(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), r);
    }
    for (; i + 8 <= n; i += 8)
    {
        uint64_t a, b;
        std::memcpy(&a, to + i, 8);
        std::memcpy(&b, from + i, 8);
        a = CombineFlags<kOp>(a, b);
        std::memcpy(to + i, &a, 8);
    }
    for (; i < n; ++i)
        to[i] = CombineFlags<kOp>(to[i], from[i]);
}

// Copies one value between two arrays when its type has storage and both slots exist.
void CopySlot(uint32_t type, const ValueArray& src, uint32_t from, ValueArray& dst, uint32_t to)
{
    // Checks both slots against the actual array lengths, so an index beyond either array copies
    // nothing.
    auto copy = [&](const auto& in, auto& out) {
        if (from < in.count && to < out.count)
            out[to] = in[from];
    };
    switch (StorageOf(type))
    {
    case kBoolStorage: copy(src.m_BoolValues, dst.m_BoolValues); break;
    case kIntStorage: copy(src.m_IntValues, dst.m_IntValues); break;
    case kFloatStorage: copy(src.m_FloatValues, dst.m_FloatValues); break;
    case kPositionStorage: copy(src.m_PositionValues, dst.m_PositionValues); break;
    case kQuaternionStorage: copy(src.m_QuaternionValues, dst.m_QuaternionValues); break;
    case kScaleStorage: copy(src.m_ScaleValues, dst.m_ScaleValues); break;
    case kNoStorage: break;
    }
}

// The first of the heaviest inputs; 0 for fewer than two.
uint32_t ArgMaxWeight(const float* weights, uint32_t count)
{
    // The strict comparison keeps the earlier input on a tie: weights 0.25, 0.5, 0.5 give 1, not
    // 2. A count of 0 reads no weight at all.
    uint32_t best = 0;
    for (uint32_t k = 1; k < count; ++k)
        if (weights[k] > weights[best])
            best = k;
    return best;
}
} // namespace

// Counts entries by type and ignores m_Index. The sizes fit only if the indices within each
// storage run from 0 without gaps, as CreateValueArrayConstantFromTypes numbers them.
ValueArrayCounts CountValueStorage(const ValueArrayConstant& constant)
{
    ValueArrayCounts counts;
    for (const ValueConstant& value : constant.m_ValueArray)
        switch (StorageOf(value.m_Type))
        {
        case kBoolStorage: ++counts.boolCount; break;
        case kIntStorage: ++counts.intCount; break;
        case kFloatStorage: ++counts.floatCount; break;
        case kPositionStorage: ++counts.positionCount; break;
        case kQuaternionStorage: ++counts.quaternionCount; break;
        case kScaleStorage: ++counts.scaleCount; break;
        case kNoStorage: break;
        }
    return counts;
}

bool HasValueStorage(uint32_t type)
{
    return StorageOf(type) != kNoStorage;
}

// Gives the number of slots in the storage that a type uses, not the number of values of that
// type: with 2 bools and 1 trigger, either type yields 3.
uint32_t ValueStorageCount(const ValueArrayCounts& counts, uint32_t type)
{
    switch (StorageOf(type))
    {
    case kBoolStorage: return counts.boolCount;
    case kIntStorage: return counts.intCount;
    case kFloatStorage: return counts.floatCount;
    case kPositionStorage: return counts.positionCount;
    case kQuaternionStorage: return counts.quaternionCount;
    case kScaleStorage: return counts.scaleCount;
    case kNoStorage: break;
    }
    return 0;
}

uint32_t ValueStorageCount(const ValueArray& values, uint32_t type)
{
    // Filled by position, so the order here has to match the order of the fields in
    // ValueArrayCounts.
    const ValueArrayCounts counts{values.m_BoolValues.count,       values.m_IntValues.count,
                                  values.m_FloatValues.count,      values.m_PositionValues.count,
                                  values.m_QuaternionValues.count, values.m_ScaleValues.count};
    return ValueStorageCount(counts, type);
}

// A linear search that returns the position in the constant's list, not the slot in a storage; the
// slot is that entry's m_Index. With duplicate ids the first entry wins, and a null constant or an
// absent id gives -1.
int32_t FindValueIndex(const ValueArrayConstant* constant, uint32_t id)
{
    if (constant == nullptr)
        return -1;
    for (uint32_t i = 0; i < constant->m_ValueArray.count; ++i)
        if (constant->m_ValueArray[i].m_ID == id)
            return static_cast<int32_t>(i);
    return -1;
}

// Numbers the slots 0 to count - 1, which is right because all entries have one type and so share
// one storage. Callers with mixed types overwrite both fields afterwards. The result is released
// with DestroyValueArrayConstant.
ValueArrayConstant* CreateValueArrayConstant(uint32_t type, uint32_t count, RuntimeAllocator& allocator)
{
    ValueArrayConstant* constant = NewCoreRecord<ValueArrayConstant>(allocator);
    if (constant == nullptr)
        return nullptr;
    if (!constant->m_ValueArray.Allocate(allocator, count))
    {
        // The record was made but its array was not, so only the record has to be released.
        DeleteCoreBlock(constant, allocator);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        constant->m_ValueArray[i].m_Type = type;
        constant->m_ValueArray[i].m_Index = i;
    }
    return constant;
}

ValueArrayConstant* CreateValueArrayConstantFromTypes(const uint32_t* types, uint32_t count, RuntimeAllocator& allocator)
{
    ValueArrayConstant* constant = CreateValueArrayConstant(kUnassignedType, count, allocator);
    if (constant == nullptr)
        return nullptr;
    // One running counter per storage, indexed by the Storage value.
    uint32_t next[kScaleStorage + 1] = {};
    for (uint32_t i = 0; i < count; ++i)
    {
        ValueConstant& value = constant->m_ValueArray[i];
        value.m_Type = types[i];
        const Storage storage = StorageOf(types[i]);
        // Each storage is numbered on its own: float, trigger, float, bool get the slots 0, 0, 1,
        // 1, as the trigger and the bool share an array. A type without storage gets 0 as a filler
        // and doesn't advance a counter.
        value.m_Index = storage == kNoStorage ? 0 : next[storage]++;
    }
    return constant;
}

// Builds a constant of the same length and then overwrites every entry, so the placeholder type
// and the running indices don't survive. Returns null if the allocation fails.
ValueArrayConstant* CloneValueArrayConstant(const ValueArrayConstant& constant, RuntimeAllocator& allocator)
{
    ValueArrayConstant* clone = CreateValueArrayConstant(kUnassignedType, constant.m_ValueArray.count, allocator);
    if (clone != nullptr)
        CopyElements(constant.m_ValueArray, clone->m_ValueArray);
    return clone;
}

void DestroyValueArrayConstant(ValueArrayConstant* constant, RuntimeAllocator& allocator)
{
    if (constant == nullptr)
        return;
    // The array goes first, since it is reached through the record that is released next.
    FreeArray(constant->m_ValueArray, allocator);
    DeleteCoreBlock(constant, allocator);
}

// Makes one array per storage, sized for the constant, and fills it with neutral values: false,
// zero, identity rotation and scale one. Returns null on failure and keeps nothing allocated;
// otherwise the caller releases the result with DestroyValueArray.
ValueArray* CreateValueArray(const ValueArrayConstant& constant, RuntimeAllocator& allocator)
{
    ValueArray* values = NewCoreRecord<ValueArray>(allocator);
    if (values == nullptr)
        return nullptr;
    const ValueArrayCounts counts = CountValueStorage(constant);
    // The && chain stops at the first failed allocation, so the later arrays keep the state they
    // had in the new record.
    const bool complete = AllocateFilled(values->m_BoolValues, counts.boolCount, false, allocator) &&
                          AllocateFilled(values->m_IntValues, counts.intCount, 0, allocator) &&
                          AllocateFilled(values->m_FloatValues, counts.floatCount, 0.0f, allocator) &&
                          AllocateFilled(values->m_PositionValues, counts.positionCount, float4{}, allocator) &&
                          AllocateFilled(values->m_QuaternionValues, counts.quaternionCount, QuatIdentity(), allocator) &&
                          AllocateFilled(values->m_ScaleValues, counts.scaleCount, float4{1, 1, 1, 1}, allocator);
    if (!complete)
    {
        // Destroying the record also releases the arrays that were already filled.
        DestroyValueArray(values, allocator);
        return nullptr;
    }
    return values;
}

void DestroyValueArray(ValueArray* values, RuntimeAllocator& allocator)
{
    if (values == nullptr)
        return;
    FreeArray(values->m_BoolValues, allocator);
    FreeArray(values->m_IntValues, allocator);
    FreeArray(values->m_FloatValues, allocator);
    FreeArray(values->m_PositionValues, allocator);
    FreeArray(values->m_QuaternionValues, allocator);
    FreeArray(values->m_ScaleValues, allocator);
    DeleteCoreBlock(values, allocator);
}

// Sized by the same counts as CreateValueArray, so flag i guards slot i of the matching array. All
// flags start false, and m_BoolValues gets no allocation here.
ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant& constant, RuntimeAllocator& allocator)
{
    ValueArrayMask* mask = NewCoreRecord<ValueArrayMask>(allocator);
    if (mask == nullptr)
        return nullptr;
    const ValueArrayCounts counts = CountValueStorage(constant);
    const bool complete = AllocateFilled(mask->m_IntValues, counts.intCount, false, allocator) &&
                          AllocateFilled(mask->m_FloatValues, counts.floatCount, false, allocator) &&
                          AllocateFilled(mask->m_PositionValues, counts.positionCount, false, allocator) &&
                          AllocateFilled(mask->m_QuaternionValues, counts.quaternionCount, false, allocator) &&
                          AllocateFilled(mask->m_ScaleValues, counts.scaleCount, false, allocator);
    if (!complete)
    {
        DestroyValueArrayMask(mask, allocator);
        return nullptr;
    }
    return mask;
}

void DestroyValueArrayMask(ValueArrayMask* mask, RuntimeAllocator& allocator)
{
    if (mask == nullptr)
        return;
    FreeArray(mask->m_BoolValues, allocator);
    FreeArray(mask->m_IntValues, allocator);
    FreeArray(mask->m_FloatValues, allocator);
    FreeArray(mask->m_PositionValues, allocator);
    FreeArray(mask->m_QuaternionValues, allocator);
    FreeArray(mask->m_ScaleValues, allocator);
    DeleteCoreBlock(mask, allocator);
}

// Copies all six storages, each up to the shorter length; it doesn't resize dst. The bools need a
// line of their own because ForMaskedStorages covers only the other five.
void CopyValueArray(const ValueArray& src, ValueArray& dst)
{
    CopyElements(src.m_BoolValues, dst.m_BoolValues);
    ForMaskedStorages(src, dst, [](const auto& in, auto& out) { CopyElements(in, out); });
}

// Unlike the blends, this also honours bool flags, but only as many bools as the mask has flags
// for can change.
void CopyValueArrayMasked(const ValueArray& src, ValueArray& dst, const ValueArrayMask& mask)
{
    CopyMasked(src.m_BoolValues, dst.m_BoolValues, mask.m_BoolValues);
    CopyMasked(src.m_IntValues, dst.m_IntValues, mask.m_IntValues);
    CopyMasked(src.m_FloatValues, dst.m_FloatValues, mask.m_FloatValues);
    CopyMasked(src.m_PositionValues, dst.m_PositionValues, mask.m_PositionValues);
    CopyMasked(src.m_QuaternionValues, dst.m_QuaternionValues, mask.m_QuaternionValues);
    CopyMasked(src.m_ScaleValues, dst.m_ScaleValues, mask.m_ScaleValues);
}

// The map has one entry per destination value, giving the position of its source value in
// srcConstant. Map entries are positions in the constants; each constant then supplies the actual
// slot. Destination values without a usable entry keep what they hold.
void CopyValuesByMap(const ValueArrayConstant& srcConstant, const ValueArray& src, const ValueArrayConstant& dstConstant,
                     ValueArray& dst, const int32_t* map)
{
    for (uint32_t i = 0; i < dstConstant.m_ValueArray.count; ++i)
    {
        const int32_t k = map[i];
        // The sign is tested first, as -1 cast to unsigned would be a huge number; the cast then
        // makes the upper test an unsigned one.
        if (k < 0 || static_cast<uint32_t>(k) >= srcConstant.m_ValueArray.count)
            continue;
        const ValueConstant& to = dstConstant.m_ValueArray[i];
        const ValueConstant& from = srcConstant.m_ValueArray[k];
        // Compares type codes, not storages: a bool and a trigger share an array but are not
        // copied onto each other.
        if (from.m_Type == to.m_Type)
            CopySlot(to.m_Type, src, from.m_Index, dst, to.m_Index);
    }
}

// Here the map has one entry per source value, giving its position in dstConstant. If two source
// values name the same destination, the later one wins.
void CopyValuesByReverseMap(const ValueArrayConstant& srcConstant, const ValueArray& src,
                            const ValueArrayConstant& dstConstant, ValueArray& dst, const int32_t* map)
{
    for (uint32_t i = 0; i < srcConstant.m_ValueArray.count; ++i)
    {
        const int32_t k = map[i];
        if (k < 0 || static_cast<uint32_t>(k) >= dstConstant.m_ValueArray.count)
            continue;
        const ValueConstant& from = srcConstant.m_ValueArray[i];
        const ValueConstant& to = dstConstant.m_ValueArray[k];
        if (from.m_Type == to.m_Type)
            CopySlot(to.m_Type, src, from.m_Index, dst, to.m_Index);
    }
}

void ValueArrayMaskFill(ValueArrayMask& mask, bool flag)
{
    // A bool is one byte, so the flag count is also the byte count for memset, and writing 1
    // rather than 0xFF keeps the bytes valid for the select loops. Empty storages are skipped
    // before their pointer is used.
    for (RelocatableArray<bool>* flags :
         {&mask.m_IntValues, &mask.m_FloatValues, &mask.m_PositionValues, &mask.m_QuaternionValues, &mask.m_ScaleValues})
        if (flags->count != 0)
            std::memset(flags->begin(), flag ? 1 : 0, flags->count);
}

void ValueArrayMaskCopy(ValueArrayMask& dst, const ValueArrayMask& src)
{
    ForMaskedStorages(src, dst, [](const RelocatableArray<bool>& in, RelocatableArray<bool>& out) {
        CombineFlagBytes<kFlagCopy>(out, in);
    });
}

void ValueArrayMaskOr(ValueArrayMask& dst, const ValueArrayMask& src)
{
    ForMaskedStorages(src, dst, [](const RelocatableArray<bool>& in, RelocatableArray<bool>& out) {
        CombineFlagBytes<kFlagOr>(out, in);
    });
}

void ValueArrayMaskAnd(ValueArrayMask& dst, const ValueArrayMask& src)
{
    ForMaskedStorages(src, dst, [](const RelocatableArray<bool>& in, RelocatableArray<bool>& out) {
        CombineFlagBytes<kFlagAnd>(out, in);
    });
}

void ValueArrayMaskNot(ValueArrayMask& mask)
{
    // Logical negation swaps 0 and 1; a bitwise complement of the byte would turn 1 into 0xFE,
    // which the select loops can't use.
    ForMaskFlags(mask, [](bool& f) { f = !f; });
}

// Writes the weighted sum of the inputs into the flagged slots of dst. Given defaults, a weight
// total below 1 is topped up from them: inputs 4 and 8 at weights 0.5 and 0.25 with a default of 2
// give 2 + 2 + 2 * 0.25 = 4.5. A total above 1 is not scaled back for the linear values. dst can't
// also be an input or the defaults, since later passes would read slots that were already
// overwritten, and the loops assume separate memory.
void BlendValueArrays(const ValueArray* defaults, ValueArray& dst, const ValueArray* const* inputs,
                      const float* weights, uint32_t count, const ValueArrayMask& mask)
{
    float sum = 0;
    for (uint32_t k = 0; k < count; ++k)
        sum += weights[k];
    // The defaults take part only when weight is missing; at a total of 1 or more, rest would be
    // zero or negative.
    const bool fill = defaults != nullptr && sum < 1.0f;
    const float rest = 1.0f - sum;

    // Floats: the same sums as below, four lanes at a time.
    auto BlendFloats = [&](float* __restrict to, const uint8_t* __restrict written, uint32_t n) {
        uint32_t k = 0;
        // The pair pass reads both inputs at once and replaces the old value, so a blend of two
        // needs one sweep over the output instead of two.
        if (count >= 2)
        {
            const float* __restrict a = inputs[0]->m_FloatValues.begin();
            const float* __restrict b = inputs[1]->m_FloatValues.begin();
            const float wa = weights[0], wb = weights[1];
            const __m128 wa4 = _mm_set1_ps(wa), wb4 = _mm_set1_ps(wb);
            MaskedFloats(
                to, written, n,
                [&](uint32_t i, __m128) {
                    return _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(a + i), wa4), _mm_mul_ps(_mm_loadu_ps(b + i), wb4));
                },
                [&](uint32_t i, float) { return a[i] * wa + b[i] * wb; });
            k = 2;
        }
        for (; k < count; ++k)
        {
            const float* __restrict from = inputs[k]->m_FloatValues.begin();
            const float w = weights[k];
            const __m128 w4 = _mm_set1_ps(w);
            // Reached with k == 0 only for a single input. That pass assigns instead of adding, so
            // the previous contents of the output don't enter the sum.
            if (k == 0)
                MaskedFloats(
                    to, written, n, [&](uint32_t i, __m128) { return _mm_mul_ps(_mm_loadu_ps(from + i), w4); },
                    [&](uint32_t i, float) { return from[i] * w; });
            else
                MaskedFloats(
                    to, written, n,
                    [&](uint32_t i, __m128 t) { return _mm_add_ps(t, _mm_mul_ps(_mm_loadu_ps(from + i), w4)); },
                    [&](uint32_t i, float t) { return t + from[i] * w; });
        }
        // With no inputs nothing has replaced the old values yet; flagged slots are zeroed so that
        // the defaults added next, at a rest of 1, come out as they are.
        if (count == 0)
            MaskedFloats(
                to, written, n, [](uint32_t, __m128) { return _mm_setzero_ps(); }, [](uint32_t, float) { return 0.0f; });
        if (fill)
        {
            const float* __restrict from = defaults->m_FloatValues.begin();
            const __m128 r4 = _mm_set1_ps(rest);
            MaskedFloats(
                to, written, n,
                [&](uint32_t i, __m128 t) { return _mm_add_ps(t, _mm_mul_ps(_mm_loadu_ps(from + i), r4)); },
                [&](uint32_t i, float t) { return t + from[i] * rest; });
        }
    };

    // Positions, scales and floats are plain weighted sums: input by input
    // over raw pointers, masked by a select, so the loops vectorise; the sum
    // runs in the same order as value by value.
    auto linear = [&](auto member, const RelocatableArray<bool>& flags) {
        auto& out = dst.*member;
        using Value = typename std::remove_reference_t<decltype(out)>::value_type;
        // Starts from the slots that have both a value and a flag, then shrinks to the shortest
        // input, because the loops read each input at every index. The defaults count only if they
        // will be read.
        uint32_t n = std::min(out.count, flags.count);
        for (uint32_t k = 0; k < count; ++k)
            n = std::min(n, (inputs[k]->*member).count);
        if (fill)
            n = std::min(n, (defaults->*member).count);
        if (n == 0)
            return;
        Value* __restrict to = out.begin();
        const uint8_t* __restrict written = FlagBytes(flags);
        if constexpr (std::is_same_v<Value, float>)
        {
            BlendFloats(to, written, n);
            return;
        }
        uint32_t k = 0;
        if (count >= 2)
        {
            // The first two inputs in one pass (the same sum, in the same order): the common blend of two.
            const Value* __restrict a = (inputs[0]->*member).begin();
            const Value* __restrict b = (inputs[1]->*member).begin();
            const float wa = weights[0], wb = weights[1];
            for (uint32_t i = 0; i < n; ++i)
            {
                const Value t = to[i], fa = a[i], fb = b[i];
                to[i] = Pick(written[i], fa * wa + fb * wb, t);
            }
            k = 2;
        }
        // Starts at 2 after the pair pass, otherwise at 0. The running sum is kept in the output
        // itself, so each further pass adds its input to what the pass before stored.
        for (; k < count; ++k)
        {
            const Value* __restrict from = (inputs[k]->*member).begin();
            const float w = weights[k];
            if (k == 0)
                for (uint32_t i = 0; i < n; ++i)
                {
                    const Value t = to[i], f = from[i];
                    to[i] = Pick(written[i], f * w, t);
                }
            else
                for (uint32_t i = 0; i < n; ++i)
                {
                    const Value t = to[i], f = from[i];
                    to[i] = Pick(written[i], t + f * w, t);
                }
        }
        // Clears the flagged slots for the same reason as in the float path: the fill below adds
        // to them.
        if (count == 0)
            for (uint32_t i = 0; i < n; ++i)
                to[i] = Pick(written[i], Value{}, to[i]);
        if (fill)
        {
            const Value* __restrict from = (defaults->*member).begin();
            for (uint32_t i = 0; i < n; ++i)
            {
                const Value t = to[i], f = from[i];
                to[i] = Pick(written[i], t + f * rest, t);
            }
        }
    };
    linear(&ValueArray::m_PositionValues, mask.m_PositionValues);
    linear(&ValueArray::m_ScaleValues, mask.m_ScaleValues);
    linear(&ValueArray::m_FloatValues, mask.m_FloatValues);

    // Rotations stay in the hemisphere of what is summed so far.
    const uint32_t rotations = std::min(dst.m_QuaternionValues.count, mask.m_QuaternionValues.count);
    // Unlike the linear storages, only flagged slots are read, and the lengths of the inputs are
    // not consulted: each input, and the defaults when filling, must have a rotation in every
    // flagged slot.
    for (uint32_t i = 0; i < rotations; ++i)
        if (mask.m_QuaternionValues[i])
        {
            float4 total{};
            // q and -q are the same rotation, so an input pointing away from the running total is
            // added with its weight negated. Without this, q and -q at 0.5 each would cancel to
            // zero; here they sum to q. The first input meets a zero total, where the dot product
            // is 0, and keeps its sign.
            auto add = [&total](const float4& q, float w) { total = total + q * (Dot(total, q) < 0.0f ? -w : w); };
            for (uint32_t k = 0; k < count; ++k)
                add(inputs[k]->m_QuaternionValues[i], weights[k]);
            if (fill)
                add(defaults->m_QuaternionValues[i], rest);
            // Brings the sum back to unit length, so for rotations the weights matter only
            // relative to each other.
            dst.m_QuaternionValues[i] = Normalize(total);
        }

    // Without an input there is none to take integers from, so they stay as they are, even where
    // defaults were given.
    if (count == 0)
        return;
    // Integers are not averaged: every flagged one comes whole from the input with the largest
    // weight, the first of them on a tie. The defaults play no part.
    const ValueArray& heaviest = *inputs[ArgMaxWeight(weights, count)];
    const uint32_t ints = std::min(dst.m_IntValues.count, mask.m_IntValues.count);
    for (uint32_t i = 0; i < ints; ++i)
        if (mask.m_IntValues[i])
            dst.m_IntValues[i] = heaviest.m_IntValues[i];
}

namespace
{
// A layer's floats onto the output, four lanes at a time: each value starts
// from the output, or from its default while no layer wrote it.
void LayerBlendFloats(const float* __restrict layer, const float* __restrict fallback, float* __restrict out,
                      const uint8_t* __restrict flags, uint8_t* __restrict unwritten, uint32_t n, float weight,
                      bool additive, bool replace)
{
    // Holds the steps common to the three modes: choose the base, combine it with the layer, write
    // the flagged lanes and clear their unwritten flags. The mode is chosen once outside, so the
    // loop doesn't test it per value.
    auto run = [&](auto lanes, auto scalar) {
        uint32_t i = 0;
        for (; i + 4 <= n; i += 4)
        {
            uint32_t u4, w4;
            std::memcpy(&u4, unwritten + i, 4);
            std::memcpy(&w4, flags + i, 4);
            const __m128 o = _mm_loadu_ps(out + i);
            // The base is picked for all four lanes, but unflagged lanes store o back. A value
            // that no layer has written is therefore not replaced by its default here.
            const __m128 base = SelectLanes(FlagLanes(unwritten + i), _mm_loadu_ps(fallback + i), o);
            _mm_storeu_ps(out + i, SelectLanes(FlagLanes(flags + i), lanes(base, _mm_loadu_ps(layer + i)), o));
            // Bytes of 0 or 1: u & ~w is u && !w in each byte.
            u4 &= ~w4;
            std::memcpy(unwritten + i, &u4, 4);
        }
        for (; i < n; ++i)
        {
            const float o = out[i], f = fallback[i], l = layer[i];
            const uint8_t u = unwritten[i], w = flags[i];
            const float base = Pick(u, f, o);
            out[i] = Pick(w, scalar(base, l), o);
            // Same rule as the four-byte step: the flag stays 1 only for u = 1 and w = 0, so once
            // a value is written it stays marked as written.
            unwritten[i] = static_cast<uint8_t>(u & (w ^ 1u));
        }
    };
    const __m128 w4 = _mm_set1_ps(weight);
    // The additive test comes first, so an additive layer is scaled by its weight even at 1 or
    // more and never replaces the base.
    if (additive)
        run([&](__m128 base, __m128 l) { return _mm_add_ps(base, _mm_mul_ps(l, w4)); },
            [&](float base, float l) { return base + l * weight; });
    else if (replace)
        run([](__m128, __m128 l) { return l; }, [](float, float l) { return l; });
    else
        run([&](__m128 base, __m128 l) { return _mm_add_ps(base, _mm_mul_ps(_mm_sub_ps(l, base), w4)); },
            [&](float base, float l) { return base + (l - base) * weight; });
}
} // namespace

// Applies one layer, so layers go in from the lowest to the highest, each building on the output
// of the one before. notWritten has to be set for slots that no layer has touched: such a slot
// starts from its default, then the flag is cleared. With base 2, layer 6 and weight 0.25, a
// normal layer gives 2 + 4 * 0.25 = 3 and an additive one 2 + 6 * 0.25 = 3.5.
void LayerBlendValueArray(const ValueArray& defaults, const ValueArray& layerValues, const ValueArrayMask& layerMask,
                          float weight, bool additive, ValueArray& output, ValueArrayMask& notWritten)
{
    // At full weight the layer is taken as it is, which also avoids rounding: with base 1e8 and
    // layer 1, base + (layer - base) gives 0 in floats. Weights above 1 thus don't overshoot
    // unless the layer is additive.
    const bool replace = weight >= 1.0f;
    auto blendLinear = [&](const auto& layer, const auto& fallback, auto& out, const RelocatableArray<bool>& flags,
                           RelocatableArray<bool>& unwritten) {
        // Every value is read whatever its flags: the counts bound them all.
        const uint32_t n = std::min({out.count, flags.count, unwritten.count, layer.count, fallback.count});
        if (n == 0)
            return;
        const auto* __restrict layerAt = layer.begin();
        const auto* __restrict fallbackAt = fallback.begin();
        auto* __restrict outAt = out.begin();
        const uint8_t* __restrict flagAt = FlagBytes(flags);
        uint8_t* __restrict unwrittenAt = FlagBytes(unwritten);
        using Value = std::remove_cv_t<std::remove_reference_t<decltype(*outAt)>>;
        if constexpr (std::is_same_v<Value, float>)
        {
            // Floats take the hand-written lanes; positions and scales go on to the generic loop
            // below, which follows the same rules on a whole float4 at a time.
            LayerBlendFloats(layerAt, fallbackAt, outAt, flagAt, unwrittenAt, n, weight, additive, replace);
            return;
        }
        // One loop per mode, masked by selects rather than branches: they vectorise.
        auto each = [&](auto combine) {
            for (uint32_t i = 0; i < n; ++i)
            {
                const auto o = outAt[i], f = fallbackAt[i], l = layerAt[i];
                const uint8_t u = unwrittenAt[i], w = flagAt[i];
                // Old output, default and layer are already loaded, so both the base and the
                // result are plain selects. The result is stored before the flag is cleared, and
                // each slot uses only its own flag.
                const auto base = Pick(u, f, o);
                outAt[i] = Pick(w, combine(base, l), o);
                unwrittenAt[i] = static_cast<uint8_t>(u & (w ^ 1u));
            }
        };
        if (additive)
            each([&](const auto& base, const auto& layer) { return base + layer * weight; });
        else if (replace)
            each([](const auto&, const auto& layer) { return layer; });
        else
            each([&](const auto& base, const auto& layer) { return base + (layer - base) * weight; });
    };
    blendLinear(layerValues.m_PositionValues, defaults.m_PositionValues, output.m_PositionValues,
                layerMask.m_PositionValues, notWritten.m_PositionValues);
    blendLinear(layerValues.m_ScaleValues, defaults.m_ScaleValues, output.m_ScaleValues, layerMask.m_ScaleValues,
                notWritten.m_ScaleValues);
    blendLinear(layerValues.m_FloatValues, defaults.m_FloatValues, output.m_FloatValues, layerMask.m_FloatValues,
                notWritten.m_FloatValues);

    const uint32_t rotations = std::min(
        {output.m_QuaternionValues.count, layerMask.m_QuaternionValues.count, notWritten.m_QuaternionValues.count});
    // Rotations and integers are read only where flagged, so their count comes from the output and
    // the masks alone; the layer needs a value in each flagged slot, and the defaults in each that
    // is also still unwritten.
    for (uint32_t i = 0; i < rotations; ++i)
    {
        if (!layerMask.m_QuaternionValues[i])
            continue;
        const float4 base =
            notWritten.m_QuaternionValues[i] ? defaults.m_QuaternionValues[i] : output.m_QuaternionValues[i];
        const float4& layer = layerValues.m_QuaternionValues[i];
        // The weighted layer rotation is multiplied on the right of the base. That matches
        // SubtractValueArrayReference, which leaves the reference's inverse on the left of the
        // value.
        if (additive)
            output.m_QuaternionValues[i] = QuatMul(base, QuatWeight(layer, weight));
        else
            output.m_QuaternionValues[i] = replace ? layer : QuatNLerp(base, layer, weight);
        notWritten.m_QuaternionValues[i] = false;
    }

    const uint32_t ints = std::min({output.m_IntValues.count, layerMask.m_IntValues.count, notWritten.m_IntValues.count});
    for (uint32_t i = 0; i < ints; ++i)
    {
        if (!layerMask.m_IntValues[i])
            continue;
        const int32_t base = notWritten.m_IntValues[i] ? defaults.m_IntValues[i] : output.m_IntValues[i];
        // An integer can't be mixed, so the layer wins only above half weight; at exactly 0.5 the
        // base stays. Storing the base still matters, as it may be the default rather than the old
        // output.
        output.m_IntValues[i] = weight > 0.5f ? layerValues.m_IntValues[i] : base;
        // Cleared even if the base was kept: the output now holds a real value for the next layer
        // to start from.
        notWritten.m_IntValues[i] = false;
    }
}

// Turns the flagged values into offsets from a reference, in place, in the form an additive layer
// expects. Value 5 with reference 3 becomes 2, and adding 2 to a base of 3 at full weight gives 5
// again. The reference needs a value in every flagged slot, since its length is not checked.
void SubtractValueArrayReference(const ValueArray& reference, ValueArray& values, const ValueArrayMask& mask)
{
    auto subtract = [](const auto& ref, auto& out, const RelocatableArray<bool>& flags) {
        const uint32_t n = std::min(out.count, flags.count);
        for (uint32_t i = 0; i < n; ++i)
            if (flags[i])
                out[i] = out[i] - ref[i];
    };
    subtract(reference.m_PositionValues, values.m_PositionValues, mask.m_PositionValues);
    subtract(reference.m_ScaleValues, values.m_ScaleValues, mask.m_ScaleValues);
    subtract(reference.m_FloatValues, values.m_FloatValues, mask.m_FloatValues);
    const uint32_t rotations = std::min(values.m_QuaternionValues.count, mask.m_QuaternionValues.count);
    // For a unit quaternion the conjugate is the inverse, so the result d satisfies reference * d
    // = value. Multiplying in the other order would give an offset that doesn't fit the additive
    // layer's base * offset.
    for (uint32_t i = 0; i < rotations; ++i)
        if (mask.m_QuaternionValues[i])
            values.m_QuaternionValues[i] =
                Normalize(QuatMul(QuatConj(reference.m_QuaternionValues[i]), values.m_QuaternionValues[i]));
}

// Adds (a - b) * weight to the flagged slots of dst: with a = 5, b = 3, weight 0.5 and dst = 10
// the result is 11. The weight is used as given, without clamping. Both a and b need a value in
// every flagged slot.
void AddWeightedValueDifference(const ValueArray& a, const ValueArray& b, ValueArray& dst, float weight,
                                const ValueArrayMask& mask)
{
    auto add = [weight](const auto& first, const auto& second, auto& out, const RelocatableArray<bool>& flags) {
        const uint32_t n = std::min(out.count, flags.count);
        for (uint32_t i = 0; i < n; ++i)
            if (flags[i])
                out[i] = out[i] + (first[i] - second[i]) * weight;
    };
    add(a.m_PositionValues, b.m_PositionValues, dst.m_PositionValues, mask.m_PositionValues);
    add(a.m_ScaleValues, b.m_ScaleValues, dst.m_ScaleValues, mask.m_ScaleValues);
    add(a.m_FloatValues, b.m_FloatValues, dst.m_FloatValues, mask.m_FloatValues);
    const uint32_t rotations = std::min(dst.m_QuaternionValues.count, mask.m_QuaternionValues.count);
    // The rotation from b to a is conj(b) * a; it is scaled by the weight and applied on the right
    // of dst, the same side as an additive layer. Normalizing keeps repeated additions into dst
    // from drifting off unit length.
    for (uint32_t i = 0; i < rotations; ++i)
        if (mask.m_QuaternionValues[i])
            dst.m_QuaternionValues[i] = Normalize(QuatMul(
                dst.m_QuaternionValues[i],
                QuatWeight(QuatMul(QuatConj(b.m_QuaternionValues[i]), a.m_QuaternionValues[i]), weight)));
}
