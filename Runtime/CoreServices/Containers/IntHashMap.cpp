#include "Runtime/CoreServices/Containers/IntHashMap.h"

uint32_t ComputeHashTableBucketCount(uint32_t elementCount, uint32_t minimum)
{
    uint32_t count = 32;
    // The last power of two a 32-bit count holds; beyond it no table can be made.
    while ((count < minimum || count / 2 <= elementCount) && count < 0x80000000u)
        count *= 2;
    return count;
}
