/*
 * Keeps one flag per thread, initially false; the setter returns the old value so that nested
 * scopes can restore it.
 */
#include "Runtime/CoreServices/Threads/ScriptCallScope.h"

namespace
{
constinit thread_local bool t_InScriptCallBody = false;
} // namespace

bool SetInScriptCallBody(bool inBody)
{
    const bool previous = t_InScriptCallBody;
    t_InScriptCallBody = inBody;
    return previous;
}

bool IsInScriptCallBody()
{
    return t_InScriptCallBody;
}
