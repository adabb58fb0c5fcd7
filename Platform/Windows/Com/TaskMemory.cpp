#include "Platform/Windows/WinCom.h"

#include <cstdlib>

// Taken straight from the C heap: this layer sits below the engine's memory manager.
LPVOID CoTaskMemAlloc(SIZE_T bytes)
{
    return std::malloc(bytes ? bytes : 1);
}

void CoTaskMemFree(LPVOID memory)
{
    std::free(memory);
}
