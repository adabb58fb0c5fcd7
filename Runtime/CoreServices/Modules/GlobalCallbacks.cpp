#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/WindZoneList.h"

void FixedCallbackArray::Register(Callback callback)
{
    for (Callback& slot : m_Slots)
        if (!slot)
        {
            slot = callback;
            return;
        }
    // Silently dropping it would leave a module that never hears its event.
    ErrorString("A callback list is full: six callbacks are registered, the new one is not called");
}

void FixedCallbackArray::Unregister(Callback callback)
{
    for (Callback& slot : m_Slots)
        if (slot == callback)
            slot = nullptr;
}

void FixedCallbackArray::Invoke() const
{
    for (Callback slot : m_Slots)
        if (slot)
            slot();
}

bool FixedCallbackArray::Contains(Callback callback) const
{
    for (Callback slot : m_Slots)
        if (slot == callback)
            return true;
    return false;
}

GlobalCallbacks& GetGlobalCallbacks()
{
    static GlobalCallbacks callbacks;
    return callbacks;
}

WindZoneList& GetWindZoneList()
{
    // Never destroyed: a zone destroyed at exit still unlinks from it.
    static WindZoneList* list = new WindZoneList();
    return *list;
}
