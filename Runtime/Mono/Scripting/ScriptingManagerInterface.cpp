/*
 * Keeps the process-wide pointers to the installed scripting manager and script components, null
 * while nothing is installed. The setters store with release and the getters load with acquire, so
 * a thread that sees a pointer also sees what was written before it was installed.
 */
#include "Runtime/Mono/Scripting/ScriptingManagerInterface.h"

#include <atomic>

namespace
{
// Read from the loading thread too (wrappers made during loads).
std::atomic<ScriptingManagerInterface*> s_Manager{nullptr};
std::atomic<ScriptBehaviourInterface*> s_Behaviours{nullptr};
// Handed out by reference while there is no manager, so callers test the entries for null.
const CommonScriptingClasses s_NoCommonClasses;
} // namespace

ScriptingManagerInterface* GetScriptingManagerInterface()
{
    return s_Manager.load(std::memory_order_acquire);
}

void SetScriptingManagerInterface(ScriptingManagerInterface* manager)
{
    s_Manager.store(manager, std::memory_order_release);
}

ScriptBehaviourInterface* GetScriptBehaviourInterface()
{
    return s_Behaviours.load(std::memory_order_acquire);
}

void SetScriptBehaviourInterface(ScriptBehaviourInterface* behaviours)
{
    s_Behaviours.store(behaviours, std::memory_order_release);
}

namespace Scripting
{
const CommonScriptingClasses& GetCommonClasses()
{
    ScriptingManagerInterface* manager = GetScriptingManagerInterface();
    return manager ? manager->GetCommonClasses() : s_NoCommonClasses;
}
} // namespace Scripting
