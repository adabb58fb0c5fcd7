/*
 * Stands in for the asset, material and mesh subsystems until each installs its service: the
 * getters report the gap and return null, and the setters log an error and change nothing.
 * CreatePrimitive passes such a null on as instance ID 0.
 */
#include "Runtime/Scene/Creation/CreationServices.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

BuiltinResourceServices::~BuiltinResourceServices() = default;

Object* BuiltinResourceServices::GetResource(int, const char*)
{
    ReportMissing("GetResource");
    return nullptr;
}

MaterialServices::~MaterialServices() = default;

Object* MaterialServices::GetDefaultMaterial()
{
    ReportMissing("GetDefaultMaterial");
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
