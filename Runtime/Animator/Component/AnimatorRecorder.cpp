/*
 * Keeps copies of an animator's evaluation memory, each with a time, in a ring of fixed size or,
 * at capacity 0, in a list that grows. Init comes first and picks between the two; RecordFrame
 * then stores a copy and moves the indices, and FindFrame walks from start to stop to choose one.
 * An index of -1 stands for no frames.
 */
#include "Runtime/Animator/Component/AnimatorRecorder.h"

#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/MemorySnapshot.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"

namespace
{
// The recorder's messages are warnings of the player's log.
constexpr int kRecorderLogMode = 512;
} // namespace

AnimatorRecorder::AnimatorRecorder(MemoryLabel label) : m_Allocator(label) {}

AnimatorRecorder::~AnimatorRecorder() { FreeFrames(); }

void AnimatorRecorder::FreeFrames()
{
    for (Frame& frame : m_Frames)
        m_Allocator.Deallocate(frame.snapshot);
    m_Frames.clear();
}

void AnimatorRecorder::Init(int32_t frameCount)
{
    FreeFrames();
    if (frameCount < 1)
        m_Capacity = 0;
    else
    {
        if (frameCount > kMaxFrameCount)
        {
            LogMessage("Could not allocate requested frameCount for Animator Recording. 10000 frames where allocated.",
                       0, __FILE__, __LINE__, kRecorderLogMode, 0, 0);
            frameCount = kMaxFrameCount;
        }
        m_Frames.resize(static_cast<size_t>(frameCount));
        m_Capacity = static_cast<int32_t>(m_Frames.size());
    }
    m_StartIndex = m_StopIndex = m_CurrentIndex = -1;
}

int32_t AnimatorRecorder::Next(int32_t index) const
{
    ++index;
    // With 300 slots, 299 is followed by 0; without a limit the index just counts up.
    return m_Capacity > 0 ? index % m_Capacity : index;
}

void AnimatorRecorder::RecordFrame(float deltaTime, const EvaluationMemory& memory)
{
    if (m_Capacity < 0)
    {
        LogMessage("Could not record Animator. Frame allocation has failed.", 0, __FILE__, __LINE__, kRecorderLogMode,
                   0, 0);
        return;
    }
    // Worked out before m_CurrentIndex moves, since GetCurrentTime reads the slot it points at.
    // The first frame's delta is ignored: deltas of 0.02 give 0, 0.02, 0.04.
    const float time = m_StartIndex == -1 ? 0.0f : GetCurrentTime() + deltaTime;
    uint32_t size = 0;
    EvaluationMemory* snapshot = CopyMemoryBlob(memory, m_Allocator, size);
    m_CurrentIndex = Next(m_CurrentIndex);
    // With 3 slots full and start at 0, the fourth frame lands in slot 0, so start moves to 1, the
    // oldest frame left.
    if (m_CurrentIndex == m_StartIndex || m_StartIndex == -1)
        m_StartIndex = Next(m_StartIndex);
    m_StopIndex = m_CurrentIndex;
    if (m_Capacity == 0)
    {
        m_Frames.push_back(Frame{snapshot, time});
        return;
    }
    Frame& slot = m_Frames[static_cast<size_t>(m_CurrentIndex)];
    m_Allocator.Deallocate(slot.snapshot);
    slot.snapshot = snapshot;
    slot.time = time;
}

const AnimatorRecorder::Frame* AnimatorRecorder::FindFrame(float time)
{
    if (m_StartIndex == -1)
        return nullptr;
    int32_t answer = m_StartIndex;
    // Relies on times that do not fall from start to stop: with 0, 0.5 and 1, asking for 0.7 gives
    // the second frame and 5 the last. Ending at m_StopIndex keeps the walk out of slots not yet
    // written.
    for (int32_t index = m_StartIndex;; index = Next(index))
    {
        if (m_Frames[static_cast<size_t>(index)].time > time)
        {
            // The frame before the first later one; the start frame when it is that one.
            break;
        }
        answer = index;
        if (index == m_StopIndex)
            break;
    }
    m_CurrentIndex = answer;
    return &m_Frames[static_cast<size_t>(answer)];
}

float AnimatorRecorder::GetStartTime() const
{
    return m_CurrentIndex == -1 ? -1.0f : m_Frames[static_cast<size_t>(m_StartIndex)].time;
}

float AnimatorRecorder::GetStopTime() const
{
    return m_CurrentIndex == -1 ? -1.0f : m_Frames[static_cast<size_t>(m_StopIndex)].time;
}

float AnimatorRecorder::GetCurrentTime() const
{
    return m_CurrentIndex == -1 ? 0.0f : m_Frames[static_cast<size_t>(m_CurrentIndex)].time;
}
