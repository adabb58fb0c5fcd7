/*
 * Keeps the token texts of a parse in one process-wide pool and counts those outstanding; the
 * count can still be read after the pool is gone.
 */
#include "Runtime/Shaders/ShaderText/TemporaryStringPool.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Memory/StackAllocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr size_t kTemporaryStringBlockSize = 32768;
StackAllocator* s_Pool = nullptr;
int s_LiveStrings = 0;
} // namespace

void CreateTemporaryStringPool()
{
    // An existing pool and its count are kept, which is why AllocateTemporaryString can call this
    // every time.
    if (s_Pool)
        return;
    s_LiveStrings = 0;
    s_Pool = ZARVO_NEW(StackAllocator, kMemShader)(kTemporaryStringBlockSize, "ALLOC_TEMP_STRINGS");
}

void DestroyTemporaryStringPool()
{
    ZARVO_DELETE(s_Pool, kMemShader);
    s_Pool = nullptr;
}

char* AllocateTemporaryString(const char* text, size_t length)
{
    CreateTemporaryStringPool();
    // The extra byte holds the terminator, so a text of 5 characters asks for 6.
    char* copy = s_Pool ? static_cast<char*>(s_Pool->Allocate(length + 1, 1)) : nullptr;
    if (!copy)
    {
        // The scanner has no way to go on without its token's text.
        std::fputs("shader text: out of memory for a token\n", stderr);
        std::exit(2);
    }
    std::memcpy(copy, text, length);
    copy[length] = 0;
    ++s_LiveStrings;
    return copy;
}

void FreeTemporaryString(char* text)
{
    // A null text, or one handed in after the pool is gone, leaves the count alone.
    if (text && s_Pool)
    {
        s_Pool->Deallocate(text);
        --s_LiveStrings;
    }
}

int GetLiveTemporaryStringCount()
{
    return s_LiveStrings;
}
