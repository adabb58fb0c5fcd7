#pragma once
// One vertex of UI geometry (60 bytes): what text layout writes, what canvas
// renderers keep and what canvas batches are made of. Scripts' UIVertex has
// the same layout and is copied word for word.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"

struct UIVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    Vector2f uv0;
    Vector2f uv1;
    Vector4f tangent;
};
static_assert(sizeof(UIVertex) == 60, "the managed UIVertex's layout");
