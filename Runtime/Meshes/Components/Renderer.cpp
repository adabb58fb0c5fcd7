#include "Runtime/Meshes/Components/Renderer.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(Renderer)
IMPLEMENT_CLASS(MeshRenderer)

Renderer::Renderer(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode), m_Materials(kMemBaseObject)
{
}

Renderer::~Renderer() = default;

InstanceID Renderer::GetMaterialID(int index) const
{
    if (index < 0 || index >= GetMaterialCount())
        return 0;
    return m_Materials[index];
}

void Renderer::SetMaterial(InstanceID material, int index)
{
    if (index < 0)
    {
        ErrorStringObject("Renderer::SetMaterial: the material index must not be negative.", GetInstanceID());
        return;
    }
    if (index >= GetMaterialCount())
        m_Materials.resize(static_cast<size_t>(index) + 1);
    if (index < GetMaterialCount())
        m_Materials[index] = material;
}

MeshRenderer::MeshRenderer(MemoryLabel label, ObjectCreationMode mode) : Renderer(label, mode), m_SharedMesh(0)
{
}

MeshRenderer::~MeshRenderer() = default;
