// Value arrays: descriptions and their lookups, the weighted blend of
// several arrays, and the override and additive blend of a layer.

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Tests/Animator/AnimatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// One value of each blended storage: int, float, position, quaternion, scale.
class ValueArrays : public testing::Test
{
protected:
    void SetUp() override
    {
        // One entry per storage, so each value sits in slot 0 of its own storage and the tests can
        // address it as `[0]`. The position in this list is the value's index for the copy maps: 0
        // is the int, 1 the float, 2 the position.
        const uint32_t types[] = {kIntType, kFloatType, kPositionType, kQuaternionType, kScaleType, kBoolType};
        constant = CreateValueArrayConstantFromTypes(types, 6, memory);
        // A fatal failure leaves SetUp before the dereferences below, and GoogleTest then skips
        // the test body.
        ASSERT_NE(constant, nullptr);
        // The loop variable refers to the pointer itself; a plain copy would leave the member
        // array null.
        for (ValueArray*& array : arrays)
            array = CreateValueArray(*constant, memory);
        mask = CreateValueArrayMask(*constant, memory);
        notWritten = CreateValueArrayMask(*constant, memory);
        // With all flags set every value takes part, so a test only has to clear the flag it is
        // about.
        ValueArrayMaskFill(*mask, true);
    }
    void TearDown() override
    {
        // Everything goes back to the allocator it came from; `memory` is a member and outlives
        // TearDown.
        for (ValueArray* array : arrays)
            DestroyValueArray(array, memory);
        DestroyValueArrayMask(mask, memory);
        DestroyValueArrayMask(notWritten, memory);
        DestroyValueArrayConstant(constant, memory);
    }

    // Fills slot 0 of five storages and leaves the bool alone. The rotation is normalized here, so
    // callers may pass {0, 0, 1, 1} and get roughly {0, 0, 0.707, 0.707}; the other values are
    // stored as given.
    void Set(ValueArray& values, int32_t i, float f, float4 p, float4 q, float4 s)
    {
        values.m_IntValues[0] = i;
        values.m_FloatValues[0] = f;
        values.m_PositionValues[0] = p;
        values.m_QuaternionValues[0] = Normalize(q);
        values.m_ScaleValues[0] = s;
    }

    CountingAllocator memory;
    ValueArrayConstant* constant = nullptr;
    ValueArray* arrays[4] = {};  // a, b, the default, the output
    ValueArrayMask* mask = nullptr;
    // A set flag means the output holds no value yet, so a layer blend takes the default as its
    // base and clears the flag.
    ValueArrayMask* notWritten = nullptr;
};

// A description's index counts only the earlier entries of the same storage, not its place in the
// list. Different type numbers can share a storage: 9 follows 4 and gets slot 1, just as the
// second 1 does, while 6 and 2 are the first of theirs.
TEST_F(ValueArrays, DescriptionsCountSlotsPerStorage)
{
    const uint32_t types[] = {1, 4, 1, 9, 6, 2};
    ValueArrayConstant* mixed = CreateValueArrayConstantFromTypes(types, 6, memory);
    const uint32_t slots[] = {0, 0, 1, 1, 0, 0};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(mixed->m_ValueArray[i].m_Index, slots[i]) << i;

    // Two entries get the same ID on purpose: the lookup returns the first match, 1 and not 4. An
    // unknown ID and a null description both give -1.
    mixed->m_ValueArray[1].m_ID = 7;
    mixed->m_ValueArray[4].m_ID = 7;
    EXPECT_EQ(FindValueIndex(mixed, 7), 1);
    EXPECT_EQ(FindValueIndex(mixed, 8), -1);
    EXPECT_EQ(FindValueIndex(nullptr, 7), -1);

    // Fresh values: identity rotations, unit scales, the rest zero; empty storages unallocated.
    ValueArray* values = CreateValueArray(*mixed, memory);
    EXPECT_EQ(values->m_BoolValues.count, 2u);
    EXPECT_EQ(values->m_FloatValues.count, 2u);
    // No entry of this list is an int, so that storage has no memory behind it and must not be
    // indexed.
    EXPECT_TRUE(values->m_IntValues.data.IsNull());
    // The fixture's own array stands in here: it has a rotation and a scale, and nothing has
    // written to it since SetUp.
    ValueArray* fresh = arrays[0];
    EXPECT_TRUE(Near4(fresh->m_QuaternionValues[0], float4{0, 0, 0, 1}, 0));
    EXPECT_TRUE(Near4(fresh->m_ScaleValues[0], float4{1, 1, 1, 1}, 0));
    ValueArrayMask* flags = CreateValueArrayMask(*mixed, memory);
    // Masks carry no flags for bools: the count is 0 although the values above hold two of them.
    EXPECT_EQ(flags->m_BoolValues.count, 0u);
    EXPECT_EQ(flags->m_FloatValues.count, 2u);
    DestroyValueArrayMask(flags, memory);
    DestroyValueArray(values, memory);
    DestroyValueArrayConstant(mixed, memory);
}

// Each masked value is the sum of input times weight. When the weights sum to less than 1 and a
// default is given, the default receives the remainder; without one the sum stays as it is and is
// not rescaled. Ints cannot be mixed, so the input with the largest weight supplies them.
TEST_F(ValueArrays, BlendingWeighsInputsAndFillsTheRestFromTheDefault)
{
    ValueArray& a = *arrays[0];
    ValueArray& b = *arrays[1];
    ValueArray& defaults = *arrays[2];
    ValueArray& out = *arrays[3];
    Set(a, 1, 1, {1, 0, 0, 0}, {0, 0, 0, 1}, {2, 2, 2, 1});
    Set(b, 2, 2, {0, 1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1});
    Set(defaults, 3, 10, {0, 0, 10, 0}, {0, 0, 0, 1}, {0, 0, 0, 0});
    const ValueArray* inputs[] = {&a, &b};

    struct Case
    {
        float wa, wb;
        const ValueArray* fallback;
        int32_t expectedInt;
        float expectedFloat;
        float4 expectedPosition;
    };
    // First case: 0.3 * 1 + 0.3 * 2 = 0.9, and the default's float 10 takes the remaining 0.4,
    // giving 4.9; its z of 10 gives 4. Second: 0.25 * 1 + 0.75 * 2 = 1.75, with the int from the
    // heavier b. Third: the same 0.9 with nothing added.
    const Case cases[] = {
        {0.3f, 0.3f, &defaults, 1, 0.3f + 0.6f + 4.0f, {0.3f, 0.3f, 4.0f, 0}},  // equal weights: the first's int
        {0.25f, 0.75f, &defaults, 2, 1.75f, {0.25f, 0.75f, 0, 0}},  // weights of 1 leave the default out
        {0.3f, 0.3f, nullptr, 1, 0.9f, {0.3f, 0.3f, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const float weights[] = {c.wa, c.wb};
        // The output is not reset between cases; a masked value is replaced, so what an earlier
        // case left there has no influence.
        BlendValueArrays(c.fallback, out, inputs, weights, 2, *mask);
        EXPECT_EQ(out.m_IntValues[0], c.expectedInt);
        EXPECT_NEAR(out.m_FloatValues[0], c.expectedFloat, 1e-5f);
        EXPECT_TRUE(Near4(out.m_PositionValues[0], c.expectedPosition, 1e-5f));
    }

    // Rotations of opposite sign are the same rotation: they blend in one hemisphere, not to nothing.
    const float4 q = Normalize(float4{0, 0.3f, 0, 1});
    a.m_QuaternionValues[0] = q;
    // Negated by hand, because 0.5 * q + 0.5 * -q would cancel to the zero quaternion, which
    // cannot be normalized.
    b.m_QuaternionValues[0] = float4{-q.x, -q.y, -q.z, -q.w};
    const float half[] = {0.5f, 0.5f};
    BlendValueArrays(nullptr, out, inputs, half, 2, *mask);
    EXPECT_TRUE(SameRotation(out.m_QuaternionValues[0], q, 1e-5f));

    // A value whose flag is clear is not written.
    out.m_FloatValues[0] = -1;
    // With the flag still set the blend would store 0.5 * 1 + 0.5 * 2 = 1.5, so the -1 can only
    // survive if the slot is skipped.
    mask->m_FloatValues[0] = false;
    BlendValueArrays(&defaults, out, inputs, half, 2, *mask);
    EXPECT_EQ(out.m_FloatValues[0], -1.0f);
}

// The steps build on each other: each call changes both the output and the not-written flags, so
// the order matters and the output is set again where a known base is needed.
TEST_F(ValueArrays, LayersOverrideOrAddOntoWhatIsWritten)
{
    ValueArray& layer = *arrays[0];
    ValueArray& defaults = *arrays[2];
    ValueArray& out = *arrays[3];
    const float4 turn = Normalize(float4{0.4f, 0, 0, 1});
    Set(layer, 5, 2, {1, 2, 3, 0}, turn, {2, 2, 2, 1});
    Set(defaults, 9, 1, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1, 1});
    Set(out, 7, 4, {4, 4, 4, 0}, {0, 0, 0, 1}, {3, 3, 3, 1});

    // Weight 1 override copies exactly.
    LayerBlendValueArray(defaults, layer, *mask, 1, false, out, *notWritten);
    // The tolerances are zero because a full override takes the layer's value itself and not an
    // interpolation that could round.
    EXPECT_EQ(out.m_IntValues[0], 5);
    EXPECT_EQ(out.m_FloatValues[0], 2.0f);
    EXPECT_TRUE(Near4(out.m_QuaternionValues[0], turn, 0));
    EXPECT_TRUE(Near4(out.m_ScaleValues[0], float4{2, 2, 2, 1}, 0));

    // Half an override: floats half way from the output, an int keeps the base.
    Set(out, 7, 4, {4, 4, 4, 0}, {0, 0, 0, 1}, {3, 3, 3, 1});
    // The base is the output: 4 + (2 - 4) * 0.5 = 3 for the float, and 4 + (1 - 4) * 0.5 = 2.5 for
    // the position's x.
    LayerBlendValueArray(defaults, layer, *mask, 0.5f, false, out, *notWritten);
    EXPECT_EQ(out.m_IntValues[0], 7);
    EXPECT_FLOAT_EQ(out.m_FloatValues[0], 3.0f);
    EXPECT_TRUE(Near4(out.m_PositionValues[0], float4{2.5f, 3, 3.5f, 0}, 1e-6f));

    // Unwritten values start from the default, and are written afterwards.
    ValueArrayMaskFill(*notWritten, true);
    // The previous results in the output are ignored now. The float starts from the default's 1,
    // so 1 + (2 - 1) * 0.5 = 1.5, and the int becomes the default's 9.
    LayerBlendValueArray(defaults, layer, *mask, 0.5f, false, out, *notWritten);
    EXPECT_EQ(out.m_IntValues[0], 9);
    EXPECT_FLOAT_EQ(out.m_FloatValues[0], 1.5f);
    EXPECT_FALSE(notWritten->m_FloatValues[0]);

    // Additive of weight 0: each masked value its base, the not-written flags cleared.
    ValueArrayMaskFill(*notWritten, true);
    notWritten->m_PositionValues[0] = true;
    // Even a weight of 0 has to write: the output still holds the last step's position, and the
    // default {0, 0, 1} must replace it before the flag may be cleared.
    LayerBlendValueArray(defaults, layer, *mask, 0, true, out, *notWritten);
    EXPECT_TRUE(Near4(out.m_PositionValues[0], float4{0, 0, 1, 0}, 0));
    EXPECT_TRUE(SameRotation(out.m_QuaternionValues[0], float4{0, 0, 0, 1}, 1e-6f));
    EXPECT_FALSE(notWritten->m_PositionValues[0]);
    EXPECT_FALSE(notWritten->m_QuaternionValues[0]);
    // Additive of weight 1 adds the layer onto the output.
    LayerBlendValueArray(defaults, layer, *mask, 1, true, out, *notWritten);
    EXPECT_TRUE(Near4(out.m_PositionValues[0], float4{1, 2, 4, 0}, 1e-6f));
    EXPECT_TRUE(SameRotation(out.m_QuaternionValues[0], turn, 1e-5f));
}

TEST_F(ValueArrays, ReferencePosesAreSubtractedAndDifferencesAdded)
{
    ValueArray& values = *arrays[0];
    ValueArray& reference = *arrays[1];
    ValueArray& out = *arrays[3];
    const float4 r = Normalize(float4{0, 0.2f, 0, 1});
    // The reference rotation is the left factor, so removing it from the left leaves exactly the
    // tilt about x that both checks below expect.
    const float4 v = QuatMul(r, Normalize(float4{0.3f, 0, 0, 1}));
    Set(values, 1, 5, {3, 3, 3, 0}, v, {2, 2, 2, 1});
    Set(reference, 2, 1, {1, 1, 1, 0}, r, {1, 1, 1, 1});
    Set(out, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1});
    // Must come before the subtraction, which changes `values` in place. The float gains (5 - 1) *
    // 0.5 = 2 on an output of 0, and the rotation gains half of the tilt.
    AddWeightedValueDifference(values, reference, out, 0.5f, *mask);
    EXPECT_FLOAT_EQ(out.m_FloatValues[0], 2.0f);
    EXPECT_TRUE(SameRotation(out.m_QuaternionValues[0], QuatWeight(Normalize(float4{0.3f, 0, 0, 1}), 0.5f), 1e-5f));

    // Subtracts in place: 5 - 1 = 4 for the float and 3 - 1 = 2 per position axis. Ints are left
    // out, so the 1 stays and does not become 1 - 2 = -1.
    SubtractValueArrayReference(reference, values, *mask);
    EXPECT_EQ(values.m_IntValues[0], 1);
    EXPECT_FLOAT_EQ(values.m_FloatValues[0], 4.0f);
    EXPECT_TRUE(Near4(values.m_PositionValues[0], float4{2, 2, 2, 0}, 1e-6f));
    EXPECT_TRUE(SameRotation(values.m_QuaternionValues[0], Normalize(float4{0.3f, 0, 0, 1}), 1e-5f));
}

TEST_F(ValueArrays, ValuesCopyByMapWhereTypesAgree)
{
    // The order differs from the fixture's list, so neither indices nor types line up without the
    // map.
    const uint32_t otherTypes[] = {kFloatType, kIntType, kQuaternionType};
    ValueArrayConstant* other = CreateValueArrayConstantFromTypes(otherTypes, 3, memory);
    ValueArray* target = CreateValueArray(*other, memory);
    ValueArray& source = *arrays[0];
    Set(source, 4, 8, {0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1});
    // target 0 <- source 1 (float), target 1 <- source 2 (a position: types differ), target 2 none.
    const int32_t map[] = {1, 2, -1};
    // This map has one entry per target value, naming the source value to read, or -1 for none. A
    // pair of different types is skipped, and the target's int keeps its initial 0.
    CopyValuesByMap(*constant, source, *other, *target, map);
    EXPECT_EQ(target->m_FloatValues[0], 8.0f);
    EXPECT_EQ(target->m_IntValues[0], 0);
    // The reverse map runs over the source's values: source 0 (int) -> target 1.
    const int32_t reverse[] = {1, 0, -1, -1, -1, -1};
    // Cleared so that the 8 expected below has to come from the second copy.
    target->m_FloatValues[0] = 0;
    CopyValuesByReverseMap(*constant, source, *other, *target, reverse);
    EXPECT_EQ(target->m_IntValues[0], 4);
    EXPECT_EQ(target->m_FloatValues[0], 8.0f);
    DestroyValueArray(target, memory);
    DestroyValueArrayConstant(other, memory);
}
} // namespace

namespace
{
// Many floats, so the four-lane loops and their tails both run; every
// result is checked against the value-by-value rule.
class WideValueArrays : public testing::Test
{
protected:
    static constexpr uint32_t kCount = 23;  // five lanes of four and a tail of three

    void SetUp() override
    {
        constant = CreateValueArrayConstant(kFloatType, kCount, memory);
        for (ValueArray*& array : arrays)
        {
            array = CreateValueArray(*constant, memory);
            // The array's own index shifts the phase of the sine, so inputs, default and output
            // hold different numbers and a mix-up between them shows.
            for (uint32_t i = 0; i < kCount; ++i)
                array->m_FloatValues[i] = std::sin(1.7f * float(i) + float(&array - arrays));
        }
        for (ValueArrayMask*& m : masks)
            m = CreateValueArrayMask(*constant, memory);
        // Flags in patterns that differ lane by lane.
        for (uint32_t i = 0; i < kCount; ++i)
        {
            // These flags repeat every five values and the next line's every four. The first four
            // values already cover all combinations of masked or not and unwritten or not.
            masks[0]->m_FloatValues[i] = (i * 7 + 3) % 5 < 3;
            masks[1]->m_FloatValues[i] = (i * 3 + 1) % 4 < 2;
        }
    }
    void TearDown() override
    {
        for (ValueArray* array : arrays)
            DestroyValueArray(array, memory);
        for (ValueArrayMask* m : masks)
            DestroyValueArrayMask(m, memory);
        DestroyValueArrayConstant(constant, memory);
    }

    CountingAllocator memory;
    ValueArrayConstant* constant = nullptr;
    ValueArray* arrays[5] = {};  // three inputs, the default, the output
    // The first mask selects the values that take part, the second holds the not-written flags of
    // the layer blend.
    ValueArrayMask* masks[2] = {};
};

// Results are compared with EXPECT_EQ, without tolerance. The expectations must therefore do the
// same operations in the same order as the blend, since float addition rounds differently when
// regrouped.
TEST_F(WideValueArrays, MaskedLoopsMatchTheValueByValueRules)
{
    const ValueArray* inputs[] = {arrays[0], arrays[1], arrays[2]};
    const ValueArray& defaults = *arrays[3];
    ValueArray& out = *arrays[4];
    const RelocatableArray<bool>& flags = masks[0]->m_FloatValues;
    auto in = [&](int k, uint32_t i) { return inputs[k]->m_FloatValues[i]; };

    // Blends of one to three inputs, with and without the default's share.
    struct BlendCase
    {
        uint32_t count;
        float weights[3];
        bool fill;
    };
    for (const BlendCase& c : {BlendCase{1, {0.7f}, true}, BlendCase{2, {0.4f, 0.6f}, false},
                               BlendCase{2, {0.2f, 0.3f}, true}, BlendCase{3, {0.1f, 0.2f, 0.3f}, true}})
    {
        SCOPED_TRACE(c.count);
        // Taken before each blend, because the output carries over from case to case and unmasked
        // values must keep what they had.
        std::vector<float> before(out.m_FloatValues.begin(), out.m_FloatValues.begin() + kCount);
        BlendValueArrays(c.fill ? &defaults : nullptr, out, inputs, c.weights, c.count, *masks[0]);
        float sum = 0;
        for (uint32_t k = 0; k < c.count; ++k)
            sum += c.weights[k];
        for (uint32_t i = 0; i < kCount; ++i)
        {
            float expected = before[i];
            if (flags[i])
            {
                // Starts from the first product and adds the others in input order, with the
                // default's share last; another order could differ in the last bit.
                expected = in(0, i) * c.weights[0];
                for (uint32_t k = 1; k < c.count; ++k)
                    expected = expected + in(int(k), i) * c.weights[k];
                if (c.fill && sum < 1)
                    expected = expected + defaults.m_FloatValues[i] * (1 - sum);
            }
            EXPECT_EQ(out.m_FloatValues[i], expected) << i;
        }
    }

    // A layer replaced, blended half way and added, from the output or the default while unwritten.
    struct LayerCase
    {
        float weight;
        bool additive;
    };
    for (const LayerCase& c : {LayerCase{1, false}, LayerCase{0.5f, false}, LayerCase{0.25f, true}})
    {
        SCOPED_TRACE(c.weight);
        std::vector<float> before(out.m_FloatValues.begin(), out.m_FloatValues.begin() + kCount);
        // The call clears flags in this mask, so the state that decides the base has to be saved
        // first.
        std::vector<bool> unwritten(kCount);
        for (uint32_t i = 0; i < kCount; ++i)
            unwritten[i] = masks[1]->m_FloatValues[i];
        LayerBlendValueArray(defaults, *inputs[0], *masks[0], c.weight, c.additive, out, *masks[1]);
        for (uint32_t i = 0; i < kCount; ++i)
        {
            const float base = unwritten[i] ? defaults.m_FloatValues[i] : before[i];
            const float layer = in(0, i);
            // A weight of 1 takes the layer directly, as base + (layer - base) need not round back
            // to the layer.
            const float blended = c.additive        ? base + layer * c.weight
                                  : c.weight >= 1.0f ? layer
                                                     : base + (layer - base) * c.weight;
            EXPECT_EQ(out.m_FloatValues[i], flags[i] ? blended : before[i]) << i;
            // A flag survives only if it was set and the value was not masked in.
            EXPECT_EQ(masks[1]->m_FloatValues[i], unwritten[i] && !flags[i]) << i;
        }
        // Sets new not-written flags for the next case, as the blend has cleared some. After
        // weight 1 the test i * 3 + 8 < 12 holds for values 0 and 1; after 0.5 it holds for 0 to
        // 2.
        for (uint32_t i = 0; i < kCount; ++i)
            masks[1]->m_FloatValues[i] = (i * 3 + c.weight * 8) < 12;
    }

    // A masked copy.
    std::vector<float> before(out.m_FloatValues.begin(), out.m_FloatValues.begin() + kCount);
    CopyValueArrayMasked(defaults, out, *masks[0]);
    for (uint32_t i = 0; i < kCount; ++i)
        EXPECT_EQ(out.m_FloatValues[i], flags[i] ? defaults.m_FloatValues[i] : before[i]) << i;
}

TEST_F(WideValueArrays, MaskOperationsCoverBlocksWordsAndBytes)
{
    // 37 flags: a 16-byte block, two words and the bytes after them.
    std::vector<uint32_t> floatTypes(37, kFloatType);
    ValueArrayConstant* many = CreateValueArrayConstantFromTypes(floatTypes.data(), 37, memory);
    ValueArrayMask* a = CreateValueArrayMask(*many, memory);
    ValueArrayMask* b = CreateValueArrayMask(*many, memory);
    // Seed 5 sets flags 1, 4, 7 and so on, seed 7 sets 2, 5, 8 and so on. The two never meet, so
    // Or yields two flags of every three and And yields none.
    auto pattern = [](uint32_t i, uint32_t seed) { return (i * seed + 1) % 3 == 0; };
    // Each operation writes its result into `a`, so both masks are restored before the next one.
    auto reset = [&] {
        for (uint32_t i = 0; i < 37; ++i)
        {
            a->m_FloatValues[i] = pattern(i, 5);
            b->m_FloatValues[i] = pattern(i, 7);
        }
    };
    reset();
    ValueArrayMaskOr(*a, *b);
    for (uint32_t i = 0; i < 37; ++i)
        EXPECT_EQ(a->m_FloatValues[i], pattern(i, 5) || pattern(i, 7)) << i;
    reset();
    ValueArrayMaskAnd(*a, *b);
    for (uint32_t i = 0; i < 37; ++i)
        EXPECT_EQ(a->m_FloatValues[i], pattern(i, 5) && pattern(i, 7)) << i;
    reset();
    ValueArrayMaskCopy(*a, *b);
    for (uint32_t i = 0; i < 37; ++i)
        EXPECT_EQ(a->m_FloatValues[i], pattern(i, 7)) << i;
    // Needs no reset: the copy has left `a` with clear flags among the set ones, and the fill has
    // to set them all.
    ValueArrayMaskFill(*a, true);
    for (uint32_t i = 0; i < 37; ++i)
        EXPECT_TRUE(a->m_FloatValues[i]) << i;
    DestroyValueArrayMask(a, memory);
    DestroyValueArrayMask(b, memory);
    DestroyValueArrayConstant(many, memory);
}
} // namespace
