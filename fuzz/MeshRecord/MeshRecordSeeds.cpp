// Seeds: meshes written by the engine's own writer (plain and compressed,
// with skin and bind poses), in both byte orders and for the checked reader,
// each behind the selector byte the target reads.

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

namespace
{
// Serializes the mesh in native or swapped byte order behind the selector. Nothing ties the two
// together, so the caller must pass a selector whose low two bits name a reader for that order: 0
// or 3 for native, 1 for swapped.
template <bool kSwap>
std::vector<uint8_t> Write(Mesh& mesh, uint8_t selector)
{
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<kSwap> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    // Only the chosen branch is compiled for each kSwap, so each call has to accept only its own
    // writer type.
    if constexpr (kSwap)
        mesh.Transfer(write);
    else
        mesh.TransferWithStreamedBinaryWrite(write);
    // Must come before bytes is copied, since the cached writer may still hold data.
    write.GetCache().FinishWriting();
    std::vector<uint8_t> out(1, selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];

    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    const Vector3f positions[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}};
    const Vector3f normals[] = {{0, 0, -1}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
    const Vector2f uv[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const ColorRGBA32 colors[] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    mesh->SetVertices(positions, 4);
    mesh->SetNormals(normals, 4);
    mesh->SetUv(0, uv, 4);
    mesh->SetColors32(colors, 4);
    mesh->SetSubMeshCount(2, false);
    const uint32_t first[] = {0, 1, 2};
    const uint32_t strip[] = {0, 1, 2, 3};
    mesh->SetTriangles(first, 3, 0);
    // These four indices stand for two triangles, so the mesh holds a list in sub-mesh 0 and a
    // strip in sub-mesh 1.
    mesh->SetIndices(strip, 4, 1, kPrimitiveTriangleStripDeprecated, 0);
    BoneInfluence skin[4];
    for (int v = 0; v < 4; ++v)
    {
        // The weights add up to 1, and bone 1 is the last that the two bind poses allow.
        skin[v].weight[0] = 0.75f;
        skin[v].weight[1] = 0.25f;
        skin[v].boneIndex[1] = 1;
    }
    mesh->SetBoneWeights(skin, 4);
    Matrix4x4f poses[2];
    mesh->SetBindposes(poses, 2);

    bool ok = true;
    // Four levels with three forms each make twelve seeds. The type-tree form is the native bytes
    // again, with selector 3.
    for (int level = 0; level <= 3; ++level)
    {
        mesh->SetMeshCompression(level);
        const std::string name = "mesh" + std::to_string(level);
        ok &= WriteSeed(folder, name + "-native", Write<false>(*mesh, 0));
        ok &= WriteSeed(folder, name + "-swapped", Write<true>(*mesh, 1));
        ok &= WriteSeed(folder, name + "-typetree", Write<false>(*mesh, 3));
    }

    // A blend shape that moves vertex 2, for the skinning selector.
    mesh->SetMeshCompression(0);
    // Edits the mesh's own data in place, after the loop, so the twelve seeds above carry no blend
    // shape.
    BlendShapeData& shapes = mesh->GetBlendShapeData();
    MeshBlendShapeChannel channel;
    channel.name.Assign("Smile", kMemGeometry);
    channel.nameHash = ComputeCRC32String("Smile");
    channel.frameCount = 1;
    shapes.channels.push_back(channel);
    BlendShapeVertex moved;
    moved.vertex = Vector3f(0, 0, 1);
    moved.index = 2;
    shapes.vertices.push_back(moved);
    // The 0 and 1 match the single entry in vertices; fullWeights gets one entry for this one
    // shape.
    shapes.shapes.push_back(MeshBlendShape{0, 1, false, false});
    shapes.fullWeights.push_back(100.0f);
    // Selector 4 is the skinning bit with reader 0, and 5 is the same bit with reader 1.
    ok &= WriteSeed(folder, "skinned-native", Write<false>(*mesh, 4));
    ok &= WriteSeed(folder, "skinned-swapped", Write<true>(*mesh, 5));

    SkinnedMeshRenderer* renderer = static_cast<SkinnedMeshRenderer*>(
        Object::CreateByClassID(ClassID(SkinnedMeshRenderer), 0, kMemBaseObject, kCreateObjectDefault));
    renderer->Reset();
    renderer->SetQuality(2);
    renderer->SetUpdateWhenOffscreen(true);
    renderer->SetLocalAABB(AABB(Vector3f(1, 2, 3), Vector3f(1, 1, 1)));
    // Selector 8 marks a renderer record for reader 0; 11 is 8 + 3, the type-tree reader.
    ok &= WriteSeed(folder, "renderer-native", StoredRecordSeed(*renderer, 8));
    ok &= WriteSeed(folder, "renderer-typetree", StoredRecordSeed(*renderer, 11));
    DestroyOneObject(renderer);
    DestroyOneObject(mesh);
    return ok ? 0 : 1;
}
