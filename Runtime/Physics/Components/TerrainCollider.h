#pragma once
// TerrainCollider: a terrain's collision surface. One kit height-field shape
// over the height field the terrain module keeps for the terrain data's
// heightmap, at the transform's world position (the transform's rotation and
// scale are not used), and, while the application plays, one static capsule
// actor per placed tree whose prototype's prefab has a CapsuleCollider.
//
//   collider->SetTerrainData(data->GetInstanceID());  // builds at once, enabled or not
//   NxShape* surface = collider->GetShape();           // null without data or height field
//
// Everything about the terrain data is asked of the terrain module through
// GetTerrainInterface(); without it there is no surface and no tree.
// Tree actors stay where they were made when the transform moves; the next
// build places them anew.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Physics/Components/Collider.h"
#include "Runtime/Scene/Settings/TableClassReference.h"

#include <vector>

class TerrainCollider : public Collider
{
    REGISTER_DERIVED_CLASS(TerrainCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    TerrainCollider(MemoryLabel label, ObjectCreationMode mode);

    // Releases the shapes when the terrain data goes ("OnTerrainChanged" with 256).
    static void InitializeClass();
    static void CleanupClass() {}

    bool AcceptsMaterial() const override { return false; }
    void Create(Rigidbody* ignore) override;
    // The transform's scale is not used.
    void ApplyScale() override {}
    void Cleanup() override;
    void TransformChanged(int mask) override;
    void SetStaticPose() override;

    // The terrain data (class TerrainData), or null.
    Object* GetTerrainData() const;
    InstanceID GetTerrainDataInstanceID() const { return m_TerrainData.GetInstanceID(); }
    // A different value is stored and the collider is built again at once.
    void SetTerrainData(InstanceID terrainData);
    bool GetCreateTreeColliders() const { return m_CreateTreeColliders; }
    // Takes effect at the next build.
    void SetCreateTreeColliders(bool create) { m_CreateTreeColliders = create; }

    // 1 / the terrain's size per axis, as of the last build; texture
    // coordinates of hits on the surface are measured with it.
    const Vector3f& GetInverseTerrainSize() const { return m_InverseTerrainSize; }
    // The shapes of the tree actors of the last build.
    const std::vector<NxShape*>& GetTreeShapes() const { return m_TreeShapes; }

protected:
    ~TerrainCollider() override;

private:
    void CreateTrees(Object& terrainData);
    void ReleaseTrees();
    void LeaveHeightmap();

    TableClassPPtr<ClassID(TerrainData)> m_TerrainData;
    bool m_CreateTreeColliders;
    // The terrain data whose heightmap lists this collider; 0 when none does.
    InstanceID m_ListedIn;
    std::vector<NxShape*> m_TreeShapes;
    Vector3f m_InverseTerrainSize;
};
