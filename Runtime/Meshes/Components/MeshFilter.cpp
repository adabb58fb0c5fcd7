#include "Runtime/Meshes/Components/MeshFilter.h"

#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

IMPLEMENT_CLASS(MeshFilter)

MeshFilter::MeshFilter(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode), m_Mesh(0)
{
}

MeshFilter::~MeshFilter() = default;

void MeshFilter::SetSharedMesh(InstanceID mesh)
{
    m_Mesh = mesh;
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject)
        return;
    if (MeshRenderer* renderer = static_cast<MeshRenderer*>(gameObject->FindComponentDerivedFrom(ClassID(MeshRenderer))))
        renderer->SetSharedMesh(mesh);
}

namespace
{
// The setters the scene's primitive creation calls without linking this subsystem.
class MeshRendererServicesImpl : public MeshRendererServices
{
public:
    void SetSharedMesh(Component& meshFilter, InstanceID mesh) override
    {
        if (MeshFilter* filter = dynamic_object_cast<MeshFilter>(&meshFilter))
            filter->SetSharedMesh(mesh);
    }
    void SetMaterial(Component& renderer, InstanceID material, int index) override
    {
        if (Renderer* target = dynamic_object_cast<Renderer>(&renderer))
            target->SetMaterial(material, index);
    }
};

MeshRendererServicesImpl s_MeshRendererServices;

void InstallMeshRendererServices()
{
    MeshRendererServices::Install(&s_MeshRendererServices);
}

void RemoveMeshRendererServices()
{
    MeshRendererServices::Install(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_MeshRendererServicesInitializer(InstallMeshRendererServices,
                                                                      RemoveMeshRendererServices);
} // namespace
