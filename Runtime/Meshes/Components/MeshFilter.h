#pragma once
// MeshFilter: names the mesh of its GameObject and keeps the GameObject's
// MeshRenderer pointing at the same mesh (also a renderer added later, through
// "OnDidAddComponent"). Scripts reach the shared mesh and, through `mesh`, a
// copy of it that belongs to this filter.

#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Scene/GameObjects/Component.h"

class Mesh;

class MeshFilter : public Component
{
    REGISTER_DERIVED_CLASS(MeshFilter, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshFilter(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void FinishLoading(ObjectLoadMode loadMode) override;

    PPtr<Mesh> GetMeshPPtr() const { return m_Mesh; }
    InstanceID GetSharedMeshID() const { return m_Mesh.GetInstanceID(); }
    Mesh* GetSharedMesh() const;
    // Stores the reference and hands it to the GameObject's MeshRenderer.
    void SetSharedMesh(PPtr<Mesh> mesh);
    // This filter's own copy of the mesh, made on first use (script `mesh`).
    Mesh* GetInstantiatedMesh();
    void SetInstantiatedMesh(Mesh* mesh);
    // Gives the GameObject's MeshRenderer this filter's mesh when it differs.
    void AssignMeshToRenderer();
    // A legacy mesh particle emitter on the game object emits from this mesh.
    void AssignMeshToParticleEmitter();

protected:
    ~MeshFilter() override;

private:
    PPtr<Mesh> m_Mesh;
};
