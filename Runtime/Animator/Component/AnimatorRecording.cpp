// The Animator's recorder modes: its memory made one block, frames recorded
// after each pose pass, and playback restoring a frame into that block.

#include "Runtime/Animator/Component/Animator.h"

#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/MemorySnapshot.h"

namespace
{
// Hands out the one block it was given, when what is asked for fits in it.
class ExistingBlockAllocator : public RuntimeAllocator
{
public:
    ExistingBlockAllocator(void* block, size_t size) : m_Block(block), m_Size(size) {}
    // Every call gets the same block, so this serves a copy that allocates once. Null for a larger
    // request is what sends SetPlaybackTime to its second attempt.
    void* Allocate(size_t size, size_t) override { return size <= m_Size ? m_Block : nullptr; }
    // The block still belongs to the animator's allocator, so nothing is freed here.
    void Deallocate(void*) override {}

private:
    void* m_Block;
    size_t m_Size;
};

// Compares only the number of values of each type, not the values; two nulls match, one null does
// not.
bool SameValueShape(const ValueArray* a, const ValueArray* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->m_BoolValues.count == b->m_BoolValues.count && a->m_IntValues.count == b->m_IntValues.count &&
           a->m_FloatValues.count == b->m_FloatValues.count && a->m_PositionValues.count == b->m_PositionValues.count &&
           a->m_QuaternionValues.count == b->m_QuaternionValues.count &&
           a->m_ScaleValues.count == b->m_ScaleValues.count;
}
} // namespace

// Replaces the separately allocated evaluation and controller memory with one block holding both.
// A memoryBlobSize other than 0 marks that this is done, so repeated calls cost nothing. The
// evaluation memory must exist, which StartRecording checks beforehand.
bool Animator::MakeMemoryBlob()
{
    AnimatorBindingRecord& b = m_Binding;
    if (b.memoryBlobSize != 0)
        return true;
    uint32_t size = 0;
    EvaluationMemory* blob = CopyMemoryBlob(*b.evaluationMemory, m_Allocator, size);
    if (blob == nullptr)
        return false;
    // The old memory goes only after the copy has succeeded, so a failed copy leaves the animator
    // as it was. The controller memory was a separate allocation and is destroyed on its own.
    DestroyControllerMemory(b.controllerMemory, m_Allocator);
    DeleteCoreBlock(b.evaluationMemory, m_Allocator);
    b.evaluationMemory = blob;
    // The controller memory now lies inside the blob; the binding's direct pointer has to follow
    // it or it would point at freed memory.
    b.controllerMemory = blob->m_ControllerMemory.Get();
    b.memoryBlobSize = size;
    return true;
}

void Animator::StartRecording(int frameCount)
{
    if (m_Binding.evaluationMemory == nullptr)
        return;
    MakeMemoryBlob();
    // During playback the recorded frames are kept: Init below would free them.
    if (m_RecorderMode == kRecorderPlayback)
        return;
    m_Recorder.Init(frameCount);
    m_RecorderMode = kRecorderRecording;
}

// Has no effect while recording, so the mode has to leave recording before playback can start.
void Animator::StartPlayback()
{
    if (m_RecorderMode != kRecorderRecording)
        m_RecorderMode = kRecorderPlayback;
}

float Animator::GetRecorderStartTime() const { return m_Recorder.GetStartTime(); }

float Animator::GetRecorderStopTime() const { return m_Recorder.GetStopTime(); }

// Tells whether a snapshot can replace the current memory: same machine and layer counts, same
// value shapes, and state indices that exist in the bound controller.
bool Animator::SnapshotFitsController(const EvaluationMemory& snapshot) const
{
    const ControllerMemory* mine = m_Binding.controllerMemory;
    const ControllerMemory* theirs = snapshot.m_ControllerMemory.Get();
    const ControllerConstant* constant = m_Binding.controllerConstant;
    if (mine == nullptr || theirs == nullptr || constant == nullptr)
        return false;
    // The count is also held against the constant because the loop below indexes its machine array
    // with it.
    if (theirs->m_StateMachineCount != mine->m_StateMachineCount || theirs->m_LayerCount != mine->m_LayerCount ||
        theirs->m_StateMachineCount > constant->m_StateMachineArray.count ||
        !SameValueShape(theirs->m_Values, mine->m_Values))
        return false;
    for (uint32_t i = 0; i < theirs->m_StateMachineCount; ++i)
    {
        const StateMachineMemory* machine = theirs->m_StateMachineMemory[i];
        const StateMachineMemory* own = mine->m_StateMachineMemory[i];
        const uint32_t states = constant->m_StateMachineArray[i]->m_StateConstantArray.count;
        // With 4 states, index 3 passes and 4 is refused. The next state counts only during a
        // transition, and a machine without states skips both index checks.
        if (machine == nullptr || own == nullptr || machine->m_MotionSetCount != own->m_MotionSetCount ||
            (states != 0 && machine->m_CurrentStateIndex >= states) ||
            (machine->m_InTransition && states != 0 && machine->m_NextStateIndex >= states))
            return false;
    }
    for (uint32_t i = 0; i < theirs->m_LayerCount; ++i)
    {
        const BlendingState& a = theirs->m_InteruptedTransitionsBlendingStateArray[i];
        const BlendingState& b = mine->m_InteruptedTransitionsBlendingStateArray[i];
        if (!SameValueShape(a.m_DynamicValues, b.m_DynamicValues) ||
            (a.m_HumanPoseBlend == nullptr) != (b.m_HumanPoseBlend == nullptr))
            return false;
    }
    return true;
}

void Animator::SetPlaybackTime(float time)
{
    AnimatorBindingRecord& b = m_Binding;
    // The lookup moves the recorder's current frame even when the checks below then refuse the
    // snapshot. MakeMemoryBlob stands last in them, so the animator's memory is rebuilt only for a
    // frame that fits.
    const AnimatorRecorder::Frame* frame = m_Recorder.FindFrame(time);
    // A frame recorded under another controller would index states this one lacks.
    if (frame == nullptr || frame->snapshot == nullptr || !IsInitialized() ||
        !SnapshotFitsController(*frame->snapshot) || !MakeMemoryBlob())
    {
        m_PlaybackRemainder = 0;
        m_PlaybackTime = 0;
        return;
    }
    m_PlaybackTime = time;
    uint32_t size = 0;
    // The block already held is tried first, which avoids an allocation for each change of
    // playback time; only a snapshot larger than memoryBlobSize needs a new one.
    ExistingBlockAllocator existing(b.evaluationMemory, b.memoryBlobSize);
    EvaluationMemory* restored = CopyMemoryBlob(*frame->snapshot, existing, size);
    if (restored == nullptr)
    {
        // The new block comes first, so that a failure keeps the memory the animator has.
        restored = CopyMemoryBlob(*frame->snapshot, m_Allocator, size);
        if (restored == nullptr)
        {
            m_PlaybackRemainder = 0;
            m_PlaybackTime = 0;
            return;
        }
        DeleteCoreBlock(b.evaluationMemory, m_Allocator);
    }
    // All three are set together, whichever block was used: the controller pointer and the size
    // must describe the memory now in place.
    b.evaluationMemory = restored;
    b.controllerMemory = restored->m_ControllerMemory.Get();
    b.memoryBlobSize = size;
    // What is left between the frame and the time asked for: with frames at 1.0 and 1.5, a time of
    // 1.3 restores the first and leaves 0.3.
    m_PlaybackRemainder = time - frame->time;
}

void Animator::RecordFrameAfterPose(float deltaTime)
{
    // Recorded time runs at the animator's speed: a step of 0.02 at speed 2 adds 0.04. A negative
    // speed records nothing; speed 0 adds frames of equal time, of which FindFrame picks the
    // latest.
    if (m_RecorderMode == kRecorderRecording && m_Speed >= 0 && m_Binding.evaluationMemory != nullptr)
        m_Recorder.RecordFrame(deltaTime * m_Speed, *m_Binding.evaluationMemory);
}
