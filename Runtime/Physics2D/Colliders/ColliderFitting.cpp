/*
 * Turns the local 3D bounds of a collider's game object into a flat center and half size, and
 * writes both outputs together at the end, so a false return leaves the caller's values untouched.
 */
#include "Runtime/Physics2D/Colliders/ColliderFitting.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/Meshes/Components/GameObjectBounds.h"
#include "Runtime/Physics2D/Colliders/Collider2D.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

bool GetLocalBounds2D(Collider2D& collider, Vector2f& center, Vector2f& extents)
{
    GameObject* gameObject = collider.GetGameObjectPtr();
    AABB bounds;
    if (!gameObject || !CalculateLocalAABB(*gameObject, bounds))
        return false;
    const Vector3f c = bounds.GetCenter();
    const Vector3f e = bounds.GetExtent();
    // z is not tested, as it is dropped below.
    if (!IsFinite(c.x) || !IsFinite(c.y) || !IsFinite(e.x) || !IsFinite(e.y))
        return false;
    center = Vector2f(c.x, c.y);
    extents = Vector2f(e.x, e.y);
    return true;
}
