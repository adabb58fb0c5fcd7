// A stored mesh record. The first byte picks the reader (native or swapped
// byte order, the "3.5.0f5" layout, or the type-tree checked reader with the
// code's own tree); the rest is the record. What was read is then finished
// (bounds, skin tables, strips expanded) and every index and channel walked,
// so a record the checks let through cannot send a reader outside its data.

#include "Runtime/Meshes/Mesh.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    const int reader = data[0] % 4;
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    ReadStoredRecord(*mesh, StoredRecordReader(reader), data + 1, size - 1);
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
