/*
 * Derives a radius, height and top from a game object's local bounds, or returns fixed defaults.
 */
#include "Runtime/Navigation/Components/BoundsFit.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/Meshes/Components/GameObjectBounds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <algorithm>

BoundsFit FitToBounds(GameObject* gameObject)
{
    AABB bounds;
    if (!gameObject || !CalculateLocalAABB(*gameObject, bounds))
        return BoundsFit{0.5f, 2.0f, 0.0f};
    const Vector3f& centre = bounds.GetCenter();
    const Vector3f& extent = bounds.GetExtent();
    const float top = centre.y + extent.y;
    // A centre y of 0.25 and extent y of 1 give top 1.25, height 2.5.
    return BoundsFit{std::max(centre.x + extent.x, centre.z + extent.z), 2.0f * top, top};
}
