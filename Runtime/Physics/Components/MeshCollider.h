#pragma once
// MeshCollider: a collider shaped by an engine mesh, either its triangles or
// the convex hull of its points. Unscaled colliders share the mesh's own
// cooked forms; a scaled one, or any built after the mesh changed, cooks a
// private form that lives as long as its shape.
//
//   collider->SetSharedMesh(mesh->GetInstanceID());   // cooks and builds the shape
//   collider->SetConvex(true);                         // rebuilt as the hull
//
// The shape keeps the geometry it was cooked from until it is next built;
// destroying the mesh removes the shape.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/Components/Collider.h"

class MeshCollider : public Collider
{
    REGISTER_DERIVED_CLASS(MeshCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshCollider(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    void Create(Rigidbody* ignore) override;
    // A new scale cooks the mesh again.
    void ApplyScale() override { Create(nullptr); }
    void Cleanup() override;
    void Recreate() override;
    void TransformChanged(int mask) override;

    Mesh* GetSharedMesh() const;
    InstanceID GetSharedMeshID() const { return m_Mesh.GetInstanceID(); }
    void SetSharedMesh(InstanceID mesh);
    bool GetConvex() const { return m_Convex; }
    void SetConvex(bool convex);
    bool GetSmoothSphereCollisions() const { return m_SmoothSphereCollisions; }
    void SetSmoothSphereCollisions(bool smooth);
    // Whether the shape stands on the mesh's shared form.
    bool UsesSharedMesh() const { return m_UsesSharedMesh; }

protected:
    ~MeshCollider() override;

private:
    // The shape over an engine mesh (triangle or convex) made already.
    void CreateShapeFromMesh(void* physicsMesh, bool convex, Rigidbody* ignore);

    bool m_SmoothSphereCollisions;
    bool m_Convex;
    PPtr<Mesh> m_Mesh;
    bool m_UsesSharedMesh = false;
    InstanceID m_ShapeMeshID = 0;
    Mesh::UserNode m_MeshNode;
};
