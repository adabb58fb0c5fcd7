/*
 * Measures a game object, in world space or in its own space. Both functions prefer the renderer's
 * box and fall back to the mesh of the mesh filter; when neither is usable they write a zero box
 * and return false, so the output is set on every path.
 */
#include "Runtime/Meshes/Components/GameObjectBounds.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

bool ComputeGameObjectWorldBounds(const GameObject& gameObject, AABB& out)
{
    Renderer* renderer = gameObject.QueryComponent<Renderer>();
    // An invisible renderer (a particle renderer without particles) has no box of its own.
    if (renderer && renderer->GetEnabled() && renderer->GetVisible() && gameObject.IsActiveInHierarchy())
    {
        out = renderer->GetWorldAABB();
        return true;
    }
    // A sprite renderer's sprite is measured the same way once sprites exist.
    const MeshFilter* filter = gameObject.QueryComponent<MeshFilter>();
    const Mesh* mesh = filter ? filter->GetSharedMesh() : nullptr;
    Transform* transform = gameObject.GetTransformPtr();
    if (mesh && transform)
    {
        Matrix4x4f localToWorld;
        transform->GetLocalToWorldMatrix(localToWorld);
        // The result is an axis-aligned box around the transformed one, so a rotated mesh can get
        // a larger box than it fills.
        out = TransformAABBByMatrix(mesh->GetBounds(), localToWorld);
        return true;
    }
    out = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    return false;
}

bool CalculateLocalAABB(GameObject& gameObject, AABB& out)
{
    Renderer* renderer = gameObject.QueryComponent<Renderer>();
    // Visibility is not asked here, unlike in the world version.
    if (renderer && gameObject.IsActiveInHierarchy() && renderer->GetEnabled())
    {
        const TransformInfo& info = renderer->GetTransformInfo();
        // Chains renderer space to world and world to the game object. Transforming the box once
        // by the product avoids the growth that two successive axis-aligned boxes would bring
        // under rotation.
        const Matrix4x4f toLocal = gameObject.GetTransform().GetWorldToLocalMatrix() * info.worldMatrix;
        out = TransformAABBByMatrix(info.localAABB, toLocal);
        return true;
    }
    if (MeshFilter* filter = gameObject.QueryComponent<MeshFilter>())
    {
        if (Mesh* mesh = filter->GetSharedMesh())
        {
            out = mesh->GetBounds();
            return true;
        }
    }
    out = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    return false;
}
