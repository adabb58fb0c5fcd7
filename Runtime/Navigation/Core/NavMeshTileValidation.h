#pragma once
// The checks a tile block passes before the run-time mesh uses it in place:
// its stored counts and indices are outside bytes, so every one of them is
// checked against the block before a link is followed or a section read.

#include "Runtime/Navigation/Core/NavStatus.h"

#include <cstdint>

// NavStatusSuccess, or NavStatusFailure with NavStatusWrongMagic or
// NavStatusWrongVersion (a header not 'DNAV' 13 in the machine's order) or
// NavStatusInvalidParam: a block shorter than its header or its sections, not
// 4-byte aligned, a negative count, more than maxPolys polygons, or an index
// outside its array (polygon vertices and neighbours, vertex counts outside
// 2..6, border directions above 7, areas above 31, detail vertices and
// triangles, tree leaves and escape distances, off-mesh polygons and
// connections). Reads only the first dataSize bytes.
NavStatus ValidateNavMeshTile(const unsigned char* data, int dataSize, std::uint32_t maxPolys);
