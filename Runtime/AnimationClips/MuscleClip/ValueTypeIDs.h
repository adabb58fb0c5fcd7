#pragma once
// The well-known value names of animated values and their identifiers, the
// CRC-32 of each name. A muscle clip's value description tags each value with
// one (transform values come in groups that start with PositionX, QuaternionX
// or ScaleX); the controller bindings find the gravity weight by its own.

#include <cstdint>

constexpr int kWellKnownNameCount = 103;

// The entries other code names; the table holds 103 ("T", "Q", "S", ... "DynamicCurve").
enum BuiltInValueType
{
    kValueGravityWeight = 43,
    kValuePositionX = 92,
    kValuePositionY = 93,
    kValuePositionZ = 94,
    kValueQuaternionX = 95,
    kValueQuaternionY = 96,
    kValueQuaternionZ = 97,
    kValueQuaternionW = 98,
    kValueScaleX = 99,
    kValueScaleY = 100,
    kValueScaleZ = 101,
    kValueDynamicCurve = 102,
};

// Entry index's name and its CRC-32 (the table is hashed on first use, from
// any thread); "" and 0 outside 0..102.
const char* GetWellKnownName(int index);
uint32_t GetWellKnownNameID(int index);

inline const char* GetValueTypeName(BuiltInValueType type)
{
    return GetWellKnownName(type);
}
inline uint32_t GetValueTypeID(BuiltInValueType type)
{
    return GetWellKnownNameID(type);
}
