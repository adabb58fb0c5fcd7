#pragma once
// Run-time off-mesh links: links between two points made while the game runs
// (the OffMeshLink component's), kept per tile slot beside the immutable tile
// blocks. A run-time link is named by a PolyRef of its start tile whose
// polygon index is at or above the tile's polyCount: index polyCount + k is
// record k of that tile. The same side data holds the extra links that join a
// tile's polygons to run-time links. TiledNavMesh owns and changes them.

#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <cstdint>

struct DynamicOffMeshLink
{
    float start[3];          // requested end points
    float end[3];
    float radius;            // walkableRadius of the start tile
    float costOverride;      // -1: none
    std::uint8_t bidirectional;
    std::uint8_t side;       // direction of the end tile from the start tile, 0xFF the same tile
    std::uint32_t userId;
    std::int32_t firstLink;  // head of the record's own links (start tile's pool); -1 while the record is free
    float startOnMesh[3];    // nearest points on the start and end polygons
    float endOnMesh[3];
    std::uint16_t linkType;
    std::int32_t area;       // 0..31
    std::int32_t next;       // tile list or free list
};

// The run-time side data of one tile slot.
struct TileDynamicData
{
    std::int32_t polyCount;
    std::int32_t* polyFirst;  // per polygon: head of its extra links, -1 none
    std::int32_t linkFree;
    std::int32_t linkCapacity;
    NavMeshLink* links;       // next -1 (kNavMeshNullLink) ends a list
    std::int32_t recordFree;
    std::int32_t recordCapacity;
    DynamicOffMeshLink* records;
    std::int32_t firstRecord;
};
