#include "Runtime/AssetLoading/Preload/AsyncOperation.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/ObjectModel/References/PPtr.h"

void AsyncOperation::Release()
{
    // acq_rel: whatever the other holders wrote is visible to the one that destroys.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Single inheritance: this is the block's address.
    void* block = this;
    this->~AsyncOperation();
    FreeMemory(block, kMemManager);
}

void AsyncOperation::SetCoroutineCallback(DelayedCallFunction* callback, InstanceID owner, void* userData,
                                          DelayedCallCleanupFunction* cleanup)
{
    m_CoroutineCallback = callback;
    m_CoroutineOwner = owner;
    m_CoroutineUserData = userData;
    m_CoroutineCleanup = cleanup;
}

void AsyncOperation::ClearCoroutineCallback()
{
    SetCoroutineCallback(nullptr, 0, nullptr, nullptr);
}

void AsyncOperation::InvokeCoroutine()
{
    DelayedCallFunction* callback = m_CoroutineCallback;
    if (!callback)
        return;
    DelayedCallCleanupFunction* cleanup = m_CoroutineCleanup;
    void* userData = m_CoroutineUserData;
    const InstanceID owner = m_CoroutineOwner;
    ClearCoroutineCallback();
    // A destroyed owner gets no resumption; its waiter still gets its cleanup.
    if (Object* object = DereferenceInstanceID(owner))
        callback(object, userData);
    if (cleanup)
        cleanup(userData);
}

void AsyncOperation::CleanCoroutine()
{
    DelayedCallCleanupFunction* cleanup = m_CoroutineCleanup;
    void* userData = m_CoroutineUserData;
    const bool had = m_CoroutineCallback != nullptr;
    ClearCoroutineCallback();
    if (had && cleanup)
        cleanup(userData);
}
