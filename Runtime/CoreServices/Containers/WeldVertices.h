#pragma once
// Welds vertices with identical positions (ordinary float equality), as mesh
// collision data wants them.

#include "Runtime/CoreServices/Containers/DynamicArray.h"

#include <cstdint>

struct Vector3f;

// Compacts positions to the unique ones (first occurrence order), fills remap
// (old vertex -> unique vertex) and rewrites indices through it. Returns false,
// changing neither positions nor indices, when no two vertices share a position,
// or when the data cannot be welded into 16-bit indices (more than 65536
// vertices, or an index that names no vertex; logged).
bool WeldVertices(dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap);
