// Invoke, InvokeRepeating, CancelInvoke and IsInvoking: a script method called
// by name through the delayed-call manager. Each record owns a UTF-8 copy of
// the name, freed when the record ends.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"

#include <cstring>

namespace
{
// The smallest repeat rate: a smaller one would make a catching-up invoke run
// without end within one pass.
constexpr float kMinimumRepeatRate = 0.00001f;

char* CopyName(const char* name)
{
    const size_t length = strlen(name);
    char* copy = static_cast<char*>(ZARVO_MALLOC(kMemScriptManager, length + 1));
    memcpy(copy, name, length + 1);
    return copy;
}

void FreeName(void* name)
{
    ZARVO_FREE(name, kMemScriptManager);
}

bool NameEquals(void* userData, void* matchData)
{
    return strcmp(static_cast<const char*>(userData), static_cast<const char*>(matchData)) == 0;
}

// A name that no parameterless method carries is skipped silently, each time it comes due.
void CallMethodByNameDelayed(Object* object, void* userData)
{
    MonoBehaviour* behaviour = CastToMonoBehaviour(object);
    if (behaviour && behaviour->GetInstance())
        behaviour->CallMethodByName(static_cast<const char*>(userData));
}
} // namespace

bool MonoBehaviour::InvokeRepeating(const char* methodName, float delay, float repeatRate)
{
    if (repeatRate != 0.0f && !(repeatRate > kMinimumRepeatRate))
        return false;
    if (!methodName)
        methodName = "";
    ::CallDelayed(&CallMethodByNameDelayed, GetInstanceID(), delay, CopyName(methodName), repeatRate, &FreeName,
                  kRunDynamicFrameRate);
    return true;
}

void MonoBehaviour::CancelInvoke(const char* methodName)
{
    DelayedCallManager* calls = GetDelayedCallManager();
    if (!calls)
        return;
    if (methodName)
        calls->CancelCallDelayed(GetInstanceID(), &CallMethodByNameDelayed, &NameEquals, const_cast<char*>(methodName));
    else
        calls->CancelCallDelayed(GetInstanceID(), &CallMethodByNameDelayed);
}

bool MonoBehaviour::IsInvoking(const char* methodName) const
{
    DelayedCallManager* calls = GetDelayedCallManager();
    if (!calls)
        return false;
    if (methodName)
        return calls->HasDelayedCall(GetInstanceID(), &CallMethodByNameDelayed, &NameEquals,
                                     const_cast<char*>(methodName));
    return calls->HasDelayedCall(GetInstanceID(), &CallMethodByNameDelayed);
}
