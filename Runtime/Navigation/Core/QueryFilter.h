#pragma once
// What a navigation query may enter and what it costs: a polygon passes when
// its flags share a bit with the include mask; a step across a polygon costs
// its length times the cost of the polygon's area (the navigation layers).

#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <cstdint>

struct QueryFilter
{
    float areaCost[kNavMeshMaxAreas];
    std::uint32_t includeFlags;

    QueryFilter() : includeFlags(0xFFFFFFFFu)
    {
        for (float& cost : areaCost)
            cost = 1.0f;
    }

    float GetAreaCost(int area) const { return areaCost[area]; }
    void SetAreaCost(int area, float cost) { areaCost[area] = cost; }
    std::uint32_t GetIncludeFlags() const { return includeFlags; }
    void SetIncludeFlags(std::uint32_t flags) { includeFlags = flags; }
    bool PassFlags(std::uint32_t polyFlags) const { return (polyFlags & includeFlags) != 0; }
};
