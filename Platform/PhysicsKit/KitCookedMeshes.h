#pragma once
// Inside the kit only: the cooked form that triangle and cloth meshes share
// (tag, version, flags, points, triangles), from the description to the
// stream and back.

#include "Platform/PhysicsKit/NxMeshes.h"

#include <vector>

void KitReportCooking(const char* message);

// Points and triangles given, strides that hold them, finite points within
// the kit's range, indices below numVertices, at most 65,536 points with
// 16-bit indices.
bool KitTrianglesValid(const NxSimpleTriangleMesh& desc);

// Writes a description KitTrianglesValid took; flipped, each triangle's last
// two corners are swapped.
void KitStoreCookedTriangles(const NxSimpleTriangleMesh& desc, NxU32 tag, bool flip, NxStream& stream);

// False for another tag or version, counts beyond the bytes left, unusable
// points or indices out of range; the triangles come back as 32-bit indices.
bool KitReadCookedTriangles(const NxStream& stream, NxU32 tag, NxU32& flags, std::vector<NxVec3>& points,
                            std::vector<NxU32>& triangles);

// Describes the kit's own points and 32-bit triangles (valid while they live).
void KitDescribeTriangles(const std::vector<NxVec3>& points, const std::vector<NxU32>& triangles, NxU32 flags,
                          NxSimpleTriangleMesh& desc);
