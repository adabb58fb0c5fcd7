#include "Runtime/AnimationClips/MuscleClip/ValueTypeIDs.h"

#include "Runtime/CoreServices/Hashing/CRC32.h"

#include <array>

const char* GetValueTypeName(BuiltInValueType type)
{
    switch (type)
    {
    case kValueGravityWeight: return "GravityWeight";
    case kValuePositionX: return "PositionX";
    case kValuePositionY: return "PositionY";
    case kValuePositionZ: return "PositionZ";
    case kValueQuaternionX: return "QuaternionX";
    case kValueQuaternionY: return "QuaternionY";
    case kValueQuaternionZ: return "QuaternionZ";
    case kValueQuaternionW: return "QuaternionW";
    case kValueScaleX: return "ScaleX";
    case kValueScaleY: return "ScaleY";
    case kValueScaleZ: return "ScaleZ";
    case kValueDynamicCurve: return "DynamicCurve";
    }
    return "";
}

uint32_t GetValueTypeID(BuiltInValueType type)
{
    // Hashed once, on first use, from any thread (the loading thread reads clips too).
    static const std::array<uint32_t, kValueDynamicCurve + 1> table = [] {
        std::array<uint32_t, kValueDynamicCurve + 1> ids{};
        for (int i = 0; i <= kValueDynamicCurve; ++i)
            if (const char* name = GetValueTypeName(static_cast<BuiltInValueType>(i)); *name != 0)
                ids[i] = ComputeCRC32String(name);
        return ids;
    }();
    return static_cast<unsigned>(type) < table.size() ? table[type] : 0;
}
