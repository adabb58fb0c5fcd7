// A stored mesh record. The first byte's low two bits pick the reader (native
// or swapped byte order, the "3.5.0f5" layout, or the type-tree checked reader
// with the code's own tree); the rest is the record. What was read is then
// finished (bounds, skin tables, strips expanded) and every index and channel
// walked, so a record the checks let through cannot send a reader outside its
// data. With bit 2 the mesh is then skinned and baked by a skinned renderer
// (every blend shape at full weight, every bone a transform) and skinned
// again by the frame's skinning pass through a null device; with bit 3 the
// record is a skinned renderer's instead, which then skins and bakes a small
// sound mesh with its stored weights, quality and bounds. Every mesh read is
// also made into one strip (which must name only its own vertices) and
// combined with a mirrored copy of itself.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshCombiner.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <vector>

namespace
{
// Bounds the work of a record that claims absurd bone counts.
constexpr size_t kMaxFuzzedBones = 256;

template <class T>
T* NewObject(int classID)
{
    T* object = static_cast<T*>(Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}

// The skinning pass reaches the device's skin jobs only when a device exists.
void EnsureNullDevice()
{
    static GfxDeviceNull* device = nullptr;
    if (!device)
    {
        device = new GfxDeviceNull();
        SetGfxDevice(device);
    }
}

// Three vertices, two bones, one blend-shape channel: what a stored renderer is bound to.
Mesh& SoundSkinnedMesh()
{
    static Mesh* mesh = nullptr;
    if (mesh)
        return *mesh;
    mesh = NewObject<Mesh>(ClassID(Mesh));
    const Vector3f positions[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0)};
    const Vector3f normals[3] = {Vector3f(0, 0, -1), Vector3f(0, 0, -1), Vector3f(0, 0, -1)};
    mesh->SetVertices(positions, 3);
    mesh->SetNormals(normals, 3);
    const uint32_t triangle[3] = {0, 1, 2};
    mesh->SetTriangles(triangle, 3, 0);
    BoneInfluence skin[3] = {};
    for (int v = 0; v < 3; ++v)
    {
        skin[v].weight[0] = 0.5f;
        skin[v].weight[1] = 0.5f;
        skin[v].boneIndex[1] = v == 2 ? 1 : 0;
    }
    mesh->SetBoneWeights(skin, 3);
    Matrix4x4f poses[2];
    mesh->SetBindposes(poses, 2);
    BlendShapeData& shapes = mesh->GetBlendShapeData();
    MeshBlendShapeChannel channel;
    channel.name.Assign("Lift", kMemGeometry);
    channel.frameCount = 1;
    shapes.channels.push_back(channel);
    BlendShapeVertex lifted;
    lifted.vertex = Vector3f(0, 0, 1);
    lifted.index = 1;
    shapes.vertices.push_back(lifted);
    shapes.shapes.push_back(MeshBlendShape{0, 1, false, false});
    shapes.fullWeights.push_back(100.0f);
    mesh->RecalculateBounds();
    return *mesh;
}

void SkinByThePassAndBake(SkinnedMeshRenderer& renderer)
{
    EnsureNullDevice();
    renderer.BecameVisible();
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);
    renderer.BecameInvisible();
    Mesh* baked = NewObject<Mesh>(ClassID(Mesh));
    renderer.BakeMesh(*baked);
    baked->RecalculateBounds();
    DestroyOneObject(baked);
}

void SkinAndBake(Mesh& mesh)
{
    SkinnedMeshRenderer* renderer = NewObject<SkinnedMeshRenderer>(ClassID(SkinnedMeshRenderer));
    Transform* bone = NewObject<Transform>(ClassID(Transform));
    bone->SetPosition(Vector3f(0, 1, 0));
    const size_t boneCount = std::min(mesh.GetBindposes().size(), kMaxFuzzedBones);
    renderer->SetBones(std::vector<PPtr<Transform>>(boneCount, PPtr<Transform>(bone)));
    renderer->SetMesh(mesh.GetInstanceID());
    for (int c = 0; c < renderer->GetBlendShapeChannelCount(); ++c)
        renderer->SetBlendShapeWeight(c, 100.0f);
    SkinByThePassAndBake(*renderer);
    Mesh* baked = NewObject<Mesh>(ClassID(Mesh));
    renderer->BakeMesh(*baked);
    baked->RecalculateBounds();
    renderer->SetUpdateWhenOffscreen(true);
    renderer->GetLocalAABB();
    DestroyOneObject(baked);
    DestroyOneObject(renderer);
    DestroyOneObject(bone);
}

void StripifyAndCombine(Mesh& mesh, const std::vector<uint32_t>& triangles)
{
    std::vector<uint32_t> strip, back;
    if (Stripify(triangles.data(), int(triangles.size()), strip))
    {
        StripToTriangleList(strip.data(), int(strip.size()), back);
        if (back.size() > triangles.size())
            __builtin_trap();
        for (uint32_t index : strip)
            if (index >= mesh.GetVertexCount())
                __builtin_trap();
    }
    Mesh* target = NewObject<Mesh>(ClassID(Mesh));
    CombineInstance plain, mirrored;
    plain.mesh = mirrored.mesh = &mesh;
    mirrored.transform.Get(0, 0) = -1.0f;
    mirrored.lightmapScaleOffset = Vector4f(0.5f, 0.5f, 0.25f, 0.0f);
    CombineMeshes({plain, mirrored}, *target, true, true);
    CombineMeshes({plain, mirrored}, *target, false, false);
    std::vector<uint32_t> combined;
    target->GetTriangles(combined);
    for (uint32_t index : combined)
        if (index >= target->GetVertexCount())
            __builtin_trap();
    DestroyOneObject(target);
}

void ReadRenderer(StoredRecordReader reader, const uint8_t* data, size_t size)
{
    SkinnedMeshRenderer* renderer = static_cast<SkinnedMeshRenderer*>(
        Object::CreateByClassID(ClassID(SkinnedMeshRenderer), 0, kMemBaseObject, kCreateObjectDefault));
    ReadStoredRecord(*renderer, reader, data, size);
    renderer->CheckConsistency();
    renderer->FinishLoading(kDidLoadFromDisk);
    for (int c = -1; c <= renderer->GetBlendShapeChannelCount(); ++c)
        renderer->GetBlendShapeWeight(c);
    renderer->GetActiveBlendShapeCount();
    renderer->GetLocalAABB();
    // The stored weights, quality and bounds meet a sound mesh and real bones.
    Transform* bone = NewObject<Transform>(ClassID(Transform));
    bone->SetPosition(Vector3f(0, 2, 0));
    renderer->SetBones(std::vector<PPtr<Transform>>(2, PPtr<Transform>(bone)));
    renderer->SetMesh(SoundSkinnedMesh().GetInstanceID());
    renderer->GetLocalAABB();
    SkinByThePassAndBake(*renderer);
    DestroyOneObject(renderer);
    DestroyOneObject(bone);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    const StoredRecordReader reader = StoredRecordReader(data[0] % 4);
    if (data[0] & 8)
    {
        ReadRenderer(reader, data + 1, size - 1);
        return 0;
    }
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    ReadStoredRecord(*mesh, reader, data + 1, size - 1);
    mesh->CheckConsistency();
    mesh->FinishLoading(kDidLoadFromDisk);

    std::vector<uint32_t> triangles;
    mesh->GetTriangles(triangles);
    // A record without channels may still claim any vertex count; only real vertex data is copied out.
    if (mesh->GetVertexBegin().data)
    {
        std::vector<Vector3f> positions(mesh->GetVertexCount());
        mesh->GetVertices(positions.data());
    }
    for (uint32_t index : triangles)
        if (index >= mesh->GetVertexCount())
            __builtin_trap();
    for (uint32_t s = 0; s < mesh->GetSubMeshCount(); ++s)
        mesh->RecalculateSubMeshBounds(s);
    mesh->RecalculateBounds();
    mesh->GetBoneBounds();
    mesh->GetSkinCache(kSkinCacheOneBone);
    mesh->GetSkinCache(kSkinCacheTwoBones);
    StripifyAndCombine(*mesh, triangles);
    if (data[0] & 4)
        SkinAndBake(*mesh);
    DestroyOneObject(mesh);
    return 0;
}
