// Sampling a muscle clip: streamed cubic segments read forward through the
// cache, dense samples, constants, the state's clip time, and streams whose
// stored words are damaged.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "Tests/Animator/AnimatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
struct Key
{
    uint32_t curve;
    float c[4];  // highest power first: value = ((c0·u + c1)·u + c2)·u + c3
};

struct Frame
{
    float time;
    std::vector<Key> keys;
};

uint32_t Word(float value)
{
    uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
}

std::vector<uint32_t> StreamWords(const std::vector<Frame>& frames)
{
    std::vector<uint32_t> words;
    for (const Frame& frame : frames)
    {
        words.push_back(Word(frame.time));
        words.push_back(static_cast<uint32_t>(frame.keys.size()));
        for (const Key& key : frame.keys)
        {
            words.push_back(key.curve);
            for (float c : key.c)
                words.push_back(Word(c));
        }
    }
    return words;
}

class ClipSampling : public testing::Test
{
protected:
    template <class T>
    void Fill(RelocatableArray<T>& array, const std::vector<T>& values)
    {
        ASSERT_TRUE(array.Allocate(memory, values.size()));
        std::copy(values.begin(), values.end(), array.begin());
    }

    // Two streamed curves: curve 0 is 5 + u from 0 and 1 + 2u from 1; curve 1 is u² from 0; the
    // stream ends at +infinity. One dense curve 10, 20, 40 at 2 frames a second from 0.5 s; constants 7, 8.
    void SetUp() override
    {
        const float inf = std::numeric_limits<float>::infinity();
        Fill(clip.m_StreamedClip.data, StreamWords({{0, {{0, {0, 0, 1, 5}}, {1, {0, 1, 0, 0}}}},
                                                     {1, {{0, {0, 0, 2, 1}}}},
                                                     {inf, {}}}));
        clip.m_StreamedClip.curveCount = 2;
        clip.m_DenseClip.m_FrameCount = 3;
        clip.m_DenseClip.m_CurveCount = 1;
        clip.m_DenseClip.m_SampleRate = 2;
        clip.m_DenseClip.m_BeginTime = 0.5f;
        Fill(clip.m_DenseClip.m_SampleArray, {10.0f, 20.0f, 40.0f});
        Fill(clip.m_ConstantClip.data, {7.0f, 8.0f});
        cache = CreateStreamedClipCache(clip, heap);
        ASSERT_NE(cache, nullptr);
    }
    void TearDown() override { DestroyStreamedClipCache(cache, heap); }

    std::vector<float> Evaluate(float time, StreamedClipCache& with)
    {
        std::vector<float> out(clip.GetCurveCount(), -1.0f);
        EvaluateClip(clip, time, with, out.data());
        return out;
    }

    ChainedLinearAllocator memory{4096};
    CountingAllocator heap;
    Clip clip;
    StreamedClipCache* cache = nullptr;
};

TEST_F(ClipSampling, CurvesAreNumberedStreamedDenseConstant)
{
    ClipMuscleConstant muscle;
    EXPECT_EQ(GetClipCurveCount(muscle), 0u);
    muscle.m_Clip.Set(&clip);
    EXPECT_EQ(GetClipCurveCount(muscle), 5u);

    EXPECT_EQ(Evaluate(0.5f, *cache), (std::vector<float>{5.5f, 0.25f, 10, 7, 8}));
    EXPECT_EQ(Evaluate(1.5f, *cache), (std::vector<float>{2, 2.25f, 40, 7, 8}));
    EXPECT_EQ(SampleClipCurve(clip, 1.25f, *cache, 0), 1.5f);
    EXPECT_EQ(SampleClipCurve(clip, 1.25f, *cache, 2), 30.0f);
    EXPECT_EQ(SampleClipCurve(clip, 1.25f, *cache, 4), 8.0f);
    EXPECT_EQ(SampleClipCurve(clip, 1.25f, *cache, 5), 0.0f);

    // A cache told of no constants leaves that part of the buffer as it was.
    cache->m_ConstantCount = 0;
    EXPECT_EQ(Evaluate(1.5f, *cache), (std::vector<float>{2, 2.25f, 40, -1, -1}));
}

TEST_F(ClipSampling, TheStreamIsReadForwardOnce)
{
    Evaluate(1.5f, *cache);
    const uint32_t cursor = cache->m_Cursor;
    EXPECT_EQ(cursor, 2u + 10 + 2 + 5);  // past the two frames up to 1.5 s
    // The same time reads nothing: a changed stream is not seen.
    clip.m_StreamedClip.data[2 + 10 + 2 + 4] = Word(100.0f);
    EXPECT_EQ(Evaluate(1.5f, *cache)[0], 2.0f);
    EXPECT_EQ(cache->m_Cursor, cursor);

    // An earlier time reads again from the start, as a fresh cache does.
    StreamedClipCache* fresh = CreateStreamedClipCache(clip, heap);
    EXPECT_EQ(Evaluate(0.25f, *cache), Evaluate(0.25f, *fresh));
    EXPECT_EQ(cache->m_Cursor, 2u + 10);
    EXPECT_EQ(Evaluate(1.5f, *cache)[0], 101.0f);
    DestroyStreamedClipCache(fresh, heap);
}

TEST_F(ClipSampling, DenseCurvesHoldTheEndsAndExtrapolateBeforeTheStart)
{
    EXPECT_EQ(SampleClipCurve(clip, 30.0f, *cache, 2), 40.0f);
    EXPECT_EQ(SampleClipCurve(clip, std::numeric_limits<float>::max(), *cache, 2), 40.0f);
    // 0.1 s before the first frame: a fraction of -0.2 frames between frames 0 and 1.
    EXPECT_FLOAT_EQ(SampleClipCurve(clip, 0.4f, *cache, 2), 8.0f);
    EXPECT_EQ(SampleClipCurve(clip, -30.0f, *cache, 2), 10.0f);
}

TEST_F(ClipSampling, StatesSampleTheirClipTime)
{
    struct Case
    {
        float normalized, cycleOffset;
        bool loop, reverse;
        float expectedTime, expectedEffective;
    };
    const Case cases[] = {
        {0.9f, 0.25f, true, false, 1 + 0.15f * 2, 0.15f},
        {0.9f, 0.25f, true, true, 1 + 0.85f * 2, 0.85f},
        {-0.25f, 0, true, false, 1 - 0.25f * 2, -0.25f},  // the fraction keeps the sign
        {1.5f, 0.25f, false, false, 3, 1},                // a state past its end holds the stop time
        {-0.5f, 0, false, false, 1, 0},
        {-0.5f, 0, false, true, 3, 1},
        {0.25f, 0, false, true, 1 + 0.75f * 2, 0.75f},
    };
    for (const Case& c : cases)
    {
        float effective = -9, cycles = -9;
        const float time = ComputeClipTime(c.normalized, 1, 3, c.cycleOffset, c.loop, c.reverse, effective, cycles);
        EXPECT_NEAR(time, c.expectedTime, 1e-5f) << &c - cases;
        EXPECT_NEAR(effective, c.expectedEffective, 1e-5f) << &c - cases;
    }
    float effective, cycles;
    ComputeClipTime(2.5f, 0, 1, 0.75f, true, false, effective, cycles);
    EXPECT_EQ(cycles, 3.0f);
}

TEST_F(ClipSampling, DamagedStreamsAreNeverReadPastTheirWords)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t streamedCurves;
        float curve0At2, curve0At3;
    };
    std::vector<uint32_t> unterminated = StreamWords({{0, {{0, {0, 0, 1, 5}}}}, {1, {{0, {0, 0, 0, 9}}}}});
    std::vector<uint32_t> overlong = unterminated;
    overlong[2 + 5 + 1] = 0x40000000u;  // the second frame claims a billion keys
    std::vector<uint32_t> truncated(unterminated.begin(), unterminated.end() - 3);  // the last key cut short
    const Case cases[] = {
        {"a stream without its terminating frame", unterminated, 1, 9, 9},
        {"a key count past the words", overlong, 1, 7, 8},
        {"a frame cut short", truncated, 1, 7, 8},
        {"keys of curves past the streamed count", StreamWords({{0, {{5, {0, 0, 0, 3}}, {0, {0, 0, 0, 4}}}}}), 1, 4, 4},
        {"a curve no frame keys", StreamWords({{0, {{1, {0, 0, 0, 3}}}}}), 2, 0, 0},  // its segment starts zeroed
        {"half a frame header", {Word(0.0f)}, 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        Clip damaged;
        Fill(damaged.m_StreamedClip.data, c.words);
        damaged.m_StreamedClip.curveCount = c.streamedCurves;
        StreamedClipCache* reader = CreateStreamedClipCache(damaged, heap);
        std::vector<float> out(c.streamedCurves);
        EvaluateClip(damaged, 2, *reader, out.data());
        EXPECT_EQ(out[0], c.curve0At2) << c.what;
        EXPECT_LE(reader->m_Cursor, c.words.size()) << c.what;
        EXPECT_EQ(SampleClipCurve(damaged, 3, *reader, 0), c.curve0At3) << c.what;
        DestroyStreamedClipCache(reader, heap);
    }
    {
        // More streamed curves than the stream has words: no cache, and no huge segment table.
        Clip damaged;
        Fill(damaged.m_StreamedClip.data, StreamWords({{0, {{0, {0, 0, 0, 3}}}}}));
        damaged.m_StreamedClip.curveCount = 0x7FFFFFF0u;
        EXPECT_EQ(CreateStreamedClipCache(damaged, heap), nullptr);
    }

    // Fewer dense samples than frames × curves: the dense part samples nothing.
    clip.m_DenseClip.m_FrameCount = 4;
    EXPECT_EQ(Evaluate(1.0f, *cache)[2], -1.0f);
    EXPECT_EQ(SampleClipCurve(clip, 1.0f, *cache, 2), 0.0f);
    clip.m_DenseClip.m_FrameCount = -3;
    EXPECT_EQ(Evaluate(1.0f, *cache)[2], -1.0f);
}
} // namespace

TEST(ClipSamplingLanes, SevenCurvesGiveEachItsOwnSegmentsCubic)
{
    // Seven curves (a lane of four and a tail of three), keyed at different times.
    ChainedLinearAllocator memory{4096};
    CountingAllocator heap;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Frame> frames{{0, {}}, {0.3f, {}}, {0.7f, {}}, {inf, {}}};
    for (uint32_t c = 0; c < 7; ++c)
    {
        frames[0].keys.push_back({c, {0.1f * c, -0.5f, 1.0f + c, float(c)}});
        frames[1 + c % 2].keys.push_back({c, {-0.2f, 0.3f * c, 2.0f, 10.0f - c}});
    }
    Clip clip;
    const std::vector<uint32_t> words = StreamWords(frames);
    ASSERT_TRUE(clip.m_StreamedClip.data.Allocate(memory, words.size()));
    std::copy(words.begin(), words.end(), clip.m_StreamedClip.data.begin());
    clip.m_StreamedClip.curveCount = 7;
    StreamedClipCache* cache = CreateStreamedClipCache(clip, heap);
    ASSERT_NE(cache, nullptr);
    for (const float time : {0.1f, 0.5f, 0.9f})
    {
        std::vector<float> out(7, -1.0f);
        EvaluateClip(clip, time, *cache, out.data());
        for (uint32_t c = 0; c < 7; ++c)
        {
            const Frame* from = &frames[0];
            for (const Frame& frame : frames)
                for (const Key& key : frame.keys)
                    if (key.curve == c && frame.time <= time)
                        from = &frame;
            const Key* key = nullptr;
            for (const Key& k : from->keys)
                if (k.curve == c)
                    key = &k;
            ASSERT_NE(key, nullptr);
            const float u = time - from->time;
            EXPECT_EQ(out[c], ((key->c[0] * u + key->c[1]) * u + key->c[2]) * u + key->c[3]) << time << " " << c;
        }
    }
    DestroyStreamedClipCache(cache, heap);
}
