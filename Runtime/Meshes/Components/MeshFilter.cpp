/*
 * Holds a game object's mesh reference and pushes its instance ID to the MeshRenderer and the mesh
 * particle emitter beside it. The push happens after loading and whenever the reference is set,
 * and the renderer also gets it when a component is added later. GetInstantiatedMesh can replace
 * the reference with another mesh and sends that through the same setter, so all holders stay in
 * step. The end of the file installs a small service through which primitive creation reaches the
 * mesh and material setters.
 */
#include "Runtime/Meshes/Components/MeshFilter.h"

#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/Meshes/Components/LegacyParticleMeshService.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"

IMPLEMENT_CLASS_HAS_INIT(MeshFilter)

MeshFilter::MeshFilter(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode)
{
}

MeshFilter::~MeshFilter() = default;

void MeshFilter::InitializeClass()
{
    RegisterFieldRename("MeshFilter", "m_LodMesh", "m_Mesh");
    // The added component is not inspected: AssignMeshToRenderer looks up the renderer itself and
    // does nothing if there is none or if it already has this mesh.
    RegisterMessageCallback(
        ClassID(MeshFilter), kOnDidAddComponent,
        [](Object* receiver, int, MessageData&) { static_cast<MeshFilter*>(receiver)->AssignMeshToRenderer(); },
        ClassID(Component));
}

void MeshFilter::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    AssignMeshToRenderer();
    AssignMeshToParticleEmitter();
}

Mesh* MeshFilter::GetSharedMesh() const
{
    return m_Mesh;
}

void MeshFilter::AssignMeshToRenderer()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject)
        return;
    // Exactly a MeshRenderer: a skinned renderer keeps its own mesh.
    auto* renderer = static_cast<MeshRenderer*>(gameObject->FindComponentExactClass(ClassID(MeshRenderer)));
    // The comparison is between instance IDs, so it does not need the mesh object, and a renderer
    // that already has the mesh is left untouched.
    if (renderer && renderer->GetSharedMesh() != m_Mesh.GetInstanceID())
        renderer->SetSharedMesh(m_Mesh.GetInstanceID());
}

void MeshFilter::AssignMeshToParticleEmitter()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject)
        return;
    if (Component* emitter = gameObject->FindComponentExactClass(ClassID(MeshParticleEmitter)))
        LegacyParticleMeshService::Get().SetEmitterMesh(*emitter, m_Mesh.GetInstanceID());
}

void MeshFilter::SetSharedMesh(PPtr<Mesh> mesh)
{
    // The reference is stored first because AssignMeshToParticleEmitter reads m_Mesh. Without a
    // game object the call ends with the store, and a later assign call can hand the mesh on.
    // Unlike AssignMeshToRenderer, this path sets the renderer even when the ID is the same.
    m_Mesh = mesh;
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject)
        return;
    AssignMeshToParticleEmitter();
    if (auto* renderer = static_cast<MeshRenderer*>(gameObject->FindComponentExactClass(ClassID(MeshRenderer))))
        renderer->SetSharedMesh(mesh.GetInstanceID());
}

Mesh* MeshFilter::GetInstantiatedMesh()
{
    Mesh* instance = Mesh::GetInstantiatedMesh(m_Mesh, *this);
    // A different mesh coming back becomes the shared one, so the renderer and emitter switch to
    // it too and the next call starts from it. A null result leaves the current reference in
    // place.
    if (instance && PPtr<Mesh>(instance) != m_Mesh)
        SetSharedMesh(PPtr<Mesh>(instance));
    return instance;
}

void MeshFilter::SetInstantiatedMesh(Mesh* mesh)
{
    // No copy is made here; the given mesh takes the same path as a shared one.
    SetSharedMesh(PPtr<Mesh>(mesh));
}

template <class TransferFunction>
void MeshFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Mesh, "m_Mesh", kMetaFlagClassBit11);
}

IMPLEMENT_OBJECT_SERIALIZE(MeshFilter)

namespace
{
// The setters the scene's primitive creation calls without linking this subsystem.
class MeshRendererServicesImpl : public MeshRendererServices
{
public:
    void SetSharedMesh(Component& meshFilter, InstanceID mesh) override
    {
        // A component that is not a MeshFilter fails the cast, and the call does nothing.
        if (MeshFilter* filter = dynamic_object_cast<MeshFilter>(&meshFilter))
            filter->SetSharedMesh(PPtr<Mesh>::FromInstanceID(mesh));
    }
    void SetMaterial(Component& renderer, InstanceID material, int index) override
    {
        // The cast is to the base Renderer, so other kinds of renderer take the material as well
        // as a MeshRenderer.
        if (Renderer* target = dynamic_object_cast<Renderer>(&renderer))
            target->SetMaterial(PPtr<Material>::FromInstanceID(material), index);
    }
};

// Install receives the address of this object, so it has static lifetime and stays valid until the
// cleanup function installs null.
MeshRendererServicesImpl s_MeshRendererServices;

void InstallMeshRendererServices()
{
    MeshRendererServices::Install(&s_MeshRendererServices);
}

void RemoveMeshRendererServices()
{
    MeshRendererServices::Install(nullptr);
}

// Constructing this static registers both functions with the runtime's start-up and cleanup;
// nothing in this file calls them directly.
RegisterRuntimeInitializeAndCleanup s_MeshRendererServicesInitializer(InstallMeshRendererServices,
                                                                      RemoveMeshRendererServices);
} // namespace
