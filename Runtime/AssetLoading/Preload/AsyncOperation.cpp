#include "Runtime/AssetLoading/Preload/AsyncOperation.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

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
