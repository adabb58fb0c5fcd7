#pragma once
// Renderer: the abstract base of the components that draw (mesh, skinned,
// sprite, particle renderers ...), and MeshRenderer, which draws its
// GameObject's MeshFilter mesh. For now the registered components with their
// material slots and the mesh the filter hands over; drawing comes with the
// rendering subsystems.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Scene/GameObjects/Component.h"

class Renderer : public Component
{
    REGISTER_DERIVED_CLASS(Renderer, Component)
public:
    Renderer(MemoryLabel label, ObjectCreationMode mode);

    int GetMaterialCount() const { return static_cast<int>(m_Materials.size()); }
    // 0 for an empty slot or an index past the array.
    InstanceID GetMaterialID(int index) const;
    // Stores the material at the index, growing the array to reach it; negative indices are refused.
    void SetMaterial(InstanceID material, int index);

protected:
    ~Renderer() override;

private:
    dynamic_array<InstanceID> m_Materials;
};

class MeshRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(MeshRenderer, Renderer)
public:
    MeshRenderer(MemoryLabel label, ObjectCreationMode mode);

    // The mesh its GameObject's MeshFilter handed over.
    InstanceID GetSharedMeshID() const { return m_SharedMesh; }
    void SetSharedMesh(InstanceID mesh) { m_SharedMesh = mesh; }

protected:
    ~MeshRenderer() override;

private:
    InstanceID m_SharedMesh;
};
