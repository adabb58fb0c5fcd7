/*
 * Merges equal positions with a chained hash table in one temporary block, then shrinks the
 * positions and rewrites the indices. The checks and allocations that can end the work early come
 * before either array is changed, though remap may already have been resized. True means that at
 * least one vertex was merged.
 */
#include "Runtime/CoreServices/Containers/WeldVertices.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstring>

namespace
{
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

uint32_t PositionHash(const Vector3f& v)
{
    uint32_t h = (FloatBits(v.x) + 11u * FloatBits(v.y) - 17u * FloatBits(v.z)) & 0x7fffffffu;
    // Folds higher bits into the low ones, because the bucket is picked from the low bits alone.
    h = (((h >> 10) ^ h) >> 12) ^ h;
    return h;
}
} // namespace

bool WeldVertices(dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap)
{
    const uint32_t n = static_cast<uint32_t>(positions.size());
    if (n > 0x10000u)
    {
        ErrorString("WeldVertices: more than 65536 vertices cannot be welded into 16-bit indices");
        return false;
    }
    for (uint16_t index : indices)
    {
        if (index >= n)
        {
            ErrorString("WeldVertices: the index buffer names a vertex that does not exist");
            return false;
        }
    }

    // A power of two lets the mask pick a bucket: 5 vertices give 8 buckets, and 0 give 1.
    uint32_t tableSize = 1;
    while (tableSize < n)
        tableSize *= 2;
    int32_t* heads = static_cast<int32_t*>(ZARVO_MALLOC(kMemTempAlloc, sizeof(int32_t) * (tableSize + n)));
    if (!heads)
        return false;
    // One block holds both tables: bucket heads first, then one chain link per possible unique
    // vertex, with -1 ending a chain.
    int32_t* links = heads + tableSize;
    for (uint32_t i = 0; i < tableSize; ++i)
        heads[i] = -1;
    if (!remap.resize(n))
    {
        ZARVO_FREE(heads, kMemTempAlloc);
        return false;
    }

    // Unique positions are compacted to the front as they are found, so a
    // merge-free pass leaves the array exactly as it was.
    uint32_t unique = 0;
    for (uint32_t j = 0; j < n; ++j)
    {
        const Vector3f position = positions[j];
        const uint32_t bucket = PositionHash(position) & (tableSize - 1);
        int32_t match = -1;
        for (int32_t u = heads[bucket]; u != -1; u = links[u])
        {
            if (positions[u] == position)
            {
                match = u;
                break;
            }
        }
        if (match != -1)
        {
            remap[j] = static_cast<uint16_t>(match);
            continue;
        }
        remap[j] = static_cast<uint16_t>(unique);
        // unique never exceeds j, so this overwrites no position still to be read. Positions A, B,
        // A, C give remap 0, 1, 0, 2 and leave A, B, C in front.
        positions[unique] = position;
        links[unique] = heads[bucket];
        heads[bucket] = static_cast<int32_t>(unique);
        ++unique;
    }
    ZARVO_FREE(heads, kMemTempAlloc);

    // Nothing merged, so remap maps each vertex to itself and the indices already fit.
    if (unique == n)
        return false;
    positions.resize(unique);
    for (uint16_t& index : indices)
        index = remap[index];
    return true;
}
