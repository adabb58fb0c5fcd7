#include "Runtime/Animator/Runtime/ControllerEvaluation.h"

#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"

#include <cstring>

bool EvaluateControllerStateMachines(const ControllerInput& input, const ControllerConstant& constant,
                                     ControllerMemory& memory, ControllerWorkspace& workspace,
                                     const LeafClipTable& clips)
{
    bool feetIK = false;
    if (workspace.m_ConsumedTriggerCount != 0)
        std::memset(workspace.m_ConsumedTriggers, 0, workspace.m_ConsumedTriggerCount);
    const uint32_t machines = memory.m_StateMachineCount < workspace.m_StateMachineCount
                                  ? memory.m_StateMachineCount
                                  : workspace.m_StateMachineCount;
    const uint32_t layers = constant.m_LayerArray.count < memory.m_LayerCount ? constant.m_LayerArray.count
                                                                               : memory.m_LayerCount;
    for (uint32_t i = 0; i < machines && i < constant.m_StateMachineArray.count; ++i)
    {
        StateMachineMemory& machineMemory = *memory.m_StateMachineMemory[i];
        // The machine keeps its own auto weights; these are the layers' timing weights it steps with.
        float* weights = workspace.m_MotionSetTimingWeights;
        const uint32_t sets = machineMemory.m_MotionSetCount < workspace.m_MotionSetCount
                                  ? machineMemory.m_MotionSetCount
                                  : workspace.m_MotionSetCount;
        for (uint32_t k = 0; k < sets; ++k)
            weights[k] = 0;
        GotoStateInfo* request = nullptr;
        for (uint32_t j = 0; j < layers; ++j)
        {
            const LayerConstant& layer = *constant.m_LayerArray[j];
            const uint32_t set = layer.m_StateMachineMotionSetIndex;
            if (layer.m_StateMachineIndex != i || set >= sets)
                continue;
            if (set == 0)
            {
                weights[0] = 1;
                if (input.m_LayerGotoStates != nullptr)
                    request = &input.m_LayerGotoStates[j];
            }
            else
                weights[set] = layer.m_SyncedLayerAffectsTiming ? memory.m_LayerWeights[j] : 0.0f;
        }

        StateMachineWorkspace& machineWork = *workspace.m_StateMachineWorkspace[i];
        machineWork.m_ParameterConstant = constant.m_Values.Get();
        machineWork.m_ConsumedTriggers = workspace.m_ConsumedTriggers;
        machineWork.m_ConsumedTriggerCount = workspace.m_ConsumedTriggerCount;
        StateMachineInput machineInput;
        machineInput.m_DeltaTime = input.m_DeltaTime;
        machineInput.m_Values = memory.m_Values;
        machineInput.m_MotionSetWeights = sets != 0 ? weights : nullptr;
        machineInput.m_GotoStateInfo = request;
        StateMachineOutput& output = *workspace.m_StateMachineOutput[i];
        EvaluateStateMachine(*constant.m_StateMachineArray[i], machineInput, output, machineMemory, machineWork,
                             clips);
        feetIK = feetIK || output.m_CurrentState.m_IKOnFeet != 0 || output.m_NextState.m_IKOnFeet != 0;
    }

    // Only now: a trigger one machine consumed is still seen by the machines after it.
    const uint32_t bools = memory.m_Values->m_BoolValues.count;
    for (uint32_t b = 0; b < workspace.m_ConsumedTriggerCount && b < bools; ++b)
        if (workspace.m_ConsumedTriggers[b] != 0)
            memory.m_Values->m_BoolValues[b] = false;
    workspace.m_FeetIK = feetIK;
    return feetIK;
}
