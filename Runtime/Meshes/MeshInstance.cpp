/*
 * Gives an owner its own instance of a mesh, recognised on later calls by the owner's instance ID
 * stored in it.
 */
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"

#include <string>

Mesh* Mesh::GetInstantiatedMesh(Mesh* mesh, Object& owner)
{
    const InstanceID ownerID = owner.GetInstanceID();
    // The caller must keep the returned pointer: passing the source mesh again fails this test and
    // makes another copy.
    if (mesh && mesh->m_InstanceOwnerID == ownerID)
        return mesh;
    // Only reports; the instance is still created.
    if (!IsApplicationPlaying())
        ErrorStringObject("Instantiating mesh due to calling MeshFilter.mesh during edit mode. This will leak meshes. "
                          "Please use MeshFilter.sharedMesh instead.",
                          ownerID);

    auto* instance = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    if (!instance)
        return nullptr;
    if (mesh && mesh->m_VertexData.GetDataPtr())
    {
        CopySerialized(*mesh, *instance);
        instance->SetName((std::string(mesh->GetName()) + " Instance").c_str());
        // Set after the copy, so the ID is the new owner's whatever was copied.
        instance->m_InstanceOwnerID = ownerID;
        return instance;
    }
    // Null mesh or no vertex data: the owner gets an empty mesh under its own name.
    instance->Reset();
    instance->SetName(owner.GetName());
    instance->m_InstanceOwnerID = ownerID;
    instance->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return instance;
}
