#pragma once
// The managed input records that calls return by value, with the managed
// structs' layout (sequential, natural alignment).

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstdint>

struct ScriptLocationInfo
{
    float latitude = 0;
    float longitude = 0;
    float altitude = 0;
    float horizontalAccuracy = 0;
    float verticalAccuracy = 0;
    double timestamp = 0;
};
static_assert(sizeof(ScriptLocationInfo) == 32);

struct ScriptTouch
{
    int32_t fingerId = 0;
    Vector2f position;
    Vector2f deltaPosition;
    float deltaTime = 0;
    int32_t tapCount = 0;
    int32_t phase = 0;
};
static_assert(sizeof(ScriptTouch) == 32);

struct ScriptAccelerationEvent
{
    Vector3f acceleration;
    float deltaTime = 0;
};
static_assert(sizeof(ScriptAccelerationEvent) == 16);
