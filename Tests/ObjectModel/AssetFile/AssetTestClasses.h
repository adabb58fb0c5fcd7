#pragma once
// Asset classes with fields of every kind the asset-file tests need, under the
// class IDs of Material and Mesh (whose own code lives in higher subsystems).
// They exist only in this test program.

#include "Runtime/CoreServices/Containers/BitField.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <vector>

class TestMaterial : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestMaterial, NamedObject, ClassID(Material))
    DECLARE_OBJECT_SERIALIZE()
public:
    TestMaterial(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    float m_Shininess;
    SInt32 m_Queue;
    Vector3f m_Offset;
    ColorRGBAf m_Color;
    ColorRGBA32 m_Tint;
    BitField m_Mask;
    UInt8 m_Flag;
    // Followed when dependencies are collected.
    PPtr<Object> m_Other;
    std::vector<PPtr<Object>> m_Textures;

    int m_FinishLoadingCalls = 0;
    int m_LastLoadMode = -1;

protected:
    ~TestMaterial() override;
};

class TestMesh : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestMesh, NamedObject, ClassID(Mesh))
    DECLARE_OBJECT_SERIALIZE()
public:
    TestMesh(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;

    // The resource-image slot the vertices are read from (-1: inline).
    SInt32 m_ImageSlot;
    dynamic_array<Vector3f> m_Vertices;

protected:
    ~TestMesh() override;
};
