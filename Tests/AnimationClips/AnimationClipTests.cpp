/*
 * Builds animation clips in memory, streams them through the plain, byte-swapping and type-tree
 * readers, and checks the stored layout, packed rotation curves, queries and curve edits. Test
 * clips come from NewClip, which keeps them in a list that TearDown destroys. FillClip and
 * ExpectFilledClip are two halves of one check: a record added to the first is tested only once
 * the second looks for it. Damaged input is made by altering a valid packed curve or written
 * stream. The editing tests add a clip-changed callback that counts into globals, installed after
 * the base set-up and removed before the clips are destroyed.
 */
#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/MuscleClip/ValueTypeIDs.h"
#include "Runtime/Meshes/CompressedAnimationCurve.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
class AnimationClipTest : public SceneTest
{
protected:
    // Reset brings the new object to its default state before a test touches it. The fixture keeps
    // ownership, so a test must not destroy the clip itself, or TearDown would destroy it a second
    // time.
    AnimationClip* NewClip(const char* name = "")
    {
        auto* clip = static_cast<AnimationClip*>(
            Object::CreateByClassID(ClassID(AnimationClip), 0, kMemBaseObject, kCreateObjectDefault));
        clip->Reset();
        clip->SetName(name);
        m_Clips.push_back(clip);
        return clip;
    }

    void TearDown() override
    {
        for (AnimationClip* clip : m_Clips)
            DestroyOneObject(clip);
    }

    std::vector<AnimationClip*> m_Clips;

    // With kSwap the values are written in the opposite byte order to the host's, which gives the
    // input that ReadSwapped needs. FinishWriting has to run before the bytes are used, since the
    // cached writer may still hold data until then.
    template <bool kSwap>
    ByteVector WriteClip(AnimationClip& clip)
    {
        ByteVector bytes(kMemTempAlloc);
        MemoryCacheWriter memory(bytes);
        StreamedBinaryWrite<kSwap> write(kReadWriteFromSerializedFile);
        write.GetCache().Open(&memory);
        clip.Transfer(write);
        EXPECT_TRUE(write.GetCache().FinishWriting());
        return bytes;
    }

    // Returns how many bytes the reader used. Callers compare it with the size of the input, which
    // catches a reader that skips a field or reads too far even when the checked values look
    // right.
    size_t ReadSwapped(AnimationClip& clip, const ByteVector& bytes)
    {
        MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
        StreamedBinaryRead<true> read(kReadWriteFromSerializedFile);
        read.GetCache().Open(&memory, 0, bytes.size());
        clip.TransferWithStreamedBinaryReadSwapped(read);
        return read.GetCache().Finish();
    }
};

AnimationCurveQuat::Keyframe QuatKey(float time, const Quaternionf& q)
{
    return AnimationCurveQuat::Keyframe(time, q, Quaternionf(0, 0, 0, 0), Quaternionf(0, 0, 0, 0));
}

// A clip with one record of every kind.
void FillClip(AnimationClip& clip)
{
    // Neighbouring values differ, such as the event's 0.75, 1.5, -7 and 1, so that fields read in
    // the wrong order show up. Position and scale share one curve, and the object reference is
    // null, so only the time of its key can be checked.
    QuaternionCurve rotation;
    rotation.path = "arm";
    AnimationCurveQuat::Keyframe keys[2] = {QuatKey(0, Quaternionf(0, 0, 0, 1)),
                                            QuatKey(1, Quaternionf(0, 0.6f, 0, 0.8f))};
    rotation.curve.Assign(keys, keys + 2);
    clip.GetRotationCurves().push_back(rotation);
    Vector3Curve position;
    position.path = "arm/hand";
    AnimationCurveVec3::Keyframe p[2] = {AnimationCurveVec3::Keyframe(0, Vector3f(1, 2, 3)),
                                         AnimationCurveVec3::Keyframe(2, Vector3f(4, 5, 6))};
    position.curve.Assign(p, p + 2);
    position.curve.SetPostInfinityInternal(kInternalWrapRepeat);
    clip.GetPositionCurves().push_back(position);
    clip.GetScaleCurves().push_back(position);
    FloatCurve value;
    value.attribute = "m_Intensity";
    value.classID = 108;
    value.curve.AddKey(Keyframe(0.5f, 3.0f));
    clip.GetFloatCurves().push_back(value);
    PPtrCurve pptr;
    pptr.attribute = "m_Sprite";
    pptr.curve.push_back(PPtrKeyframe{0.25f, PPtr<Object>()});
    clip.GetPPtrCurves().push_back(pptr);
    AnimationEvent event;
    event.time = 0.75f;
    event.functionName = "Step";
    event.data = "left";
    event.floatParameter = 1.5f;
    event.intParameter = -7;
    event.messageOptions = 1;
    clip.GetEventsForEditing().push_back(event);
    clip.SetSampleRate(30);
    clip.SetWrapMode(2);
    clip.SetBounds(AABB(Vector3f(0, 1, 0), Vector3f(2, 2, 2)));
    GenericBinding binding;
    binding.path = 77;
    binding.attribute = 2;
    binding.classID = 4;
    clip.GetBindingConstant().genericBindings.push_back(binding);
}

void ExpectFilledClip(AnimationClip& clip)
{
    ASSERT_EQ(clip.GetRotationCurves().size(), 1u);
    EXPECT_EQ(clip.GetRotationCurves()[0].path, "arm");
    ASSERT_EQ(clip.GetRotationCurves()[0].curve.GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(clip.GetRotationCurves()[0].curve.GetKey(1).value.y, 0.6f);
    ASSERT_EQ(clip.GetPositionCurves().size(), 1u);
    EXPECT_EQ(clip.GetPositionCurves()[0].path, "arm/hand");
    EXPECT_EQ(clip.GetPositionCurves()[0].curve.GetKey(1).value.z, 6.0f);
    EXPECT_EQ(clip.GetPositionCurves()[0].curve.GetPostInfinityInternal(), kInternalWrapRepeat);
    ASSERT_EQ(clip.GetScaleCurves().size(), 1u);
    ASSERT_EQ(clip.GetFloatCurves().size(), 1u);
    EXPECT_EQ(clip.GetFloatCurves()[0].attribute, "m_Intensity");
    EXPECT_EQ(clip.GetFloatCurves()[0].classID, 108);
    EXPECT_EQ(clip.GetFloatCurves()[0].curve.GetKey(0).value, 3.0f);
    ASSERT_EQ(clip.GetPPtrCurves().size(), 1u);
    ASSERT_EQ(clip.GetPPtrCurves()[0].curve.size(), 1u);
    EXPECT_EQ(clip.GetPPtrCurves()[0].curve[0].time, 0.25f);
    ASSERT_EQ(clip.GetEvents().size(), 1u);
    const AnimationEvent& event = clip.GetEvents()[0];
    EXPECT_EQ(event.time, 0.75f);
    EXPECT_EQ(event.functionName, "Step");
    EXPECT_EQ(event.data, "left");
    EXPECT_EQ(event.floatParameter, 1.5f);
    EXPECT_EQ(event.intParameter, -7);
    EXPECT_EQ(event.messageOptions, 1);
    EXPECT_EQ(clip.GetSampleRate(), 30.0f);
    EXPECT_EQ(clip.GetWrapMode(), 2);
    EXPECT_EQ(clip.GetBounds().GetCenter().y, 1.0f);
    ASSERT_EQ(clip.GetBindingConstant().genericBindings.size(), 1u);
    EXPECT_EQ(clip.GetBindingConstant().genericBindings[0].path, 77u);
}

TEST_F(AnimationClipTest, EmptyClipStreamsTheFieldsInOrder)
{
    AnimationClip* clip = NewClip();
    const ByteVector bytes = WriteObject(*clip);
    // An empty clip still takes 1772 bytes. The muscle clip size sits at offset 68 and the three
    // empty counts at the end start at 1772 - 12 = 1760. The 1688 bytes between them, from 72 to
    // 1759, are where the default muscle clip is written.
    ASSERT_EQ(bytes.size(), 1772u);
    auto word = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    EXPECT_EQ(word(0), 0u);            // name length
    EXPECT_EQ(word(4), 1u);            // legacy
    EXPECT_EQ(bytes[8], 0);            // not compressed
    EXPECT_EQ(bytes[9], 1);            // high-quality curve
    // Bytes 8 and 9 are two flags, and bytes 10 and 11 pad them to a multiple of four. The counts
    // therefore start at 12 and end where the rate begins, at 12 + 6 * 4 = 36.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(word(12 + 4 * i), 0u);  // the six curve counts
    float rate;
    std::memcpy(&rate, bytes.data() + 36, 4);
    EXPECT_EQ(rate, 60.0f);
    EXPECT_EQ(word(68), 0u);           // muscle clip size
    EXPECT_EQ(word(1772 - 12), 0u);    // binding count
    EXPECT_EQ(word(1772 - 8), 0u);     // object-reference mapping count
    EXPECT_EQ(word(1772 - 4), 0u);     // event count
    // Writing gave the clip a default muscle clip, which it keeps; its size stays 0, so it is not offered.
    EXPECT_EQ(clip->GetMuscleClip(), nullptr);
}

TEST_F(AnimationClipTest, EveryRecordRoundTripsThroughEveryReader)
{
    AnimationClip* source = NewClip("walk");
    FillClip(*source);
    const ByteVector little = WriteObject(*source);

    AnimationClip* streamed = NewClip();
    EXPECT_EQ(ReadObject(*streamed, little), little.size());
    ExpectFilledClip(*streamed);
    EXPECT_STREQ(streamed->GetName(), "walk");

    // The swapped stream must have the same length but different bytes. Without the second check,
    // a writer and a reader that both ignored the swap would pass.
    const ByteVector big = WriteClip<true>(*source);
    ASSERT_EQ(big.size(), little.size());
    EXPECT_NE(std::memcmp(big.data(), little.data(), big.size()), 0);
    AnimationClip* swapped = NewClip();
    EXPECT_EQ(ReadSwapped(*swapped, big), big.size());
    ExpectFilledClip(*swapped);

    TypeTree tree;
    BuildObjectTypeTree(*source, tree);
    EXPECT_EQ(tree.m_Version, 4);
    AnimationClip* safe = NewClip();
    ReadObjectSafe(*safe, tree, little);
    ExpectFilledClip(*safe);
}

TEST_F(AnimationClipTest, QuaternionHeaderNamesTheLeftOutComponent)
{
    struct Case
    {
        uint32_t header;
        uint32_t first, second, third;  // the stored components in index order
        Quaternionf expected;
    };
    // Header 7: w left out and negative, x 9 bits. Header 0: x left out, y 9 bits.
    // 10-bit 0, 1023 and 511 are -1, 1 and 511 / 511.5 - 1; 9-bit 255 is 0.
    const float mid10 = 511.0f / 511.5f - 1.0f;
    // The low two bits of the header pick the left-out component and the bit above them is its
    // sign: 7 is 3 for w plus 4 for negative, and 0 is a positive x. In the second case w is 700 /
    // 511.5 - 1 = 0.3685, and with y and z close to 0 the rebuilt x is about 0.9296.
    const Case cases[] = {
        {7, 255, 511, 511, Quaternionf(0, mid10, mid10, -std::sqrt(1 - 2 * mid10 * mid10))},
        {0, 255, 511, 700, Quaternionf(0, 0, 0, 700.0f / 511.5f - 1.0f)},
    };
    for (const Case& c : cases)
    {
        const int firstBits = 9;
        // Three header bits and components of 9, 10 and 10 bits fill one 32-bit word exactly, with
        // shifts of 3, 12 and 22. The first stored component gets the short 9 bits in both cases.
        uint32_t word = c.header | (c.first << 3) | (c.second << (3 + firstBits)) | (c.third << (3 + firstBits + 10));
        QuatPackedBitVector vector;
        vector.m_NumItems = 1;
        vector.m_Data.resize(4);
        std::memcpy(vector.m_Data.data(), &word, 4);
        Quaternionf q;
        vector.UnpackQuats(&q);
        if (c.header == 7)
        {
            EXPECT_NEAR(q.x, 255.0f / 255.5f - 1.0f, 1e-6f);
            EXPECT_NEAR(q.y, c.expected.y, 1e-6f);
            EXPECT_NEAR(q.z, c.expected.z, 1e-6f);
            EXPECT_LT(q.w, 0.0f);
        }
        else
        {
            EXPECT_NEAR(q.y, 255.0f / 255.5f - 1.0f, 1e-6f);
            EXPECT_NEAR(q.z, mid10, 1e-6f);
            EXPECT_NEAR(q.w, c.expected.w, 1e-6f);
            // x is rebuilt from the decoded components through a square root, so its tolerance is
            // ten times wider than for those read straight from the bits.
            EXPECT_NEAR(q.x, std::sqrt(1 - q.y * q.y - q.z * q.z - q.w * q.w), 1e-5f);
        }
    }
}

TEST_F(AnimationClipTest, CompressedRotationCurvesReadBackOnHundredths)
{
    AnimationClip* source = NewClip("turn");
    // The flag makes writing pack the rotation curves, although the test fills the ordinary list.
    // Three curves with paths of their own show whether each comes back in its place.
    source->SetCompressed(true);
    for (int c = 0; c < 3; ++c)
    {
        QuaternionCurve curve;
        curve.path = c == 0 ? "a" : c == 1 ? "b" : "c";
        AnimationCurveQuat::Keyframe keys[3] = {QuatKey(0, Quaternionf(0, 0, 0, 1)),
                                                QuatKey(0.5f, Quaternionf(0, 0.6f, 0, 0.8f)),
                                                QuatKey(1.25f, Quaternionf(0.6f, 0, 0, 0.8f))};
        curve.curve.Assign(keys, keys + 3);
        source->GetRotationCurves().push_back(curve);
    }
    const ByteVector bytes = WriteObject(*source);
    AnimationClip* read = NewClip();
    ReadObject(*read, bytes);
    read->FinishLoading(kDefaultAwakeFromLoad);
    ASSERT_EQ(read->GetRotationCurves().size(), 3u);
    for (const QuaternionCurve& curve : read->GetRotationCurves())
    {
        ASSERT_EQ(curve.curve.GetKeyCount(), 3);
        for (int i = 0; i < 3; ++i)
        {
            // Times are stored as whole hundredths: 0, 0.5 and 1.25 s become 0, 50 and 125. A
            // float can't hold 0.01 exactly, so scaling back may leave a small error, hence the
            // tolerance.
            const float hundredths = curve.curve.GetKey(i).time * 100.0f;
            EXPECT_NEAR(hundredths, std::round(hundredths), 1e-3f);
            EXPECT_EQ(curve.curve.GetKey(i).inSlope.x, curve.curve.GetKey(i).outSlope.x);
        }
    }
    EXPECT_EQ(read->GetRotationCurves()[2].path, "c");
    EXPECT_NEAR(read->GetLength(), 1.25f, 1e-5f);
    // One step of a 9-bit component is 1 / 255.5, about 0.0039, so rounding moves a value by at
    // most about 0.002; 0.003 leaves some room above that.
    EXPECT_NEAR(read->GetRotationCurves()[0].curve.GetKey(1).value.y, 0.6f, 0.003f);
}

TEST_F(AnimationClipTest, NegativeRotationTimeWarnsOnceWithTheClipName)
{
    AnimationClip* clip = NewClip("Backflip");
    clip->SetCompressed(true);
    for (int c = 0; c < 2; ++c)
    {
        QuaternionCurve curve;
        AnimationCurveQuat::Keyframe keys[2] = {QuatKey(-0.5f, Quaternionf(0, 0, 0, 1)),
                                                QuatKey(1, Quaternionf(0, 0, 0, 1))};
        curve.curve.Assign(keys, keys + 2);
        clip->GetRotationCurves().push_back(curve);
    }
    // The log is cleared just before writing, so that only messages from packing the clip are
    // counted. Both curves start at -0.5 s, yet one warning is expected: it is given per clip, not
    // per curve.
    CapturedLog().clear();
    WriteObject(*clip);
    int warnings = 0;
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.text.find("Animation Clip Backflip contains negative time keys. This may cause your animation to "
                            "look wrong, as negative time keys are not supported in compressed animation clips!") !=
            std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST_F(AnimationClipTest, OldUseCompressionNameSetsCompressed)
{
    AnimationClip* source = NewClip();
    source->SetCompressed(true);
    const ByteVector bytes = WriteObject(*source);
    TypeTree tree;
    BuildObjectTypeTree(*source, tree);
    bool renamed = false;
    // Renaming the field in the tree imitates data stored under the older name, while the bytes
    // stay the same. If the field weren't found here, the read would succeed through the current
    // name and prove nothing, so the test insists on the rename.
    for (TypeTree& child : tree.children)
        if (child.m_Name == "m_Compressed")
        {
            child.m_Name = "m_UseCompression";
            renamed = true;
        }
    ASSERT_TRUE(renamed);
    AnimationClip* read = NewClip();
    ReadObjectSafe(*read, tree, bytes);
    EXPECT_TRUE(read->GetCompressed());
}

TEST_F(AnimationClipTest, ValueDescriptionDerivesBindingsOnTheCheckedPath)
{
    AnimationClip* source = NewClip();
    source->SetAnimationType(AnimationClip::kGeneric);
    // The muscle clip and the parts it points to are all allocated from the clip's own memory,
    // from the outside in, and linked with Set before the clip is written.
    ChainedLinearAllocator& memory = source->GetMuscleClipMemory();
    ClipMuscleConstant* muscle = NewClipMuscleConstant(memory);
    Clip* clip = AllocateRelocatableElements<Clip>(memory, 1);
    muscle->m_Clip.Set(clip);
    ValueArrayConstant* values = AllocateRelocatableElements<ValueArrayConstant>(memory, 1);
    clip->m_Binding.Set(values);
    values->m_ValueArray.Allocate(memory, 11);
    const BuiltInValueType types[11] = {kValuePositionX,   kValuePositionY,   kValuePositionZ,   kValueQuaternionX,
                                        kValueQuaternionY, kValueQuaternionZ, kValueQuaternionW, kValueScaleX,
                                        kValueScaleY,      kValueScaleZ,      kValueGravityWeight};
    for (int i = 0; i < 11; ++i)
    {
        values->m_ValueArray[i].m_TypeID = GetValueTypeID(types[i]);
        // The ten transform values share ID 500 and the gravity weight has 900. The reader folds
        // them into four bindings: three position values into one, four quaternion values into
        // one, three scale values into one, and the last value on its own.
        values->m_ValueArray[i].m_ID = i < 10 ? 500 : 900;
    }
    source->SetMuscleClip(muscle, 2000);
    const ByteVector bytes = WriteObject(*source);
    TypeTree tree;
    BuildObjectTypeTree(*source, tree);

    AnimationClip* read = NewClip();
    ReadObjectSafe(*read, tree, bytes);
    const dynamic_array<GenericBinding>& bindings = read->GetBindingConstant().genericBindings;
    ASSERT_EQ(bindings.size(), 4u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(bindings[i].classID, 4);
        EXPECT_EQ(bindings[i].attribute, uint32_t(i + 1));
        EXPECT_EQ(bindings[i].path, 500u);
    }
    // For the last value the ID goes into attribute and the path is 0. For a transform the ID is
    // the path instead, and the attribute, 1 to 3, tells position, rotation and scale apart.
    EXPECT_EQ(bindings[3].classID, 95);
    EXPECT_EQ(bindings[3].attribute, 900u);
    EXPECT_EQ(bindings[3].path, 0u);

    ClipStatistics statistics;
    read->GetStatistics(statistics);
    EXPECT_EQ(statistics.muscleClipSize, 2000u);
    EXPECT_EQ(statistics.totalBindings, 4u);
    EXPECT_EQ(statistics.positionBindings, 1u);
    EXPECT_EQ(statistics.genericBindings, 1u);
    // The streamed reader takes the stored bindings as they are.
    AnimationClip* streamed = NewClip();
    // The source never had bindings of its own, so an empty list here shows that the type-tree
    // read derived them and this one doesn't.
    ReadObject(*streamed, bytes);
    EXPECT_TRUE(streamed->GetBindingConstant().genericBindings.empty());
}

TEST_F(AnimationClipTest, ClipObjectQueries)
{
    AnimationClip* clip = NewClip();
    EXPECT_FALSE(clip->IsAnimatorMotion());
    clip->SetAnimationType(2);
    EXPECT_TRUE(clip->IsAnimatorMotion());
    clip->SetAnimationType(3);
    EXPECT_TRUE(clip->IsAnimatorMotion());
    clip->SetAnimationType(1);

    // Empty: range (0, 1), length 1.
    clip->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    EXPECT_EQ(clip->GetRange(), std::make_pair(0.0f, 1.0f));
    EXPECT_EQ(clip->GetLength(), 1.0f);

    // A muscle clip with size 0 is not offered.
    ClipMuscleConstant* muscle = NewClipMuscleConstant(clip->GetMuscleClipMemory());
    clip->SetMuscleClip(muscle, 0);
    EXPECT_EQ(clip->GetMuscleClip(), nullptr);
    clip->SetMuscleClip(muscle, 100);
    EXPECT_EQ(clip->GetMuscleClip(), muscle);

    // Class-4 bindings of another attribute count only in the total.
    GenericBinding odd;
    odd.classID = 4;
    // For class 4, attributes 1 to 3 are the ones that stand for position, rotation and scale, so
    // 7 matches none of them.
    odd.attribute = 7;
    clip->GetBindingConstant().genericBindings.push_back(odd);
    ClipStatistics statistics;
    clip->GetStatistics(statistics);
    EXPECT_EQ(statistics.totalBindings, 1u);
    EXPECT_EQ(statistics.positionBindings + statistics.rotationBindings + statistics.scaleBindings +
                  statistics.muscleBindings + statistics.genericBindings + statistics.pptrBindings,
              0u);
    EXPECT_EQ(statistics.FormatBindingLine(), "Curves Pos: 0 Rot: 0 Scale: 0 Muscles: 0 Generic: 0 PPtr: 0\n");
    EXPECT_EQ(statistics.FormatCurveLine(),
              "Curves Count: 1 Constant: 0 (0.0%) Dense: 0 (0.0%) Stream: 0 (0.0%)\n");
}

TEST_F(AnimationClipTest, EventsInRangePickedAsTheCursorExpects)
{
    AnimationClip* clip = NewClip();
    for (float time : {0.0f, 0.5f, 1.0f})
    {
        AnimationEvent event;
        event.time = time;
        clip->GetEventsForEditing().push_back(event);
    }
    struct Case
    {
        float from, to;
        std::vector<float> picked;
    };
    // The end of the range is included. An event at the start counts in the first case, from 0,
    // yet equal ends pick nothing. When from is larger than to, the range wraps round the end of
    // the loop: 0.9 to 0.1 gives the event at 1 and then the one at 0, in that order.
    const Case cases[] = {
        {0.0f, 0.5f, {0.0f, 0.5f}},
        {0.2f, 0.5f, {0.5f}},
        {0.9f, 0.1f, {1.0f, 0.0f}},
        {0.5f, 0.5f, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<float> picked;
        clip->ForEachEventInRange(c.from, c.to, [&](const AnimationEvent& event) { picked.push_back(event.time); });
        EXPECT_EQ(picked, c.picked) << c.from << " to " << c.to;
    }
}
} // namespace

namespace
{
TEST_F(AnimationClipTest, DamagedCompressedCurvesDecodeInsideTheirBytes)
{
    CompressedAnimationCurve good;
    {
        QuaternionCurve curve;
        AnimationCurveQuat::Keyframe keys[2] = {QuatKey(0, Quaternionf(0, 0, 0, 1)), QuatKey(1, Quaternionf(0, 0, 0, 1))};
        curve.curve.Assign(keys, keys + 2);
        good.CompressQuatCurve(curve);
    }
    struct Case
    {
        const char* name;
        void (*damage)(CompressedAnimationCurve&);
        int keys;
    };
    // Bad times or values leave no keys at all, while bad slopes only cost the slopes, which
    // become 0. In the third case the bit size of 0 matters: two billion items then need no data,
    // so a length check passes and the comparison with the number of values has to stop them. Two
    // values need 2 * 4 = 8 bytes, so data cut to 4 is one value short.
    const Case cases[] = {
        {"times wider than 32 bits", [](CompressedAnimationCurve& c) { c.m_Times.m_BitSize = 40; }, 0},
        {"times data shorter than its items", [](CompressedAnimationCurve& c) { c.m_Times.m_Data.clear(); }, 0},
        {"more times than values", [](CompressedAnimationCurve& c) { c.m_Times.m_NumItems = 0x7FFFFFFF; c.m_Times.m_BitSize = 0; }, 0},
        {"values data shorter than its items", [](CompressedAnimationCurve& c) { c.m_Values.m_Data.resize(4); }, 0},
        {"slopes that fit no key count", [](CompressedAnimationCurve& c) { c.m_Slopes.m_NumItems = 5; }, 2},
        {"slopes wider than 32 bits", [](CompressedAnimationCurve& c) { c.m_Slopes.m_BitSize = 33; }, 2},
    };
    for (const Case& c : cases)
    {
        CompressedAnimationCurve damaged = good;
        c.damage(damaged);
        QuaternionCurve decoded;
        damaged.DecompressQuatCurve(decoded);
        EXPECT_EQ(decoded.curve.GetKeyCount(), c.keys) << c.name;
        if (c.keys)
            EXPECT_EQ(decoded.curve.GetKey(1).inSlope.x, 0.0f) << c.name;
    }

    // Times beyond what 32 bits of hundredths count are held there, not wrapped.
    QuaternionCurve far;
    // 1e30 s is 1e32 hundredths, far past 4294967295, the largest 32-bit count, so the stored time
    // stays at that limit and reads back as about 42949673 s.
    AnimationCurveQuat::Keyframe keys[2] = {QuatKey(0, Quaternionf(0, 0, 0, 1)),
                                            QuatKey(1e30f, Quaternionf(0, 0, 0, 1))};
    far.curve.Assign(keys, keys + 2);
    CompressedAnimationCurve packed;
    packed.CompressQuatCurve(far);
    QuaternionCurve back;
    packed.DecompressQuatCurve(back);
    ASSERT_EQ(back.curve.GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(back.curve.GetKey(1).time, 0.01f * 4294967295.0f);
}

TEST_F(AnimationClipTest, DamagedMuscleClipSizeReservesNoMoreThanTheDataHolds)
{
    AnimationClip* source = NewClip();
    ByteVector bytes = WriteObject(*source);
    const uint32_t huge = 0xFFFFFFF0u;
    // Offset 68 holds the muscle clip size, as in the layout test. The reader keeps the huge
    // number as stored but must not reserve memory by it, and it still has to use exactly the
    // bytes present.
    std::memcpy(bytes.data() + 68, &huge, 4);
    AnimationClip* read = NewClip();
    EXPECT_EQ(ReadObject(*read, bytes), bytes.size());
    EXPECT_EQ(read->GetMuscleClipSize(), huge);
    EXPECT_LE(read->GetMuscleClipMemory().GetCurrentBlockCapacity(), AnimationClip::kMuscleClipBlockSize);
    ASSERT_NE(read->GetMuscleClip(), nullptr);
    EXPECT_EQ(read->GetMuscleClip()->m_StopTime, 1.0f);
}
} // namespace

namespace
{
// These are globals because the callback is a plain function that gets no context pointer. The
// count is cleared for each test, and tests compare it with an earlier value or clear it again
// when just one edit matters.
int s_ClipChanges = 0;
AnimationClip* s_LastChanged = nullptr;
void CountClipChange(AnimationClip* clip, UserList&)
{
    ++s_ClipChanges;
    s_LastChanged = clip;
}

AnimationCurve TwoKeyCurve(float first, float second)
{
    AnimationCurve curve;
    curve.AddKey(Keyframe(0, first));
    curve.AddKey(Keyframe(1, second));
    return curve;
}

class AnimationClipEditing : public AnimationClipTest
{
protected:
    void SetUp() override
    {
        AnimationClipTest::SetUp();
        StartLogCapture();
        s_ClipChanges = 0;
        SetClipChangedCallback(CountClipChange);
    }
    void TearDown() override
    {
        SetClipChangedCallback(nullptr);
        AnimationClipTest::TearDown();
    }
};

TEST_F(AnimationClipEditing, RefusalsLeaveTheClipAlone)
{
    AnimationClip* clip = NewClip();
    AnimationCurve curve = TwoKeyCurve(0, 1);
    clip->SetAnimationType(AnimationClip::kHumanoid);
    clip->SetCurve("", ClassID(Transform), PPtr<MonoScript>(), "localPosition.x", &curve);
    EXPECT_EQ(CountLogEntries(LogType_Error,
                              "Can't use AnimationClip::SetCurve at Runtime on non Legacy AnimationClips"),
              1);
    clip->SetAnimationType(AnimationClip::kLegacy);
    clip->SetCurve("", -1, PPtr<MonoScript>(), "localPosition.x", &curve);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Can't assign curve because the type does not inherit from Component."),
              1);
    struct Removal
    {
        const char* property;
        const char* message;
    };
    // A position, rotation or scale curve holds its components together in each key, so one
    // component can't be removed alone. The message repeats the property as it was given and names
    // the whole group in its m_ spelling.
    const Removal removals[] = {
        {"m_LocalRotation.w", "Can't remove individual animation rotation curve m_LocalRotation.w you must remove the "
                              "entire animation curve with m_LocalRotation."},
        {"localPosition.y", "Can't remove individual position animation curve localPosition.y you must remove the "
                            "entire animation curve with m_LocalPosition."},
        {"m_LocalScale.z", "Can't remove individual scale animation curve m_LocalScale.z you must remove the entire "
                           "animation curve with m_LocalScale."},
    };
    for (const Removal& removal : removals)
    {
        clip->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), removal.property, nullptr);
        EXPECT_EQ(CountLogEntries(LogType_Error, removal.message), 1) << removal.property;
    }
    // Removing what is not there is silent too.
    clip->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), "m_LocalRotation", nullptr);
    clip->SetCurve("arm", ClassID(Light), PPtr<MonoScript>(), "m_Intensity", nullptr);
    EXPECT_EQ(s_ClipChanges, 0);
    EXPECT_TRUE(clip->GetRotationCurves().empty() && clip->GetPositionCurves().empty() &&
                clip->GetScaleCurves().empty() && clip->GetFloatCurves().empty());
}

TEST_F(AnimationClipEditing, PropertiesPickTheirCurveLists)
{
    AnimationClip* clip = NewClip();
    AnimationCurve curve = TwoKeyCurve(0, 2);
    clip->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), "m_LocalRotation.w", &curve);
    // The m_ and the short spelling address the same curve: w and x, set in two calls, share one
    // rotation curve for arm, with both values in key 1.
    clip->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), "localRotation.x", &curve);
    ASSERT_EQ(clip->GetRotationCurves().size(), 1u);
    EXPECT_EQ(clip->GetRotationCurves()[0].curve.GetKey(1).value.w, 2.0f);
    EXPECT_EQ(clip->GetRotationCurves()[0].curve.GetKey(1).value.x, 2.0f);
    clip->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), "m_LocalRotation", nullptr);
    EXPECT_TRUE(clip->GetRotationCurves().empty());

    // A RectTransform's position stays a float curve; its scale does not.
    clip->SetCurve("panel", ClassID(RectTransform), PPtr<MonoScript>(), "localPosition.x", &curve);
    clip->SetCurve("panel", ClassID(RectTransform), PPtr<MonoScript>(), "localScale.x", &curve);
    ASSERT_EQ(clip->GetFloatCurves().size(), 1u);
    EXPECT_EQ(clip->GetFloatCurves()[0].classID, ClassID(RectTransform));
    EXPECT_EQ(clip->GetFloatCurves()[0].attribute, "localPosition.x");
    EXPECT_TRUE(clip->GetPositionCurves().empty());
    ASSERT_EQ(clip->GetScaleCurves().size(), 1u);

    // An unknown component leaves an empty curve for the path and still counts as an edit.
    const int before = s_ClipChanges;
    clip->SetCurve("leg", ClassID(Transform), PPtr<MonoScript>(), "m_LocalScale.q", &curve);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Can't assign curve because m_LocalScale.q is not a valid Transform property."),
              1);
    ASSERT_EQ(clip->GetScaleCurves().size(), 2u);
    EXPECT_EQ(clip->GetScaleCurves()[1].path, "leg");
    EXPECT_FALSE(clip->GetScaleCurves()[1].curve.IsValid());
    EXPECT_EQ(s_ClipChanges, before + 1);

    // A float curve is replaced whole and removed by its four keys.
    AnimationCurve other = TwoKeyCurve(5, 6);
    other.SetPostInfinity(2);
    // Path, attribute, class and script together identify a float curve, so setting the same four
    // again replaces the keys and the wrap mode instead of adding a second curve.
    clip->SetCurve("panel", ClassID(RectTransform), PPtr<MonoScript>(), "localPosition.x", &other);
    ASSERT_EQ(clip->GetFloatCurves().size(), 1u);
    EXPECT_EQ(clip->GetFloatCurves()[0].curve.GetKey(0).value, 5.0f);
    EXPECT_EQ(clip->GetFloatCurves()[0].curve.GetPostInfinity(), 2);
    clip->SetCurve("panel", ClassID(RectTransform), PPtr<MonoScript>(), "localPosition.x", nullptr);
    EXPECT_TRUE(clip->GetFloatCurves().empty());
}

TEST_F(AnimationClipEditing, EditsDropTheMuscleClipAndTheCachedRange)
{
    AnimationClip* clip = NewClip();
    clip->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    clip->SetMuscleClip(NewClipMuscleConstant(clip->GetMuscleClipMemory()), 100);
    clip->GetBindingConstant().genericBindings.push_back(GenericBinding());
    AnimationCurve curve;
    curve.AddKey(Keyframe(0.5f, 0));
    curve.AddKey(Keyframe(3, 1));
    s_ClipChanges = 0;
    clip->SetCurve("", ClassID(Transform), PPtr<MonoScript>(), "localPosition.x", &curve);
    EXPECT_EQ(s_ClipChanges, 1);
    EXPECT_EQ(s_LastChanged, clip);
    EXPECT_EQ(clip->GetMuscleClip(), nullptr);
    EXPECT_EQ(clip->GetBindingConstant().genericBindings.size(), 0u);
    EXPECT_EQ(clip->GetRange(), std::make_pair(0.5f, 3.0f));
    // The length is the end of the range, not its width: 3, not 3 - 0.5.
    EXPECT_EQ(clip->GetLength(), 3.0f);

    // The frame rate alone keeps the cached range; the next edit recomputes it.
    PPtrCurve frames;
    frames.curve.push_back(PPtrKeyframe());
    frames.curve.back().time = 3;
    clip->GetPPtrCurves().push_back(frames);
    // An object reference key lasts one frame: at rate 2 the key at 3 s ends at 3 + 1 / 2 = 3.5.
    // The change of rate alone leaves 3 in the cache, and the event at 1 s extends nothing but
    // makes the range be computed again.
    clip->SetSampleRate(2);
    EXPECT_EQ(clip->GetRange().second, 3.0f);
    AnimationEvent event;
    event.time = 1;
    clip->AddEvent(event);
    EXPECT_EQ(clip->GetRange().second, 3.5f);

    clip->ClearCurves();
    EXPECT_TRUE(clip->GetPositionCurves().empty() && clip->GetPPtrCurves().empty());
    EXPECT_EQ(clip->GetEvents().size(), 1u);
    // Only the event at 1 s is left, so the range shrinks to that point; the default of 0 to 1 is
    // for a clip with neither curves nor events.
    EXPECT_EQ(clip->GetRange(), std::make_pair(1.0f, 1.0f));
}

TEST_F(AnimationClipEditing, EventsAndRotationContinuity)
{
    AnimationClip* clip = NewClip();
    // The list grows as b, then ab, then acb when the second event at 1 s goes in front of b, then
    // acbd.
    const std::pair<float, const char*> added[] = {{1, "b"}, {0, "a"}, {1, "c"}, {2, "d"}};
    for (const auto& [time, name] : added)
    {
        AnimationEvent event;
        event.time = time;
        event.functionName = name;
        clip->AddEvent(event);
    }
    std::string order;
    for (const AnimationEvent& event : clip->GetEvents())
        order += event.functionName.c_str();
    EXPECT_EQ(order, "acbd");  // an event goes before those of its own time

    // The second key is the first one negated, (0.8, 0.6) and (-0.8, -0.6) in w and y, which is
    // the same rotation. Their dot product is -0.64 - 0.36 = -1, so FixQuaternionSigns flips the
    // second key; both keys are then equal and the slope between them is flat.
    AnimationCurve plus = TwoKeyCurve(0.8f, -0.8f);
    AnimationCurve y = TwoKeyCurve(0.6f, -0.6f);
    clip->SetCurve("", ClassID(Transform), PPtr<MonoScript>(), "localRotation.w", &plus);
    clip->SetCurve("", ClassID(Transform), PPtr<MonoScript>(), "localRotation.y", &y);
    const int before = s_ClipChanges;
    clip->FixQuaternionSigns();
    EXPECT_EQ(s_ClipChanges, before + 1);
    const AnimationCurveQuat& rotation = clip->GetRotationCurves()[0].curve;
    EXPECT_EQ(rotation.GetKey(1).value.w, 0.8f);
    EXPECT_EQ(rotation.GetKey(1).value.y, 0.6f);
    EXPECT_EQ(rotation.GetKey(0).outSlope.w, 0.0f);
}
} // namespace
