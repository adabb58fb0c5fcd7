#pragma once
// Scenes of mesh cubes for the rendering tests and benchmarks that draw on a
// real device: the managers a camera frame needs, a cube mesh with a normal
// per face, active game objects with a transform and a mesh renderer, and
// renderers combined into one static batch.
//
//   StartRenderingScene();
//   Mesh* cube = MakeCubeMesh();
//   GameObject& box = AddCubeObject(*cube, *material, Vector3f(0, 1, 0));

#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshCombiner.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

#include <cstdint>
#include <vector>

// An object of class T, created and reset as code makes one.
template <class T>
T* NewSceneObject()
{
    auto* object =
        static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}

// The scene managers, the renderer registry, the render and light managers,
// the temporary render textures and the shader system, each made once.
inline void StartRenderingScene()
{
    StartSceneManagers();
    BuildMessageDispatchSupport();
    ClassRegistry::RunPostInitializeCallbacks();
    if (!GetSceneRendererRegistryPtr())
        CreateSceneRendererRegistry();
    if (!GetRenderManagerPtr())
        CreateRenderManager();
    if (!GetLightManagerPtr())
        CreateLightManager();
    if (!IsTemporaryRenderTexturePool())
        CreateTemporaryRenderTexturePool();
    InitializeShaderSystem();
}

// A unit cube of four vertices per face, so each face has its own normal,
// wound like the built-in "Cube.fbx" so that culling keeps the faces turned
// to the camera.
inline void CubeGeometry(std::vector<Vector3f>& positions, std::vector<Vector3f>& normals,
                         std::vector<uint32_t>& indices)
{
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-0.5f, 0.5f})
        {
            const uint32_t first = uint32_t(positions.size());
            for (int corner = 0; corner < 4; ++corner)
            {
                float p[3] = {};
                float n[3] = {};
                p[axis] = side;
                p[(axis + 1) % 3] = (corner & 1) ? 0.5f : -0.5f;
                p[(axis + 2) % 3] = (corner & 2) ? 0.5f : -0.5f;
                n[axis] = side * 2.0f;
                positions.push_back(Vector3f(p[0], p[1], p[2]));
                normals.push_back(Vector3f(n[0], n[1], n[2]));
            }
            // Each face turns (by the right hand) along its normal, as the
            // built-in cube's do: the face on the negative side of each axis runs
            // the other way round.
            static const uint32_t outward[2][6] = {{0, 3, 1, 0, 2, 3}, {0, 1, 3, 0, 3, 2}};
            for (uint32_t i : outward[side > 0.0f])
                indices.push_back(first + i);
        }
}

inline Mesh* MakeCubeMesh()
{
    std::vector<Vector3f> positions, normals;
    std::vector<uint32_t> indices;
    CubeGeometry(positions, normals, indices);
    Mesh* mesh = NewSceneObject<Mesh>();
    mesh->SetVertices(positions.data(), uint32_t(positions.size()));
    mesh->SetNormals(normals.data(), uint32_t(normals.size()));
    mesh->SetTriangles(indices.data(), uint32_t(indices.size()), 0);
    return mesh;
}

// An active game object drawing the mesh with the material.
inline GameObject& AddCubeObject(Mesh& mesh, Material& material, const Vector3f& position,
                                 const Vector3f& scale = Vector3f(1, 1, 1))
{
    GameObject* cube = NewSceneObject<GameObject>();
    cube->AttachComponent(*NewSceneObject<Transform>());
    MeshRenderer* renderer = NewSceneObject<MeshRenderer>();
    cube->AttachComponent(*renderer);
    renderer->SetSharedMesh(mesh.GetInstanceID());
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(&material, 0);
    cube->Activate();
    cube->GetTransform().SetPosition(position);
    cube->GetTransform().SetLocalScale(scale);
    return *cube;
}

// The renderers' meshes combined where they stand into one new mesh, one
// sub-mesh per renderer, each renderer pointed at its own: what static
// batching makes of static objects. The caller destroys the mesh.
inline Mesh* CombineStatically(const std::vector<MeshRenderer*>& renderers)
{
    CombineInstances vertices, indices;
    int vertexOffset = 0;
    for (MeshRenderer* renderer : renderers)
    {
        CombineInstance instance;
        instance.mesh = static_cast<Mesh*>(Object::IDToPointer(renderer->GetSharedMesh()));
        renderer->GetGameObject().GetTransform().GetLocalToWorldMatrix(instance.transform);
        vertices.push_back(instance);
        instance.vertexOffset = vertexOffset;
        indices.push_back(instance);
        vertexOffset += instance.mesh ? int(instance.mesh->GetVertexCount()) : 0;
    }
    auto* batch = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    batch->Reset();
    batch->FinishLoading(kDefaultAwakeFromLoad);
    CombineVerticesForStaticBatching(vertices, "Combined Mesh", *batch);
    CombineIndicesForStaticBatching(indices, *batch);
    batch->SetIsReadable(false);
    batch->SetKeepIndices(true);
    batch->FinishLoading(kDefaultAwakeFromLoad);
    for (size_t i = 0; i < renderers.size(); ++i)
    {
        renderers[i]->SetSharedMesh(batch->GetInstanceID());
        renderers[i]->SetSubsetIndex(0, int(i));
    }
    return batch;
}
