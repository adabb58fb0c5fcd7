// The serialized forms of curves and gradients, through the real back-ends.

#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Animation/Gradient.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"

namespace
{
// Writes sample curves and gradients to bytes in native and in swapped byte order, then reads them
// back directly or through a type tree and compares the result with the source. The helpers build
// the samples, compare two objects field by field, and run one pair of byte buffers through three
// gradient readers. Two gradient tests patch the written bytes before reading, so they depend on
// the fixed offsets of the stored layout: key words from 0, colour times from 32, alpha times from
// 48 and the two counts at 64 and 65.
class CurveAndGradientTransfer : public SerializationTest
{
};

AnimationCurve SampleCurve()
{
    // The two wrap modes differ, so a reader that exchanged them would fail the comparison. The
    // infinite slope has to survive as well, which the exact equality in ExpectSameKeys can test
    // because infinity equals itself.
    AnimationCurve curve;
    curve.AddKey(Keyframe(0.0f, 1.0f, 0.0f, 0.5f));
    curve.AddKey(Keyframe(2.0f, 3.0f, -1.0f, kInfinity));
    curve.SetPreInfinityInternal(kInternalWrapPingPong);
    curve.SetPostInfinityInternal(kInternalWrapRepeat);
    return curve;
}

// A curve whose caches are filled, to show that reading resets them.
AnimationCurve EvaluatedRamp()
{
    AnimationCurve curve;
    curve.AddKey(Keyframe(0.0f, 0.0f));
    curve.AddKey(Keyframe(1.0f, 1.0f));
    // Evaluate and EvaluateClamp have separate caches, so both must run; otherwise
    // ExpectCachesReset could pass on a cache that was never filled.
    curve.Evaluate(0.5f);
    curve.EvaluateClamp(0.5f);
    return curve;
}

void ExpectSameKeys(const AnimationCurve& a, const AnimationCurve& b)
{
    // A failed ASSERT leaves this helper but not the calling test. It keeps the loop from indexing
    // past the end of the shorter curve.
    ASSERT_EQ(a.GetKeyCount(), b.GetKeyCount());
    for (int i = 0; i < a.GetKeyCount(); ++i)
    {
        EXPECT_EQ(a.GetKey(i).time, b.GetKey(i).time);
        EXPECT_EQ(a.GetKey(i).value, b.GetKey(i).value);
        EXPECT_EQ(a.GetKey(i).inSlope, b.GetKey(i).inSlope);
        EXPECT_EQ(a.GetKey(i).outSlope, b.GetKey(i).outSlope);
    }
    EXPECT_EQ(a.GetPreInfinityInternal(), b.GetPreInfinityInternal());
    EXPECT_EQ(a.GetPostInfinityInternal(), b.GetPostInfinityInternal());
}

void ExpectCachesReset(const AnimationCurve& curve)
{
    // A cache time of infinity marks a cache that holds no evaluated segment. Call this before
    // evaluating the curve again, since evaluation fills the caches.
    EXPECT_EQ(curve.GetEvaluationCache().time, kInfinity);
    EXPECT_EQ(curve.GetClampCache().time, kInfinity);
}

Gradient SampleGradient()
{
    // Three colour keys against four alpha keys, with different inner times, make a mix-up of the
    // two lists or their counts visible. The alpha of 0.2 at time 0 is stored as 0.2 * 255 = 51.
    Gradient gradient;
    const Gradient::ColorKey colors[] = {{ColorRGBAf(1, 0, 0, 1), 0.0f}, {ColorRGBAf(0, 1, 0, 1), 0.25f},
                                         {ColorRGBAf(0, 0, 1, 1), 1.0f}};
    const Gradient::AlphaKey alphas[] = {{0.2f, 0.0f}, {1.0f, 0.5f}, {0.4f, 0.75f}, {0.0f, 1.0f}};
    gradient.SetKeys(colors, 3, alphas, 4);
    return gradient;
}

void ExpectSameGradient(const Gradient& a, const Gradient& b)
{
    EXPECT_EQ(a.GetNumColorKeys(), b.GetNumColorKeys());
    EXPECT_EQ(a.GetNumAlphaKeys(), b.GetNumAlphaKeys());
    // The loop covers all the key slots and not just the used ones, so the unused slots must
    // survive the transfer too.
    for (int i = 0; i < Gradient::kMaxKeys; ++i)
    {
        EXPECT_EQ(a.GetKey(i), b.GetKey(i)) << i;
        EXPECT_EQ(a.GetColorTime(i), b.GetColorTime(i)) << i;
        EXPECT_EQ(a.GetAlphaTime(i), b.GetAlphaTime(i)) << i;
    }
}

// The two counts follow eight key words and sixteen times.
constexpr size_t kStoredColorCount = 8 * 4 + 16 * 2;

// Reads bytes into a gradient through each reader of the engine.
std::vector<Gradient> ReadGradientAllWays(const ByteVector& nativeBytes, const ByteVector& swappedBytes)
{
    // Result 0 is streamed in native order, 1 is streamed with swapping, and 2 is matched by field
    // name against a type tree. The tree can come from a default gradient because the field list
    // does not depend on the number of keys in use.
    std::vector<Gradient> results(3);
    ReadStreamed<false>(results[0], nativeBytes);
    ReadStreamed<true>(results[1], swappedBytes);
    Gradient model;
    TypeTree tree;
    BuildTypeTree(model, tree, "GradientNEW");
    ReadSafe(results[2], tree, nativeBytes, "GradientNEW");
    return results;
}
} // namespace

TEST_F(CurveAndGradientTransfer, CurveTypeTreeNamesItsThreeFields)
{
    AnimationCurve curve;
    TypeTree tree;
    BuildTypeTree(curve, tree, "AnimationCurve");
    EXPECT_EQ(tree.m_Version, 2);
    ASSERT_EQ(tree.children.size(), 3u);
    const TypeTree* keys = tree.FindChild("m_Curve");
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->m_Type, "vector");
    // The element description is the last child of the array node. Its 16 bytes are four floats.
    const TypeTree* key = keys->FindChild("Array")->LastChild();
    EXPECT_EQ(key->m_Type, "Keyframe");
    EXPECT_EQ(key->m_ByteSize, 16);
    ASSERT_EQ(key->children.size(), 4u);
    const char* const names[] = {"time", "value", "inSlope", "outSlope"};
    int i = 0;
    for (const TypeTree& field : key->children)
    {
        EXPECT_EQ(field.m_Name, names[i++]);
        EXPECT_EQ(field.m_Type, "float");
    }
    EXPECT_EQ(tree.FindChild("m_PreInfinity")->m_Type, "int");
    EXPECT_EQ(tree.FindChild("m_PostInfinity")->m_Type, "int");

    AnimationCurveQuat rotationCurve;
    BuildTypeTree(rotationCurve, tree, "AnimationCurve");
    const TypeTree* rotationKey = tree.FindChild("m_Curve")->FindChild("Array")->LastChild();
    EXPECT_EQ(rotationKey->FindChild("value")->m_Type, "Quaternionf");
    // One float for the time and three quaternions of 16 bytes each: 4 + 3 * 16 = 52.
    EXPECT_EQ(rotationKey->m_ByteSize, 52);
}

TEST_F(CurveAndGradientTransfer, CurvesRoundTripThroughEveryReaderAndReadingResetsTheCaches)
{
    AnimationCurve source = SampleCurve();
    ByteVector bytes = WriteStreamed(source);
    // A 4-byte key count, two keys of 16 bytes and two 4-byte wrap modes give 44 bytes.
    EXPECT_EQ(bytes.size(), 4u + 2 * 16u + 8u);

    // The target starts with two other keys and filled caches, so reading has to replace old
    // contents and not just fill an empty curve.
    AnimationCurve streamed = EvaluatedRamp();
    EXPECT_EQ(ReadStreamed(streamed, bytes), bytes.size());
    ExpectSameKeys(streamed, source);
    ExpectCachesReset(streamed);

    ByteVector swappedBytes = WriteStreamed<true>(source);
    AnimationCurve swapped = EvaluatedRamp();
    EXPECT_EQ(ReadStreamed<true>(swapped, swappedBytes), swappedBytes.size());
    ExpectSameKeys(swapped, source);
    ExpectCachesReset(swapped);

    TypeTree tree;
    BuildTypeTree(source, tree, "AnimationCurve");
    AnimationCurve safe = EvaluatedRamp();
    ReadSafe(safe, tree, bytes, "AnimationCurve");
    ExpectSameKeys(safe, source);
    ExpectCachesReset(safe);
    // Time 3 lies past the last key at 2, so the wrap mode read from the bytes takes part. This
    // follows the cache check because evaluating fills the caches.
    EXPECT_FLOAT_EQ(safe.Evaluate(3.0f), source.Evaluate(3.0f));
}

TEST_F(CurveAndGradientTransfer, TypedCurvesRoundTrip)
{
    AnimationCurveVec3 source;
    source.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(1, 2, 3), Vector3f(0, 1, 0), Vector3f(0, 0, 1)));
    source.AddKey(KeyframeTpl<Vector3f>(1.5f, Vector3f(4, 5, 6)));
    ByteVector bytes = WriteStreamed(source);
    // A Vector3f key is a float and three vectors of 12 bytes, 40 in all, so the total is 4 + 80 +
    // 8 = 92 bytes.
    EXPECT_EQ(bytes.size(), 4u + 2 * 40u + 8u);
    AnimationCurveVec3 read;
    ReadStreamed<true>(read, WriteStreamed<true>(source));
    ASSERT_EQ(read.GetKeyCount(), 2);
    EXPECT_EQ(read.GetKey(0).outSlope, Vector3f(0, 0, 1));
    EXPECT_EQ(read.EvaluateClamp(0.75f), source.EvaluateClamp(0.75f));
}

TEST_F(CurveAndGradientTransfer, GradientLayoutAndRoundTrip)
{
    Gradient source = SampleGradient();
    TypeTree tree;
    BuildTypeTree(source, tree, "GradientNEW");
    // Eight keys, eight colour times, eight alpha times and two counts make 26 fields, however
    // many keys are in use.
    ASSERT_EQ(tree.children.size(), 26u);
    const TypeTree& key0 = tree.children.front();
    EXPECT_EQ(key0.m_Name, "key0");
    EXPECT_EQ(key0.m_Type, "ColorRGBA");
    EXPECT_EQ(key0.m_Version, 2);
    EXPECT_EQ(key0.FindChild("rgba")->m_Type, "unsigned int");
    EXPECT_EQ(tree.FindChild("ctime7")->m_Type, "UInt16");
    EXPECT_EQ(tree.FindChild("atime0")->m_Type, "UInt16");
    EXPECT_EQ(tree.FindChild("m_NumAlphaKeys")->m_Type, "UInt8");

    ByteVector bytes = WriteStreamed(source);
    ASSERT_EQ(bytes.size(), 68u);  // 66 bytes and the alignment
    ByteVector swappedBytes = WriteStreamed<true>(source);
    // Key bytes keep their order in either byte order; the times are swapped.
    EXPECT_EQ(swappedBytes[0], 255);
    // Had the key been swapped as one 32-bit word, its alpha would stand at byte 0 and its red at
    // byte 3.
    EXPECT_EQ(swappedBytes[3], source.GetKey(0).a);
    // The second colour time follows the 32 key bytes and one 2-byte time. Its value for 0.25 has
    // two different bytes, so the exchange can be seen; the first time is 0 and would show
    // nothing.
    const size_t ctime1 = 32 + 2;
    EXPECT_EQ(swappedBytes[ctime1], bytes[ctime1 + 1]);
    EXPECT_EQ(swappedBytes[ctime1 + 1], bytes[ctime1]);

    for (const Gradient& read : ReadGradientAllWays(bytes, swappedBytes))
    {
        ExpectSameGradient(read, source);
        EXPECT_EQ(read.Evaluate(0.6f), source.Evaluate(0.6f));
    }
}

TEST_F(CurveAndGradientTransfer, StoredKeyCountsOutsideTwoToEightAreRepaired)
{
    Gradient source = SampleGradient();
    ByteVector bytes = WriteStreamed(source);
    ByteVector swappedBytes = WriteStreamed<true>(source);

    // One key of older data: a constant list of that key.
    bytes[kStoredColorCount] = swappedBytes[kStoredColorCount] = 1;
    // The alpha count is the byte after the colour count. Counts are single bytes, so the same
    // offset and value serve both byte orders.
    bytes[kStoredColorCount + 1] = swappedBytes[kStoredColorCount + 1] = 1;
    for (const Gradient& read : ReadGradientAllWays(bytes, swappedBytes))
    {
        EXPECT_EQ(read.GetNumColorKeys(), 2);
        EXPECT_EQ(read.GetNumAlphaKeys(), 2);
        EXPECT_EQ(read.GetColorTime(1), 65535);
        EXPECT_EQ(read.GetAlphaTime(1), 65535);
        EXPECT_EQ(read.GetKey(1).a, read.GetKey(0).a);
        EXPECT_EQ(read.Evaluate(0.0f), read.Evaluate(1.0f));
        // Red comes from colour key 0 and 51 from alpha key 0. The green key at 0.25 would show
        // here if the old second key were still in use.
        EXPECT_EQ(read.Evaluate(0.5f), ColorRGBA32(255, 0, 0, 51));
    }

    // More keys than a gradient holds: limited to the eight stored ones.
    bytes[kStoredColorCount] = swappedBytes[kStoredColorCount] = 12;
    bytes[kStoredColorCount + 1] = swappedBytes[kStoredColorCount + 1] = 255;
    for (const Gradient& read : ReadGradientAllWays(bytes, swappedBytes))
    {
        EXPECT_EQ(read.GetNumColorKeys(), 8);
        EXPECT_EQ(read.GetNumAlphaKeys(), 8);
        // Slots beyond the sample's own keys now count as keys, so no particular colour is
        // expected; the call only has to return.
        read.Evaluate(0.9f);
        MergedKeyGradient optimized;
        optimized.Init(read);
        // Eight colour times and eight alpha times can give at most 16 merged keys.
        EXPECT_LE(optimized.GetCount(), 16u);
    }
}

TEST_F(CurveAndGradientTransfer, StoredTimesOutOfOrderBlendWithinTheirKeys)
{
    // Colour times 200, 300, 100 and alpha times 200, 201, 400, 100: every t
    // is limited to 100, below the first key, so the first key's colour and
    // alpha come out (the distance below a key once wrapped and overflowed).
    Gradient source = SampleGradient();
    ByteVector bytes = WriteStreamed(source);
    ByteVector swappedBytes = WriteStreamed<true>(source);
    const UInt16 colorTimes[] = {200, 300, 100};
    const UInt16 alphaTimes[] = {200, 201, 400, 100};
    // Writes one time at the same offset in both buffers. For 300, which is 0x012C, the native
    // buffer gets 2C 01 and the swapped one 01 2C.
    auto store = [&](size_t offset, UInt16 time) {
        bytes[offset] = swappedBytes[offset + 1] = static_cast<UInt8>(time & 0xFF);
        bytes[offset + 1] = swappedBytes[offset] = static_cast<UInt8>(time >> 8);
    };
    for (size_t i = 0; i < 3; ++i)
        store(32 + 2 * i, colorTimes[i]);
    for (size_t i = 0; i < 4; ++i)
        store(48 + 2 * i, alphaTimes[i]);

    for (const Gradient& read : ReadGradientAllWays(bytes, swappedBytes))
    {
        // Shows that the patch reached the intended field and that reading keeps the stored order
        // instead of sorting the times.
        ASSERT_EQ(read.GetAlphaTime(3), 100);
        const ColorRGBA32 first(255, 0, 0, source.GetKey(0).a);
        for (float t : {0.0f, 0.5f, 1.0f})
            EXPECT_EQ(read.Evaluate(t), first) << t;
        // The merged form is built from the same unordered times and has to agree with the direct
        // evaluation.
        MergedKeyGradient optimized;
        optimized.Init(read);
        EXPECT_EQ(optimized.Evaluate(0.5f), first);
    }
}
