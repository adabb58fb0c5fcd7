/*
 * Publishes the managed log method through one atomic pointer, release store against acquire load;
 * null means that no method is set.
 */
#include "Runtime/Mono/Scripting/ScriptLogCallbackMethod.h"

#include <atomic>

namespace
{
// Read from whichever thread logs.
std::atomic<MonoMethod*> s_ScriptLogCallbackMethod{nullptr};
} // namespace

MonoMethod* GetScriptLogCallbackMethod()
{
    return s_ScriptLogCallbackMethod.load(std::memory_order_acquire);
}

void SetScriptLogCallbackMethod(MonoMethod* method)
{
    s_ScriptLogCallbackMethod.store(method, std::memory_order_release);
}
