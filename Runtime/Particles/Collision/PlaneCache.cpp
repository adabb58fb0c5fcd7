#include "Runtime/Particles/Collision/PlaneCache.h"

#include "Runtime/CoreServices/Hashing/MurmurHash.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace
{
constexpr uint64_t kKeySeed = (uint64_t(0xDEADBEEFu) << 32) | 409413374u;

PlaneCacheKey KeyOfCell(const int32_t cell[3], int direction)
{
    const uint64_t h = MurmurHash64A(cell, 3 * sizeof(int32_t), kKeySeed);
    return {static_cast<uint32_t>(h) ^ static_cast<uint32_t>(direction), static_cast<uint32_t>(h >> 32)};
}

// A cell coordinate: floor(value / size) as a 32-bit integer, when it is one.
bool CellCoordinate(float value, float size, int32_t& out)
{
    const double cell = std::floor(static_cast<double>(value) / static_cast<double>(size));
    if (!(cell >= -2147483648.0 && cell <= 2147483647.0))
        return false;
    out = static_cast<int32_t>(cell);
    return true;
}
} // namespace

int PlaneCacheDirectionIndex(const Vector3f& d)
{
    const float x = std::fabs(d.x), y = std::fabs(d.y), z = std::fabs(d.z);
    if (x >= y && x >= z)
        return d.x > 0.0f ? 0 : 1;
    if (y >= z)
        return d.y > 0.0f ? 2 : 3;
    return d.z > 0.0f ? 4 : 5;
}

bool MakePlaneCacheKey(const Vector3f& point, const Vector3f& direction, float cellSize, PlaneCacheKey& key)
{
    int32_t cell[3];
    if (!CellCoordinate(point.x, cellSize, cell[0]) || !CellCoordinate(point.y, 4.0f * cellSize, cell[1]) ||
        !CellCoordinate(point.z, cellSize, cell[2]))
        return false;
    // The cell the table reserves as its empty key: never stored nor looked up.
    if (cell[0] == INT32_MIN && cell[1] == INT32_MIN && cell[2] == INT32_MIN)
        return false;
    key = KeyOfCell(cell, PlaneCacheDirectionIndex(direction));
    return true;
}

PlaneCache::PlaneCache() : m_Table(32)
{
    const int32_t emptyCell[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    m_Table.set_empty_key(KeyOfCell(emptyCell, 0));
    // No deleted key: entries are never erased, and the one a table would
    // reserve for erasing (cell (0, 0, 0) in direction 0) is a real key that
    // must stay insertable and findable.
}

bool PlaneCache::Insert(const Vector3f& point, const Vector3f& direction, const PlaneCachePlane& plane, uint32_t a,
                        uint32_t b, float cellSize)
{
    PlaneCacheKey key;
    if (!MakePlaneCacheKey(point, direction, cellSize, key))
        return false;
    m_Table[key] = Payload{plane, a, b};
    return true;
}

bool PlaneCache::Lookup(const Vector3f& point, const Vector3f& direction, PlaneCachePlane& plane, uint32_t& a,
                        uint32_t& b, float cellSize) const
{
    PlaneCacheKey key;
    if (!MakePlaneCacheKey(point, direction, cellSize, key))
        return false;
    const Table::const_iterator found = m_Table.find(key);
    if (found == m_Table.end())
        return false;
    plane = found->second.plane;
    a = found->second.a;
    b = found->second.b;
    return true;
}
