#include "Runtime/CoreServices/Math/SimdSupport.h"

#include <atomic>

namespace
{
bool DetectSSE2()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

// Read from job threads while start-up may still be writing it.
std::atomic<bool>& VectorMathFlag()
{
#if defined(__SSE2__)
    static std::atomic<bool> flag{CPUSupportsSSE2()};
#else
    static std::atomic<bool> flag{false};
#endif
    return flag;
}
}

bool CPUSupportsSSE2()
{
    static const bool supported = DetectSSE2();
    return supported;
}

bool IsVectorMathEnabled()
{
    return VectorMathFlag().load(std::memory_order_relaxed);
}

void SetVectorMathEnabled(bool enabled)
{
    // The vector code only exists where the compiler could emit it.
#if defined(__SSE2__)
    VectorMathFlag().store(enabled && CPUSupportsSSE2(), std::memory_order_relaxed);
#else
    (void)enabled;
    VectorMathFlag().store(false, std::memory_order_relaxed);
#endif
}
