#pragma once
// What creating primitives asks of the subsystems above the scene: the
// built-in meshes (asset loading), the default material (shaders and
// materials) and the mesh filter and renderer setters (meshes and renderers).
// Each subsystem installs its implementation at start-up:
//
//   BuiltinResourceServices::Install(&s_BuiltinResources);    // asset loading
//   MaterialServices::Install(&s_Materials);                  // shaders and materials
//   MeshRendererServices::Install(&s_MeshRenderers);          // meshes and renderers
//
// Until then the defaults answer as a player without that subsystem: no
// built-in resources, no default material; the setters have nothing to set
// because no mesh filter or renderer can exist without their subsystem.

#include "Runtime/CoreServices/Modules/Service.h"

#include "Runtime/ObjectModel/Object/InstanceID.h"

class Component;
class Object;

class BuiltinResourceServices : public Service<BuiltinResourceServices>
{
public:
    static constexpr const char* kServiceName = "The built-in resources";
    static constexpr const char* kMissingText =
        "The built-in resources are not built into this program: the built-in meshes, shaders and fonts are missing";
    virtual ~BuiltinResourceServices();
    // BuiltinResourceTable::GetResource: the built-in resource of the class
    // and name ("Cube.fbx" of class Mesh), or null.
    virtual Object* GetResource(int classID, const char* name);
};

class MaterialServices : public Service<MaterialServices>
{
public:
    static constexpr const char* kServiceName = "The materials";
    static constexpr const char* kMissingText =
        "Materials are not built into this program: new renderers get no default material";
    virtual ~MaterialServices();
    // The default material ("Diffuse"), created on first use; null when it cannot be.
    virtual Object* GetDefaultMaterial();
};

class MeshRendererServices : public Service<MeshRendererServices>
{
public:
    static constexpr const char* kServiceName = "The meshes and renderers";
    static constexpr const char* kMissingText =
        "Meshes and renderers are not built into this program: created primitives have no mesh and no renderer";
    virtual ~MeshRendererServices();
    // MeshFilter::SetSharedMesh: stores the mesh reference and hands it to the
    // renderers of the same game object.
    virtual void SetSharedMesh(Component& meshFilter, InstanceID mesh);
    // Renderer::SetMaterial: the material reference at the index of the material array.
    virtual void SetMaterial(Component& renderer, InstanceID material, int index);
};
