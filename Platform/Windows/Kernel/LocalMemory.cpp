/*
 * Serves the global and local memory calls from one allocator, so a block from either family can
 * be passed to the other. AllocateBlock puts a header in front of the caller's bytes and returns
 * the address after it. The other calls go back through HeaderOf, which accepts the address only
 * if the header carries the magic value. Blocks never move, so locking is mere counting.
 */
#include "Platform/Windows/WinKernel.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr uint32_t kBlockMagic = 0x474d454du;

// The header before every global and local block; the handle is the address after it.
struct alignas(16) BlockHeader
{
    // Set on allocation and cleared by FreeBlock just before the memory is released.
    uint32_t magic;
    uint32_t lockCount;
    // The bytes the caller asked for, without the header; GlobalSize returns this.
    size_t size;
};

BlockHeader* HeaderOf(void* memory)
{
    if (!memory)
        return nullptr;
    // Steps back one header and reads it, so the argument must be null or the start of a block,
    // not an address inside it.
    BlockHeader* header = static_cast<BlockHeader*>(memory) - 1;
    return header->magic == kBlockMagic ? header : nullptr;
}

void* AllocateBlock(UINT flags, SIZE_T bytes)
{
    // Without this test the sum passed to malloc could wrap round to a small number for a huge
    // request.
    if (bytes > SIZE_MAX - sizeof(BlockHeader))
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Taken straight from the C heap: this layer sits below the engine's memory manager.
    BlockHeader* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
    if (!header)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->magic = kBlockMagic;
    header->lockCount = 0;
    header->size = bytes;
    if (flags & GMEM_ZEROINIT)
        std::memset(header + 1, 0, bytes);
    return header + 1;
}

// Returns null on success and the unchanged handle on failure, as the Windows calls do; null
// itself counts as freed.
void* FreeBlock(void* memory)
{
    if (!memory)
        return nullptr;
    BlockHeader* header = HeaderOf(memory);
    if (!header)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    header->magic = 0;
    std::free(header);
    return nullptr;
}
} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    return AllocateBlock(flags, bytes);
}

LPVOID GlobalLock(HGLOBAL memory)
{
    BlockHeader* header = HeaderOf(memory);
    if (!header)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The handle already is the data address, so it is returned as it came. Each lock needs its
    // own unlock to bring the count back to zero.
    ++header->lockCount;
    return memory;
}

BOOL GlobalUnlock(HGLOBAL memory)
{
    BlockHeader* header = HeaderOf(memory);
    if (!header)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (header->lockCount == 0)
    {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    // As on Windows: TRUE while the block stays locked, FALSE with no error once unlocked.
    --header->lockCount;
    SetLastError(ERROR_SUCCESS);
    return header->lockCount > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory)
{
    BlockHeader* header = HeaderOf(memory);
    if (!header)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return header->size;
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    return FreeBlock(memory);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    return AllocateBlock(flags, bytes);
}

HLOCAL LocalFree(HLOCAL memory)
{
    return FreeBlock(memory);
}
