/*
 * Stands in for a terrain by keeping a height grid in memory and cooking it into a physics height
 * field on demand. The interface methods take the Object they are handed as a TestTerrainData and
 * read or change it directly. Editing the grid through Resize, SetHeights or SetHole drops the
 * cached height field, and the next GetHeightField builds another from the whole grid. Colliders
 * come and go by instance ID, and the destructor messages those still listed. The material index
 * is baked into the samples, so writing that field directly needs an InvalidateHeightField call to
 * take effect.
 */
#include "Tests/Physics/TestTerrain.h"

#include "Platform/PhysicsKit/NxHeightField.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <algorithm>

IMPLEMENT_CLASS(TestTerrainData)

namespace
{
// The hole material: the scene's zero-friction material, which terrain samples never carry otherwise.
constexpr uint8_t kHoleMaterial = 1;

// The cast is unchecked: the object must have been created as a TestTerrainData.
TestTerrainData& DataOf(Object& terrainData)
{
    return static_cast<TestTerrainData&>(terrainData);
}
} // namespace

TestTerrainData::~TestTerrainData()
{
    // The handlers leave the list: send from a copy.
    const std::vector<int> users = colliders;
    // Each ID is looked up just before its message, so one that no longer leads to a component is
    // skipped.
    for (int id : users)
        if (auto* collider = dynamic_object_cast<Component>(Object::IDToPointer(id)))
        {
            MessageData data;
            data.SetInt(256);
            collider->SendMessage(kOnTerrainChanged, data);
        }
    // Released last, so the height field still exists while the handlers above run.
    InvalidateHeightField();
}

// Earlier heights and holes are lost, even when the size stays the same.
void TestTerrainData::Resize(int newRows, int newColumns)
{
    rows = newRows;
    columns = newColumns;
    heights.assign(static_cast<size_t>(rows) * columns, 0);
    holes.assign(heights.size(), false);
    InvalidateHeightField();
}

// Samples lie row by row: with 17 columns, row 2 and column 3 is index 2 * 17 + 3 = 37.
void TestTerrainData::SetHeights(const std::function<int16_t(int row, int column)>& height)
{
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            heights[static_cast<size_t>(row) * columns + column] = height(row, column);
    InvalidateHeightField();
}

// Row and column must lie inside the grid. SetHeights leaves the hole in place; Resize clears it.
void TestTerrainData::SetHole(int row, int column)
{
    holes[static_cast<size_t>(row) * columns + column] = true;
    InvalidateHeightField();
}

void TestTerrainData::InvalidateHeightField()
{
    if (m_HeightField)
        if (PhysicsModuleInterface* physics = GetPhysicsInterface())
            physics->ReleaseHeightField(m_HeightField);
    // Cleared even without a physics module, so a stale pointer is never handed out.
    m_HeightField = nullptr;
}

// A null result is not remembered: the next call tries again.
NxHeightField* TestTerrainData::GetHeightField()
{
    if (m_HeightField)
        return m_HeightField;
    PhysicsModuleInterface* physics = GetPhysicsInterface();
    if (!physics)
        return nullptr;
    // Both triangles of a sample carry the low seven bits of the material.
    std::vector<NxHeightFieldSample> samples(heights.size());
    // An index of 130 would become 2 here.
    const uint8_t material = static_cast<uint8_t>(materialIndex & 0x7F);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const uint8_t own = holes[i] ? kHoleMaterial : material;
        samples[i] = NxHeightFieldSample{heights[i], own, 1, own, 0};
    }
    NxHeightFieldDesc desc;
    desc.nbRows = static_cast<NxU32>(rows);
    desc.nbColumns = static_cast<NxU32>(columns);
    // The descriptor merely points at the samples, so the vector must outlive the create call.
    desc.samples = samples.data();
    desc.sampleStride = sizeof(NxHeightFieldSample);
    desc.convexEdgeThreshold = 4;
    m_HeightField = static_cast<NxHeightField*>(physics->CreateHeightField(&desc));
    return m_HeightField;
}

// Rows run along x, and n samples span n - 1 cells: 17 rows at scale 2 measure 32. The height is
// scale.y as it stands.
Vector3f TestTerrainData::GetSize() const
{
    return Vector3f((rows - 1) * scale.x, scale.y, (columns - 1) * scale.z);
}

TestTerrainData* MakeTestTerrainData(int rows, int columns, const Vector3f& scale)
{
    auto* data = static_cast<TestTerrainData*>(
        Object::CreateByClassID(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
    data->Reset();
    data->Resize(rows, columns);
    data->scale = scale;
    return data;
}

TestTerrainInterface::TestTerrainInterface()
{
    SetTerrainInterface(this);
}

// Leaves no interface installed rather than an earlier one, so two of these must not overlap.
TestTerrainInterface::~TestTerrainInterface()
{
    SetTerrainInterface(nullptr);
}

NxHeightField* TestTerrainInterface::GetHeightField(Object& terrainData)
{
    return DataOf(terrainData).GetHeightField();
}

int TestTerrainInterface::GetMaterialIndex(Object& terrainData)
{
    return DataOf(terrainData).materialIndex;
}

Vector3f TestTerrainInterface::GetTerrainSize(Object& terrainData)
{
    return DataOf(terrainData).GetSize();
}

Vector3f TestTerrainInterface::GetHeightmapScale(Object& terrainData)
{
    return DataOf(terrainData).scale;
}

void TestTerrainInterface::AddTerrainCollider(Object& terrainData, Object& collider)
{
    std::vector<int>& list = DataOf(terrainData).colliders;
    // A collider added twice is listed once, and so gets a single message when the data goes.
    if (std::find(list.begin(), list.end(), collider.GetInstanceID()) == list.end())
        list.push_back(collider.GetInstanceID());
}

void TestTerrainInterface::RemoveTerrainCollider(Object& terrainData, Object& collider)
{
    std::vector<int>& list = DataOf(terrainData).colliders;
    list.erase(std::remove(list.begin(), list.end(), collider.GetInstanceID()), list.end());
}

void TestTerrainInterface::GetTreeInstances(Object& terrainData, dynamic_array<TerrainTreeInstance>& out)
{
    const std::vector<TerrainTreeInstance>& trees = DataOf(terrainData).trees;
    out.assign(trees.data(), trees.data() + trees.size());
}

void TestTerrainInterface::GetTreePrototypePrefabs(Object& terrainData, dynamic_array<int>& out)
{
    const std::vector<int>& prefabs = DataOf(terrainData).prototypePrefabs;
    out.assign(prefabs.data(), prefabs.data() + prefabs.size());
}
