// A stored controller constant, as a controller asset holds it. The first
// byte's low two bits pick the reader (native or swapped byte order, or the
// type-tree checked reader with the code's own tree); the rest is the record,
// and whatever bytes the reader leaves after it drive the parameters. A
// constant the check refuses must have said why and is not evaluated; one it
// accepts gets its state machines' records and is stepped sixteen times, the
// parameters, delta times and go-to-state requests taken from those bytes.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Reads the record; returns where the reader stopped.
size_t ReadConstant(ControllerConstant& constant, uint32_t reader, const uint8_t* data, size_t size,
                    RuntimeAllocator& memory)
{
    MemoryCacheReader bytes(data, size, 256, "FuzzStream");
    // Two selector bits give four values for three readers, so 3 falls back to the native one.
    if (reader == 0 || reader == 3)
    {
        StreamedBinaryRead<false> read;
        read.SetUserData(&memory);
        read.GetCache().Open(&bytes, 0, size);
        read.Transfer(constant, "Base");
        return read.GetCache().Finish();
    }
    if (reader == 1)
    {
        StreamedBinaryRead<true> read;
        read.SetUserData(&memory);
        read.GetCache().Open(&bytes, 0, size);
        read.Transfer(constant, "Base");
        return read.GetCache().Finish();
    }
    static TypeTree tree;
    // The tree is static and built by the first input that picks this reader; an empty child list
    // marks it as not yet built. The described constant and its scratch memory are needed only
    // during that walk.
    if (tree.children.empty())
    {
        ChainedLinearAllocator scratch(4096);
        ControllerConstant described;
        ProxyTransfer proxy(tree, 0, &described, static_cast<int>(sizeof(described)));
        proxy.SetUserData(&scratch);
        proxy.TransferWithTypeString(described, "Base", "ControllerConstant");
    }
    SafeBinaryRead read;
    read.SetUserData(&memory);
    read.Start(tree, 0, size, 0).Open(&bytes, 0, size);
    read.TransferWithTypeString(constant, "Base", "ControllerConstant");
    // Clamped because the caller subtracts this from the record's size, and an unsigned result
    // below zero would wrap to a huge length.
    return std::min(read.GetCache().Finish(), size);
}

// The leaf slots a machine's states name, capped: the clip table it plays from.
uint32_t LeafSlotCount(const StateMachineConstant& machine)
{
    // Summed in 64 bits so that a large stored offset plus its count cannot wrap to a small
    // number. A leaf record with offset 4 and 3 IDs needs 7 slots; a machine without leaves needs
    // 0.
    uint64_t slots = 0;
    for (const OffsetPtr<StateConstant>& state : machine.m_StateConstantArray)
        for (const LeafInfoConstant& info : state->m_LeafInfoArray)
            slots = std::max<uint64_t>(slots, uint64_t(info.m_IndexOffset) + info.m_IDArray.count);
    // The cap equals the 64 entries of the clip table in Step, so a slot below this count is also
    // inside that table.
    return static_cast<uint32_t>(std::min<uint64_t>(slots, 64));
}

// An endless stream over the borrowed bytes, which must outlive it: after the last byte it starts
// again at the first, so three bytes a, b, c read as a, b, c, a. Short inputs can therefore still
// drive all sixteen steps.
class InputBytes
{
public:
    InputBytes(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    // The size test also keeps the modulo from dividing by zero; an empty tail reads as zeros.
    uint8_t Byte() { return m_Size == 0 ? 0 : m_Data[m_At++ % m_Size]; }
    float Float()
    {
        // The first byte read becomes the highest, so 3F 80 00 00 gives 1.0. All bit patterns pass
        // through, NaN and infinities included.
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = bits << 8 | Byte();
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

// Runs each state machine for sixteen steps and aborts when a result breaks an invariant. The
// parameter values and the input position carry over from one machine to the next, while memory,
// output and workspace are made anew for each.
void Step(const ControllerConstant& constant, InputBytes& input, RuntimeAllocator& memory)
{
    static std::vector<ClipMuscleConstant> clips(64);
    static std::vector<const ClipMuscleConstant*> table;
    // Filled once per process. The table points into clips, which must not be resized afterwards.
    // Stop times cycle through 0.5 to 1.5, and entries 6, 13, 20 and so on are null so that absent
    // clips are met too.
    if (table.empty())
        for (size_t i = 0; i < clips.size(); ++i)
        {
            clips[i].m_StopTime = 0.5f + 0.25f * (i % 5);
            table.push_back(i % 7 == 6 ? nullptr : &clips[i]);
        }
    const ValueArrayConstant* parameters = constant.m_Values.Get();
    ValueArray* values = parameters ? CreateValueArray(*parameters, memory) : nullptr;
    if (values != nullptr && !constant.m_DefaultValues.IsNull())
        CopyValueArray(*constant.m_DefaultValues, *values);
    // Without parameters this is 0, which keeps the trigger loop at the end of each step from
    // touching the null values.
    const uint32_t bools = values ? values->m_BoolValues.count : 0;
    // Sized once and never resized, because every workspace keeps a raw pointer to its data.
    std::vector<uint8_t> consumed(bools);

    for (const OffsetPtr<StateMachineConstant>& stored : constant.m_StateMachineArray)
    {
        const StateMachineConstant& machine = *stored;
        const uint32_t slots = LeafSlotCount(machine);
        StateMachineMemory* state = CreateStateMachineMemory(machine, memory);
        StateMachineOutput* output = CreateStateMachineOutput(machine, slots, memory);
        StateMachineWorkspace* workspace = CreateStateMachineWorkspace(machine, slots, memory);
        if (state == nullptr || output == nullptr || workspace == nullptr)
            continue;
        workspace->m_ParameterConstant = parameters;
        workspace->m_ConsumedTriggers = consumed.data();
        workspace->m_ConsumedTriggerCount = bools;
        std::vector<float> motionSetWeights(machine.m_MotionSetCount);
        GotoStateInfo request;
        for (int step = 0; step < 16; ++step)
        {
            // Bytes are drawn in a fixed order: one per bool, one per int, four per float, one per
            // weight, then the control byte. Reordering these reads changes what an existing input
            // does.
            if (values != nullptr)
            {
                for (bool& flag : values->m_BoolValues)
                    flag = (input.Byte() & 1) != 0;
                // Going through int8_t makes negative numbers reachable: byte FF becomes -1.
                for (int32_t& number : values->m_IntValues)
                    number = static_cast<int8_t>(input.Byte());
                for (float& number : values->m_FloatValues)
                    number = input.Float();
            }
            for (float& weight : motionSetWeights)
                weight = input.Byte() / 255.0f;
            // Bit 0 fills a new request, bit 1 aims it at an existing state, bit 2 takes a raw
            // float as delta time, bit 3 passes the weights and bit 4 passes the request. With
            // four states, control 19 (bits 0, 1 and 4) requests state 19 % 4 = 3 and hands it
            // over at once.
            const uint8_t control = input.Byte();
            // The request outlives the step, so one filled here can be passed by a later step that
            // has only bit 4 set.
            if (control & 1)
            {
                request.m_StateID = machine.m_StateConstantArray.count != 0 && (control & 2)
                                        ? machine.m_StateConstantArray[control % machine.m_StateConstantArray.count]->m_PathID
                                        : control;
                request.m_NormalizedTime = input.Float();
                request.m_TransitionDuration = input.Float();
                request.m_TransitionTime = input.Float();
                state->m_ActiveGotoState = true;
            }
            StateMachineInput in;
            // The byte form stays between 0 and just under 4; the raw float may be negative, huge
            // or NaN.
            in.m_DeltaTime = (control & 4) ? input.Float() : input.Byte() / 64.0f;
            in.m_Values = values;
            in.m_MotionSetWeights = (control & 8) ? motionSetWeights.data() : nullptr;
            in.m_GotoStateInfo = (control & 16) ? &request : nullptr;
            EvaluateStateMachine(machine, in, *output, *state, *workspace,
                                 LeafClipTable{table.data(), static_cast<uint32_t>(table.size())});
            // Every listed leaf must name a slot of the table.
            for (const StateOutput* listed : {&output->m_CurrentState, &output->m_NextState})
                for (uint32_t j = 0; listed->m_MotionSetLeaves && j < output->m_MotionSetCount; ++j)
                {
                    const MotionSetLeaves& leaves = listed->m_MotionSetLeaves[j];
                    // A count equal to slots is allowed, but an index equal to slots is not, since
                    // indices start at 0. The abort is what makes the fuzzer report the input.
                    if (leaves.m_LeafCount > slots)
                        std::abort();
                    for (uint32_t k = 0; k < leaves.m_LeafCount; ++k)
                        if (leaves.m_SlotIndices[k] >= slots)
                            std::abort();
                }
            // A machine without states has no valid index, so the check applies only when there is
            // at least one.
            if (machine.m_StateConstantArray.count != 0 &&
                state->m_CurrentStateIndex >= machine.m_StateConstantArray.count)
                std::abort();
            // Clears the consumed marks after every step; left set, they would still be there in
            // the next step or for the next machine.
            for (uint32_t i = 0; i < bools; ++i)
                if (consumed[i])
                    values->m_BoolValues[i] = false, consumed[i] = 0;
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    // Declared before the constant, so it is destroyed after it; the record is read with this
    // allocator, and Step creates its values and machine records from it.
    ChainedLinearAllocator memory(4096);
    ControllerConstant constant;
    const size_t end = ReadConstant(constant, data[0] & 3, data + 1, size - 1, memory);
    EngineString error;
    // Must come before Step, which dereferences stored machines and states without null checks of
    // its own.
    if (!ValidateControllerConstant(constant, error))
    {
        if (error.empty())
            std::abort();  // a refusal must say why
        return 0;
    }
    // The end offset counts from data + 1, past the selector. With size 101 and end 60, the stream
    // starts at data + 61 and holds 40 bytes.
    InputBytes input(data + 1 + end, size - 1 - end);
    Step(constant, input, memory);
    return 0;
}
