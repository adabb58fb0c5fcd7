#pragma once
// The frames an Animator records: a ring of snapshots of its evaluation
// memory with their times (seconds since the first frame), from which
// playback restores the moment a script asks for.
//
//   recorder.Init(300);                        // 300 slots; below 1: no limit
//   recorder.RecordFrame(dt, *memory);         // after each pose pass
//   uint32_t size = 0;
//   if (const AnimatorRecorder::Frame* f = recorder.FindFrame(t)) ...
//
// Every snapshot is one block of the recorder's allocator; a full ring frees
// its oldest block for each new one.

#include "Runtime/AnimationClips/Memory/LabelledHeapAllocator.h"

#include <cstdint>
#include <vector>

struct EvaluationMemory;

class AnimatorRecorder
{
public:
    static constexpr int32_t kMaxFrameCount = 10000;

    struct Frame
    {
        EvaluationMemory* snapshot = nullptr;
        float time = 0;
    };

    explicit AnimatorRecorder(MemoryLabel label);
    ~AnimatorRecorder();
    AnimatorRecorder(const AnimatorRecorder&) = delete;
    AnimatorRecorder& operator=(const AnimatorRecorder&) = delete;

    void Init(int32_t frameCount);
    void RecordFrame(float deltaTime, const EvaluationMemory& memory);
    // The frame in force at time (the first frame before any), null without
    // frames; it becomes the current frame.
    const Frame* FindFrame(float time);

    // -1 without frames.
    float GetStartTime() const;
    float GetStopTime() const;
    // The time of the frame last written or restored, 0 without one.
    float GetCurrentTime() const;

    int32_t GetCapacity() const { return m_Capacity; }
    int32_t GetStartIndex() const { return m_StartIndex; }
    int32_t GetStopIndex() const { return m_StopIndex; }
    int32_t GetCurrentIndex() const { return m_CurrentIndex; }
    size_t GetFrameCount() const { return m_Frames.size(); }

private:
    void FreeFrames();
    int32_t Next(int32_t index) const;

    std::vector<Frame> m_Frames;
    int32_t m_Capacity = -1;
    int32_t m_StartIndex = -1;
    int32_t m_StopIndex = -1;
    int32_t m_CurrentIndex = -1;
    LabelledHeapAllocator m_Allocator;
};
