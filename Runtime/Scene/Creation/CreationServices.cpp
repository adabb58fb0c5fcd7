#include "Runtime/Scene/Creation/CreationServices.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

BuiltinResourceServices::~BuiltinResourceServices() = default;

Object* BuiltinResourceServices::GetResource(int, const char*)
{
    return nullptr;
}

MaterialServices::~MaterialServices() = default;

Object* MaterialServices::GetDefaultMaterial()
{
    return nullptr;
}

MeshRendererServices::~MeshRendererServices() = default;

void MeshRendererServices::SetSharedMesh(Component&, InstanceID)
{
    // Only reachable if a mesh filter exists without the meshes subsystem's services.
    ErrorString("MeshFilter::SetSharedMesh: the meshes subsystem is not running.");
}

void MeshRendererServices::SetMaterial(Component&, InstanceID, int)
{
    ErrorString("Renderer::SetMaterial: the renderers subsystem is not running.");
}

namespace
{
// The defaults hold no state; statics with constant initialisation are safe at any time.
BuiltinResourceServices s_NoBuiltinResources;
MaterialServices s_NoMaterials;
MeshRendererServices s_NoMeshRenderers;

BuiltinResourceServices* s_BuiltinResources = nullptr;
MaterialServices* s_Materials = nullptr;
MeshRendererServices* s_MeshRenderers = nullptr;
} // namespace

BuiltinResourceServices& GetBuiltinResourceServices()
{
    return s_BuiltinResources ? *s_BuiltinResources : s_NoBuiltinResources;
}

void SetBuiltinResourceServices(BuiltinResourceServices* services)
{
    s_BuiltinResources = services;
}

MaterialServices& GetMaterialServices()
{
    return s_Materials ? *s_Materials : s_NoMaterials;
}

void SetMaterialServices(MaterialServices* services)
{
    s_Materials = services;
}

MeshRendererServices& GetMeshRendererServices()
{
    return s_MeshRenderers ? *s_MeshRenderers : s_NoMeshRenderers;
}

void SetMeshRendererServices(MeshRendererServices* services)
{
    s_MeshRenderers = services;
}
