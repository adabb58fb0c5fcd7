// The scripting bridge's steps of a frame: the behaviours' update lists and
// the delayed-call passes. The bridge sits below the player shell, so the
// shell fills its slots from here.

#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoopSteps.h"

namespace
{
void RunList(BehaviourUpdateList* list)
{
    if (list)
        list->RunPass();
}

void RunDelayedCalls(DelayedCallMode modeMask)
{
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->Update(modeMask);
}

struct FillScriptSteps
{
    FillScriptSteps()
    {
        PlayerLoopSteps& steps = GetPlayerLoopSteps();
        steps.delayedCalls = RunDelayedCalls;
        steps.scriptFixedUpdate = [] { RunList(GetFixedUpdateList()); };
        steps.scriptUpdate = [] { RunList(GetUpdateList()); };
        steps.scriptLateUpdate = [] { RunList(GetLateUpdateList()); };
        steps.scriptSecondUpdate = [] { RunList(GetSecondUpdateList()); };
    }
} s_FillScriptSteps;
} // namespace
