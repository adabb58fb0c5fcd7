#pragma once
// Type identifiers of animated values: the CRC-32 of the value type's name.
// A muscle clip's value description tags each value with one; transform values
// come in groups that start with PositionX, QuaternionX or ScaleX.

#include <cstdint>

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

const char* GetValueTypeName(BuiltInValueType type);
// CRC-32 of the type's name, computed once.
uint32_t GetValueTypeID(BuiltInValueType type);
