/*
 * Builds and keeps the physics shape of a collider whose geometry comes from a mesh. Setters,
 * loading and transform changes lead to Create, which picks a shared or privately cooked engine
 * mesh and hands it to CreateShapeFromMesh. Cleanup undoes that work, while Recreate puts a new
 * shape over the same engine mesh without cooking. m_UsesSharedMesh tells whether the engine mesh
 * must be released with the shape, and m_ShapeMeshID records the mesh last given to Create, which
 * may differ from m_Mesh after a load.
 */
#include "Runtime/Physics/Components/MeshCollider.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxMeshes.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Cooking/MeshCooking.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"

IMPLEMENT_CLASS_HAS_INIT(MeshCollider)
IMPLEMENT_OBJECT_SERIALIZE(MeshCollider)

MeshCollider::MeshCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_SmoothSphereCollisions(false), m_Convex(false), m_MeshNode(this)
{
}

MeshCollider::~MeshCollider()
{
    m_MeshNode.RemoveFromList();
    // The private mesh goes with the shape; the base would release the shape alone.
    MeshCollider::Cleanup();
}

void MeshCollider::InitializeClass()
{
    // When a mesh is deleted the shape goes, but m_Mesh and m_ShapeMeshID keep their values.
    RegisterMessageCallback(
        ClassID(MeshCollider), kOnDidModifyMeshDelete,
        [](Object* receiver, int, MessageData&) { static_cast<MeshCollider*>(receiver)->Cleanup(); }, ClassID(Mesh));
}

template <class TransferFunction>
void MeshCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_SmoothSphereCollisions, "m_SmoothSphereCollisions");
    transfer.Transfer(m_Convex, "m_Convex");
    // Pads the stream after the two bools so that the mesh reference starts aligned. The order of
    // these calls is part of the saved format.
    transfer.Align();
    transfer.Transfer(m_Mesh, "m_Mesh");
}

void MeshCollider::Reset()
{
    Super::Reset();
    GameObject* gameObject = GetGameObjectPtr();
    // Only an empty reference is filled from the MeshFilter; a mesh already chosen survives the
    // reset.
    if (gameObject && m_Mesh.GetInstanceID() == 0)
    {
        if (MeshFilter* filter = gameObject->QueryComponent<MeshFilter>())
        {
            const PPtr<Mesh> mesh = filter->GetMeshPPtr();
            if (mesh.GetInstanceID() != 0)
            {
                m_Mesh = mesh;
                if (IsActive())
                    Create(nullptr);
            }
        }
    }
    m_SmoothSphereCollisions = false;
    m_Convex = false;
}

// Loading can change the fields under a live shape, so each is compared with what the shape was
// built from. With m_Convex loaded as true over a triangle shape, the types differ and the hull is
// built. Create may leave no shape, hence the repeated tests of m_Shape.
void MeshCollider::FinishLoading(ObjectLoadMode loadMode)
{
    if (m_Shape && m_Convex != (m_Shape->getType() == NX_SHAPE_CONVEX))
        Create(nullptr);
    if (m_Shape)
    {
        NxU32 meshFlags = 0;
        if (NxTriangleMeshShape* triangles = m_Shape->isTriangleMesh())
            meshFlags = triangles->getMeshFlags();
        else if (NxConvexShape* hull = m_Shape->isConvexMesh())
            meshFlags = hull->getMeshFlags();
        if (((meshFlags & NX_MESH_SMOOTH_SPHERE_COLLISIONS) != 0) != m_SmoothSphereCollisions)
            Create(nullptr);
    }
    GameObject* gameObject = GetGameObjectPtr();
    if (m_Shape && m_Mesh.GetInstanceID() != m_ShapeMeshID && gameObject && gameObject->IsActiveInHierarchy())
        Create(nullptr);
    Super::FinishLoading(loadMode);
}

Mesh* MeshCollider::GetSharedMesh() const
{
    return m_Mesh;
}

void MeshCollider::SetSharedMesh(InstanceID mesh)
{
    // The same mesh with a live shape is not cooked again, even if its vertices have changed.
    // Without a shape the call goes on, so a build that failed earlier is tried again.
    if (mesh == m_ShapeMeshID && m_Shape)
        return;
    m_Mesh.SetInstanceID(mesh);
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject && gameObject->IsActiveInHierarchy())
        Create(nullptr);
}

void MeshCollider::SetConvex(bool convex)
{
    m_Convex = convex;
    if (m_Shape)
        Create(nullptr);
}

void MeshCollider::SetSmoothSphereCollisions(bool smooth)
{
    m_SmoothSphereCollisions = smooth;
    if (m_Shape)
        Create(nullptr);
}

void MeshCollider::Create(Rigidbody* ignore)
{
    if (m_Shape)
        Cleanup();
    Mesh* mesh = m_Mesh;
    if (!mesh)
    {
        m_ShapeMeshID = 0;
        return;
    }
    m_ShapeMeshID = mesh->GetInstanceID();
    if (mesh->GetVertexCount() == 0 || mesh->GetPrimitiveCount() == 0)
        return;
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject)
        return;
    Matrix4x4f scale;
    // The shared forms hold unscaled geometry, so any scale has to be cooked into the vertices. A
    // collider scaled by (2, 2, 2) gets a private mesh; one at (1, 1, 1) takes the shared form
    // unless the mesh is marked dirty.
    const uint32_t shapeFlags = gameObject->GetTransform().GetWorldScaleMatrix(scale) &
                                (kUniformScale | kNonUniformScale | kOddNegativeScale);
    void* physicsMesh = nullptr;
    if (shapeFlags == 0 && !mesh->IsSharedCollisionMeshDirty())
    {
        physicsMesh = m_Convex ? mesh->GetSharedConvexMesh() : mesh->GetSharedTriangleMesh();
        m_UsesSharedMesh = true;
    }
    else
    {
        physicsMesh = CreatePhysicsMeshFromMesh(*mesh, m_Convex, scale, shapeFlags);
        m_UsesSharedMesh = false;
    }
    if (!physicsMesh)
        return;
    mesh->AddObjectUser(m_MeshNode);
    CreateShapeFromMesh(physicsMesh, m_Convex, ignore);
    // A shape the kit refused leaves a private mesh no one holds.
    if (!m_Shape && !m_UsesSharedMesh)
        ReleasePhysicsMesh(m_Convex, physicsMesh);
}

// The casts are unchecked: convex must describe physicsMesh itself, which is why Recreate passes
// the old shape's type and not m_Convex.
void MeshCollider::CreateShapeFromMesh(void* physicsMesh, bool convex, Rigidbody* ignore)
{
    const NxU32 meshFlags = m_SmoothSphereCollisions ? NX_MESH_SMOOTH_SPHERE_COLLISIONS : 0;
    if (convex)
    {
        NxConvexShapeDesc desc;
        desc.meshData = static_cast<NxConvexMesh*>(physicsMesh);
        desc.meshFlags = meshFlags;
        CreateShape(desc, true, ignore);
    }
    else
    {
        NxTriangleMeshShapeDesc desc;
        desc.meshData = static_cast<NxTriangleMesh*>(physicsMesh);
        desc.meshFlags = meshFlags;
        CreateShape(desc, true, ignore);
    }
}

void MeshCollider::Cleanup()
{
    // Comes before the shape test because Create links the node before it knows whether the kit
    // accepts the shape.
    m_MeshNode.RemoveFromList();
    if (!m_Shape)
        return;
    // Ask the shape, not m_Convex: SetConvex(false) on a hull has already cleared the field when
    // Create calls this, yet the mesh to release is still convex. Both values must be read before
    // the base releases the shape.
    const bool convex = m_Shape->getType() == NX_SHAPE_CONVEX;
    void* physicsMesh = convex ? static_cast<void*>(m_Shape->convexMesh()) : m_Shape->triangleMesh();
    Collider::Cleanup();
    if (!m_UsesSharedMesh)
        ReleasePhysicsMesh(convex, physicsMesh);
}

void MeshCollider::Recreate()
{
    if (!m_Shape)
        return;
    const bool convex = m_Shape->getType() == NX_SHAPE_CONVEX;
    void* physicsMesh = convex ? static_cast<void*>(m_Shape->convexMesh()) : m_Shape->triangleMesh();
    // The base releases the shape alone: the engine mesh stays for the new one.
    Collider::Cleanup();
    CreateShapeFromMesh(physicsMesh, convex, nullptr);
    if (!m_Shape && !m_UsesSharedMesh)
        ReleasePhysicsMesh(convex, physicsMesh);
}

void MeshCollider::TransformChanged(int mask)
{
    if (!m_Shape)
    {
        Collider::TransformChanged(mask);
        GameObject* gameObject = GetGameObjectPtr();
        // A collider left without a shape gets another try at building one whenever its transform
        // changes.
        if (gameObject && gameObject->IsActiveInHierarchy() && m_Enabled)
            Create(nullptr);
        return;
    }
    PrimitiveTransformChanged(mask, Vector3f(0, 0, 0), Quaternionf::identity());
}
