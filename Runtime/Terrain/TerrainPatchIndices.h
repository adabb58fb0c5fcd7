#pragma once
// The sixteen index lists of a terrain patch (17 x 17 vertices, vertex (a, b)
// numbered a * 17 + b), one per stitch mask: bit 0 the edge a = 0, bit 1
// a = 16, bit 2 b = 16, bit 3 b = 0. A set bit draws the edge at full detail;
// a clear one uses only its even vertices, to meet a neighbour drawn one level
// coarser. Each list is one triangle strip, made on first use by the mesh
// stripifier and shared by every terrain; the cache is made and freed by the
// runtime's init and clean-up.
//
//   int count = 0;
//   const uint16_t* strip = TerrainPatchIndices::Get(mask, count);

#include <cstdint>
#include <vector>

namespace TerrainPatchIndices
{
// The mask's strip (mask taken modulo 16); count receives its length.
const std::uint16_t* Get(int mask, int& count);
// The mask's triangles before stripping, three indices each, all of one winding
// (negative signed area in (a, b)).
void BuildTriangles(int mask, std::vector<std::uint16_t>& triangles);
} // namespace TerrainPatchIndices
