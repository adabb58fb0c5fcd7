#pragma once
// Sampling a muscle clip's curves: the streamed curves (cubic segments read
// forward through a cache), the dense curves (samples at a fixed rate) and the
// constant curves, numbered in that order.
//
//   StreamedClipCache* cache = CreateStreamedClipCache(clip, allocator);   // per clip slot
//   EvaluateClip(clip, time, *cache, values);       // GetClipCurveCount floats, each frame
//   const float rootX = SampleClipCurve(clip, time, *cache, index);
//
// Forward in time a sample costs only the frames passed since the previous
// one; an earlier time reads the stream again from its start. The clip is
// stored data: the reader stops at the end of the stream's words (a stream
// without its terminating frame, or whose key counts run past its words, is
// read no further), ignores keys of curves beyond the streamed count, and a
// dense part whose samples are fewer than frames × curves samples nothing.

#include <cstdint>

class RuntimeAllocator;
struct Clip;
struct ClipMuscleConstant;

// One streamed curve's current cubic segment: its start time and coefficients, highest first.
struct StreamedClipSegment
{
    float time = 0;
    float coefficients[4] = {};
};

struct StreamedClipCache
{
    StreamedClipSegment* m_Segments = nullptr;  // one per streamed curve, zeroed at creation and reset
    int32_t m_CurveCount = 0;
    float m_Time = 0;        // the time the segments hold; -infinity when reset
    uint32_t m_Cursor = 0;   // the word of the next unread frame
    int32_t m_ConstantCount = 0;  // constant curves EvaluateClip copies (the clip's at creation)
};

// Null when memory ran out, or for a streamed curve count beyond the stream's words (damaged data).
StreamedClipCache* CreateStreamedClipCache(const Clip& clip, RuntimeAllocator& allocator);
void DestroyStreamedClipCache(StreamedClipCache* cache, RuntimeAllocator& allocator);
// The cache forgets what it read: the next sample reads from the stream's start.
void ResetStreamedClipCache(StreamedClipCache& cache);

// Streamed + dense + constant curves of the clip; 0 without one.
uint32_t GetClipCurveCount(const ClipMuscleConstant& clip);
// Every curve at time into out (streamed, dense, then the cache's constant count of constants).
void EvaluateClip(const Clip& clip, float time, StreamedClipCache& cache, float* out);
// One curve by its number; 0 for a number past the curves.
float SampleClipCurve(const Clip& clip, float time, StreamedClipCache& cache, uint32_t index);

// The clip time (seconds) at which a state's normalized time samples a clip:
// the fraction of normalizedTime + cycleOffset when looping, else the
// normalized time clamped to 0..1; reversed, 1 minus that. effectiveTime gets
// the fraction used, cycles the whole loops.
float ComputeClipTime(float normalizedTime, float startTime, float stopTime, float cycleOffset, bool loop,
                      bool reverse, float& effectiveTime, float& cycles);
