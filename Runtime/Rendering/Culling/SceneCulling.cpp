#include <cmath>

#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"

CameraCullResults::CameraCullResults()
    : visibleNodes(kMemTempAlloc), objectLightIndices(kMemTempAlloc), objectLightOffsets(kMemTempAlloc),
      shadowCastingLights(kMemTempAlloc), lodMasks(kMemTempAlloc), lodFades(kMemTempAlloc),
      intermediateNodes(kMemTempAlloc)
{
    for (dynamic_array<int>& indices : visibleIndices)
        indices = dynamic_array<int>(kMemTempAlloc);
    sceneCullParameters.results = this;
}

CameraCullResults::~CameraCullResults() = default;

namespace
{
// How far the box reaches along the normal from its centre.
inline float ProjectedExtent(const Vector3f& normal, const Vector3f& extent)
{
    return std::fabs(normal.x) * extent.x + std::fabs(normal.y) * extent.y + std::fabs(normal.z) * extent.z;
}

inline bool BoxInFrontOf(const Plane& plane, const AABB& box)
{
    return Dot(plane.normal, box.m_Center) + plane.distance + ProjectedExtent(plane.normal, box.m_Extent) >= 0.0f;
}
} // namespace

void CullRendererList(const SceneCullingParameters& parameters, const RendererCullingList& list,
                      dynamic_array<int>& visible)
{
    const Plane* planes = parameters.cullingPlanes;
    const int planeCount = parameters.cullingPlaneCount;
    const int farPlane = planeCount >= 6 ? 5 : -1;
    for (size_t i = 0; i < list.count; ++i)
    {
        const int layer = list.nodes[i].layer & 31;
        if ((parameters.cullingMask & (1u << layer)) == 0)
            continue;
        const AABB& box = list.bounds[i];
        bool inside = true;
        for (int p = 0; p < planeCount && inside; ++p)
            inside = BoxInFrontOf(planes[p], box);
        if (!inside)
            continue;
        const float distance = parameters.layerCullDistances[layer];
        if (parameters.layerCullDistanceMode == kCullDistancePlanar && farPlane >= 0)
        {
            // The far plane moved to the layer's own distance along the forward axis.
            if (!BoxInFrontOf(Plane(planes[farPlane].normal, distance), box))
                continue;
        }
        else if (parameters.layerCullDistanceMode == kCullDistanceSpherical && distance > 0.0f)
        {
            const float reach = distance + Magnitude(box.m_Extent);
            if (SqrMagnitude(box.m_Center - parameters.position) > reach * reach)
                continue;
        }
        visible.push_back(static_cast<int>(i));
    }
}
