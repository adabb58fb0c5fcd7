#include "Runtime/Animator/Core/ClipSampling.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <xmmintrin.h>

namespace
{
constexpr uint32_t kFrameHeaderWords = 2;  // time, key count
constexpr uint32_t kKeyWords = 5;          // curve index, four coefficients

float WordAsFloat(uint32_t word)
{
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

float Cubic(const StreamedClipSegment& segment, float time)
{
    const float u = time - segment.time;
    const float* c = segment.coefficients;
    return ((c[0] * u + c[1]) * u + c[2]) * u + c[3];
}

// Four curves at a time: their coefficients transposed into lanes, one
// Horner chain for the four (the same operations, in the same order, as Cubic).
void Cubics(const StreamedClipSegment* __restrict segments, uint32_t count, float time, float* __restrict out)
{
    uint32_t i = 0;
    const __m128 x = _mm_set1_ps(time);
    for (; i + 4 <= count; i += 4)
    {
        const StreamedClipSegment* s = segments + i;
        __m128 c0 = _mm_loadu_ps(s[0].coefficients);
        __m128 c1 = _mm_loadu_ps(s[1].coefficients);
        __m128 c2 = _mm_loadu_ps(s[2].coefficients);
        __m128 c3 = _mm_loadu_ps(s[3].coefficients);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        const __m128 start = _mm_setr_ps(s[0].time, s[1].time, s[2].time, s[3].time);
        const __m128 u = _mm_sub_ps(x, start);
        __m128 v = _mm_add_ps(_mm_mul_ps(c0, u), c1);
        v = _mm_add_ps(_mm_mul_ps(v, u), c2);
        v = _mm_add_ps(_mm_mul_ps(v, u), c3);
        _mm_storeu_ps(out + i, v);
    }
    for (; i < count; ++i)
        out[i] = Cubic(segments[i], time);
}

// Reads every frame up to time into the segments.
void Seek(const StreamedClip& stream, float time, StreamedClipCache& cache)
{
    if (time == cache.m_Time)
        return;
    if (time < cache.m_Time)
        ResetStreamedClipCache(cache);
    // Locals throughout: without strict aliasing every segment written would reload the cache's fields.
    const uint32_t* words = stream.data.begin();
    const uint64_t end = stream.data.count;
    const uint32_t curves = static_cast<uint32_t>(cache.m_CurveCount);
    StreamedClipSegment* segments = cache.m_Segments;
    uint64_t cursor = cache.m_Cursor;
    while (cursor + kFrameHeaderWords <= end)
    {
        const float frameTime = WordAsFloat(words[cursor]);
        if (!(frameTime <= time))
            break;
        const uint64_t keys = words[cursor + 1];
        const uint64_t next = cursor + kFrameHeaderWords + keys * kKeyWords;
        if (next > end)
            break;  // a key count running past the stream: nothing after it is read
        for (uint64_t key = cursor + kFrameHeaderWords; key < next; key += kKeyWords)
        {
            const uint32_t curve = words[key];
            if (curve >= curves)
                continue;
            StreamedClipSegment& segment = segments[curve];
            segment.time = frameTime;
            std::memcpy(segment.coefficients, words + key + 1, sizeof segment.coefficients);
        }
        cursor = next;
    }
    cache.m_Cursor = static_cast<uint32_t>(cursor);
    cache.m_Time = time;
}

// The two frames and the fraction between them; false when the dense part holds too few samples.
bool DenseFrames(const DenseClip& dense, float time, const float*& a, const float*& b, float& fraction)
{
    const uint64_t frames = dense.m_FrameCount > 0 ? uint64_t(dense.m_FrameCount) : 0;
    const uint64_t curves = dense.m_CurveCount;
    if (frames == 0 || curves == 0 || dense.m_SampleArray.count < frames * curves)
        return false;
    const float r = (time - dense.m_BeginTime) * dense.m_SampleRate;
    // Whole frames toward zero, kept within reach of the first and last frames before the cast.
    float whole = std::trunc(r);
    fraction = r - whole;
    const float last = static_cast<float>(frames - 1);
    // Outside the frames both ends are one frame, whatever the fraction (an infinite time makes it NaN).
    if (!(whole >= 0.0f))
    {
        whole = whole <= -1.0f ? -1.0f : 0.0f;
        if (whole < 0.0f)
            fraction = 0.0f;
    }
    if (!(whole < last))
    {
        whole = last;
        fraction = 0.0f;
    }
    const int64_t w = static_cast<int64_t>(whole);
    const uint64_t first = static_cast<uint64_t>(std::clamp<int64_t>(w, 0, int64_t(frames - 1)));
    const uint64_t second = static_cast<uint64_t>(std::clamp<int64_t>(w + 1, 0, int64_t(frames - 1)));
    a = dense.m_SampleArray.begin() + first * curves;
    b = dense.m_SampleArray.begin() + second * curves;
    return true;
}
} // namespace

StreamedClipCache* CreateStreamedClipCache(const Clip& clip, RuntimeAllocator& allocator)
{
    StreamedClipCache* cache = NewCoreRecord<StreamedClipCache>(allocator);
    if (cache == nullptr)
        return nullptr;
    const uint32_t curves = clip.m_StreamedClip.curveCount;
    // Every streamed curve has its keys in the stream (five words each), so a
    // count beyond the stream's words is damaged data: no cache, rather than
    // a segment table of gigabytes for a few bytes of clip.
    if (curves > clip.m_StreamedClip.data.count)
    {
        DeleteCoreBlock(cache, allocator);
        return nullptr;
    }
    cache->m_Segments = NewCoreArray<StreamedClipSegment>(allocator, curves);
    if (curves != 0 && cache->m_Segments == nullptr)
    {
        DeleteCoreBlock(cache, allocator);
        return nullptr;
    }
    cache->m_CurveCount = static_cast<int32_t>(std::min<uint32_t>(curves, INT32_MAX));
    cache->m_ConstantCount = static_cast<int32_t>(std::min<uint32_t>(clip.m_ConstantClip.data.count, INT32_MAX));
    ResetStreamedClipCache(*cache);
    return cache;
}

void DestroyStreamedClipCache(StreamedClipCache* cache, RuntimeAllocator& allocator)
{
    if (cache == nullptr)
        return;
    DeleteCoreBlock(cache->m_Segments, allocator);
    DeleteCoreBlock(cache, allocator);
}

void ResetStreamedClipCache(StreamedClipCache& cache)
{
    // Zeroed again, so a stream whose first frame misses a curve reads the same from every start.
    std::fill(cache.m_Segments, cache.m_Segments + cache.m_CurveCount, StreamedClipSegment());
    cache.m_Time = -std::numeric_limits<float>::infinity();
    cache.m_Cursor = 0;
}

uint32_t GetClipCurveCount(const ClipMuscleConstant& clip)
{
    return clip.m_Clip.IsNull() ? 0 : clip.m_Clip->GetCurveCount();
}

void EvaluateClip(const Clip& clip, float time, StreamedClipCache& cache, float* out)
{
    const uint32_t streamed = clip.m_StreamedClip.curveCount;
    if (streamed != 0)
    {
        Seek(clip.m_StreamedClip, time, cache);
        const uint32_t cached = std::min<uint32_t>(streamed, static_cast<uint32_t>(cache.m_CurveCount));
        Cubics(cache.m_Segments, cached, time, out);
    }
    const DenseClip& dense = clip.m_DenseClip;
    const float* a;
    const float* b;
    float f;
    if (dense.m_CurveCount != 0 && DenseFrames(dense, time, a, b, f))
    {
        const float* __restrict from = a;
        const float* __restrict to = b;
        float* __restrict values = out + streamed;
        const uint32_t curves = dense.m_CurveCount;
        for (uint32_t j = 0; j < curves; ++j)
            values[j] = from[j] + f * (to[j] - from[j]);
    }
    const uint32_t constants =
        std::min<uint32_t>(static_cast<uint32_t>(std::max(cache.m_ConstantCount, 0)), clip.m_ConstantClip.data.count);
    if (constants != 0)
        std::copy(clip.m_ConstantClip.data.begin(), clip.m_ConstantClip.data.begin() + constants,
                  out + streamed + dense.m_CurveCount);
}

float SampleClipCurve(const Clip& clip, float time, StreamedClipCache& cache, uint32_t index)
{
    const uint32_t streamed = clip.m_StreamedClip.curveCount;
    if (index < streamed)
    {
        Seek(clip.m_StreamedClip, time, cache);
        return index < static_cast<uint32_t>(cache.m_CurveCount) ? Cubic(cache.m_Segments[index], time) : 0.0f;
    }
    index -= streamed;
    const DenseClip& dense = clip.m_DenseClip;
    if (index < dense.m_CurveCount)
    {
        const float* a;
        const float* b;
        float f;
        if (!DenseFrames(dense, time, a, b, f))
            return 0.0f;
        return a[index] + f * (b[index] - a[index]);
    }
    index -= dense.m_CurveCount;
    return index < clip.m_ConstantClip.data.count ? clip.m_ConstantClip.data[index] : 0.0f;
}

float ComputeClipTime(float normalizedTime, float startTime, float stopTime, float cycleOffset, bool loop,
                      bool reverse, float& effectiveTime, float& cycles)
{
    const float clamped = std::clamp(normalizedTime, 0.0f, 1.0f);
    // modf's split, inline: the library call is a good part of a clip's step.
    const float offset = normalizedTime + cycleOffset;
    const float whole = std::trunc(offset);
    const float fraction = std::isinf(offset) ? std::copysign(0.0f, offset) : std::copysign(offset - whole, offset);
    cycles = whole;
    float t = loop ? fraction : clamped;
    if (reverse)
        t = 1.0f - t;
    effectiveTime = t;
    return startTime + t * (stopTime - startTime);
}
