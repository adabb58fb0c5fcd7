/*
 * Makes a mesh's physics forms on request and keeps each handle until Release. A mesh loaded on a
 * worker thread goes through PrepareOnLoadingThread and then FinishLoading, which turns the cooked
 * data into usable physics meshes, so the getters are for use only after that step. Without a
 * physics module nothing is made, and a later request simply tries again.
 */
#include "Runtime/Meshes/MeshCollisionCache.h"

#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"

void* MeshCollisionCache::GetTriangleMesh(Mesh& mesh)
{
    if (!m_TriangleMesh)
        if (PhysicsModuleInterface* physics = GetPhysicsInterface())
            m_TriangleMesh = physics->CookAndCreateMesh(mesh, kTriangleMesh);
    return m_TriangleMesh;
}

void* MeshCollisionCache::GetConvexMesh(Mesh& mesh)
{
    if (!m_ConvexMesh)
        if (PhysicsModuleInterface* physics = GetPhysicsInterface())
            m_ConvexMesh = physics->CookAndCreateMesh(mesh, kConvexMesh);
    return m_ConvexMesh;
}

void MeshCollisionCache::MarkDirty()
{
    // With no form built nothing can be stale: one cooked later takes the geometry of that moment.
    if (m_TriangleMesh || m_ConvexMesh)
        m_Dirty = true;
}

void MeshCollisionCache::PrepareOnLoadingThread(Mesh& mesh, int usageFlags)
{
    PhysicsModuleInterface* physics = GetPhysicsInterface();
    if (!physics)
        return;
    if (usageFlags & kCookTrianglesOnLoad)
        m_TriangleMesh = physics->CookMesh(mesh, kTriangleMesh);
    if (usageFlags & kCookConvexOnLoad)
        m_ConvexMesh = physics->CookMesh(mesh, kConvexMesh);
}

void MeshCollisionCache::FinishLoading(int loadMode)
{
    if ((m_TriangleMesh || m_ConvexMesh) && !(loadMode & kDidLoadFromDisk))
        m_Dirty = true;
    if (!(loadMode & kDidLoadFromThread))
        return;
    PhysicsModuleInterface* physics = GetPhysicsInterface();
    if (!physics)
        return;
    // The handles hold cooked data from the loading thread until here.
    if (void* cooked = m_TriangleMesh)
    {
        m_TriangleMesh = physics->CreateMeshFromCookedData(kTriangleMesh, cooked);
        // By now the handle holds the created mesh, so the cooked block has no other holder and is
        // freed here.
        physics->DeleteCookedData(cooked);
    }
    if (void* cooked = m_ConvexMesh)
    {
        m_ConvexMesh = physics->CreateMeshFromCookedData(kConvexMesh, cooked);
        physics->DeleteCookedData(cooked);
    }
}

void MeshCollisionCache::Release()
{
    PhysicsModuleInterface* physics = GetPhysicsInterface();
    if (m_TriangleMesh && physics)
        physics->ReleaseTriangleMesh(m_TriangleMesh);
    if (m_ConvexMesh && physics)
        physics->ReleaseConvexMesh(m_ConvexMesh);
    // Cleared even without a physics module, so no handle outlives this call.
    m_TriangleMesh = nullptr;
    m_ConvexMesh = nullptr;
}
