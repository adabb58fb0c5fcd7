#pragma once
// The hit record of ray casts and sweeps, laid out as the managed RaycastHit:
// the collider reference of the managed struct is pointer-sized and aligned,
// so it sits at byte 40 of 48. The engine writes the native Collider there;
// the script binding replaces it by the collider's managed object.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstddef>
#include <cstdint>

class Collider;
class NxRaycastHit;

struct RaycastHit
{
    Vector3f point;
    Vector3f normal;
    uint32_t faceID = 0;
    float distance = 0;
    Vector2f uv;
    Collider* collider = nullptr;
};

static_assert(offsetof(RaycastHit, collider) == 40 && sizeof(RaycastHit) == 48,
              "RaycastHit must match the managed struct on 64-bit Mono");

// A kit ray hit as scripts see it.
void ConvertRaycastHit(const NxRaycastHit& in, RaycastHit& out);
