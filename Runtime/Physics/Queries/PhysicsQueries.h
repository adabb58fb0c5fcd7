#pragma once
// Scene queries are operations of the physics manager (ray casts, capsule
// casts, overlaps) and of the rigid body (sweeps); this is what remains: the
// texture coordinate at a ray hit.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstdint>

class Collider;

// The texture coordinate of set textureChannel (0 or 1; set 1 falls back to
// set 0) at a hit of face faceID with barycentric uv; (0, 0) for colliders
// without a textured surface, or none.
Vector2f CalculateRaycastTexCoord(const Collider* collider, const Vector2f& uv, const Vector3f& point, uint32_t faceID,
                                  int textureChannel);
