#pragma once
// MeshFilter: names the mesh its GameObject shows; the GameObject's mesh
// renderer draws it. For now the registered component with its mesh
// reference; the mesh itself comes with the meshes subsystem.

#include "Runtime/Scene/GameObjects/Component.h"

class MeshFilter : public Component
{
    REGISTER_DERIVED_CLASS(MeshFilter, Component)
public:
    MeshFilter(MemoryLabel label, ObjectCreationMode mode);

    InstanceID GetSharedMeshID() const { return m_Mesh; }
    // Stores the reference and hands it to the MeshRenderer of the same GameObject.
    void SetSharedMesh(InstanceID mesh);

protected:
    ~MeshFilter() override;

private:
    InstanceID m_Mesh;
};
