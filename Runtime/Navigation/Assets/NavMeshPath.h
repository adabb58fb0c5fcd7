#pragma once
// A path across the navigation mesh as scripts hold it (NavMeshPath owns
// one): the polygons from the start's to the end's, the points on the mesh
// they join, and whether the path reaches the wanted end. The stamp is the
// mesh's change counter when the path was made.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <cstdint>

enum NavMeshPathStatus
{
    kPathComplete = 0,
    kPathPartial = 1,
    kPathInvalid = 2,
};

struct NavMeshPath
{
    static constexpr int kMaxPolygons = 256;

    std::uint32_t stamp = 0;
    std::int32_t status = kPathInvalid;
    PolyRef polygons[kMaxPolygons] = {};
    std::int32_t polygonCount = 0;
    Vector3f source = Vector3f(0, 0, 0);
    Vector3f target = Vector3f(0, 0, 0);
};
