/*
 * Checks script-supplied sizes and floats before the engine acts on them. The size checks test the
 * sign first, then the upper limit, and return an unsigned value only when both pass; the float
 * checks just report a bool.
 */
#include "Runtime/ScriptBindings/ScriptingArguments.h"

#include "Runtime/CoreServices/Memory/Allocator.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"

#include <cmath>

static_assert(Scripting::kLargestScriptBlock == Allocator::kMaxBlockSize,
              "a script's largest block is the allocators' largest block");

namespace Scripting
{
size_t CountArgument(int64_t count, size_t elementSize, const char* what)
{
    if (count < 0)
        RaiseArgumentException("%s can't be negative (%lld)", what, static_cast<long long>(count));
    // Dividing the limit avoids a product that could wrap. With 16-byte elements the limit is
    // 134217727, so 134217728 is refused. A zero elementSize skips the test and the division by
    // zero.
    if (elementSize != 0 && uint64_t(count) > kLargestScriptBlock / elementSize)
        RaiseOutOfMemoryException("%s of %lld is more than the engine can allocate (%llu bytes)", what,
                                  static_cast<long long>(count),
                                  static_cast<unsigned long long>(uint64_t(count) * elementSize));
    return size_t(count);
}

uint64_t BufferSizeArgument(int64_t count, int64_t stride, uint64_t largest, const char* what)
{
    if (count <= 0 || stride <= 0)
        RaiseArgumentException("%s needs a count and a stride above 0 (%lld, %lld)", what,
                               static_cast<long long>(count), static_cast<long long>(stride));
    if (largest == 0)
        largest = kLargestScriptBlock;
    // The stride is at least 1 here, so the division is defined. With largest 1024 and stride 12,
    // 85 elements pass (1020 bytes) and 86 are refused.
    if (uint64_t(count) > largest / uint64_t(stride))
        RaiseOutOfMemoryException("%s of %lld elements of %lld bytes is larger than the largest buffer (%llu bytes)",
                                  what, static_cast<long long>(count), static_cast<long long>(stride),
                                  static_cast<unsigned long long>(largest));
    // Cannot overflow: the test above keeps the product within largest.
    return uint64_t(count) * uint64_t(stride);
}

bool IsFiniteArgument(float value)
{
    return std::isfinite(value);
}

bool IsFiniteArgument(const Vector2f& value)
{
    return std::isfinite(value.x) && std::isfinite(value.y);
}
} // namespace Scripting
