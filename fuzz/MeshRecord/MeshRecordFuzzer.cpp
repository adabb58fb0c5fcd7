// A stored mesh record. The first byte picks the reader (native or swapped
// byte order, the "3.5.0f5" layout, or the type-tree checked reader with the
// code's own tree); the rest is the record. What was read is then finished
// (bounds, skin tables, strips expanded) and every index and channel walked,
// so a record the checks let through cannot send a reader outside its data.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <vector>

namespace
{
void ReadRecord(Mesh& mesh, int reader, const uint8_t* data, size_t size)
{
    MemoryCacheReader memory(data, size, 256, "FuzzStream");
    if (reader == 1)
    {
        StreamedBinaryRead<true> read(kReadWriteFromSerializedFile);
        read.GetCache().Open(&memory, 0, size);
        mesh.TransferWithStreamedBinaryReadSwapped(read);
        read.GetCache().Finish();
    }
    else if (reader == 3)
    {
        Mesh* model = static_cast<Mesh*>(
            Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        TypeTree tree;
        ProxyTransfer proxy(tree, kReadWriteFromSerializedFile, model, 0);
        model->TransferWithProxyTransfer(proxy);
        DestroyOneObject(model);
        SafeBinaryRead read;
        read.Start(tree, 0, size, kReadWriteFromSerializedFile).Open(&memory, 0, size);
        mesh.TransferWithSafeBinaryRead(read);
        read.GetCache().Finish();
    }
    else
    {
        const TransferInstructionFlags flags =
            kReadWriteFromSerializedFile | (reader == 2 ? kSerializedFileFrom350f5 : 0);
        StreamedBinaryRead<false> read(flags);
        read.GetCache().Open(&memory, 0, size);
        mesh.TransferWithStreamedBinaryRead(read);
        read.GetCache().Finish();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    const int reader = data[0] % 4;
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    ReadRecord(*mesh, reader, data + 1, size - 1);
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
    DestroyOneObject(mesh);
    return 0;
}
