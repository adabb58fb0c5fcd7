// A stored TerrainData, or with the first byte's bit 2 set a stored WindZone
// (its wind then asked for on boxes near, inside and far from it, and the
// record written back). The first byte's low two bits pick the reader (native
// or swapped byte order, or the type-tree checked reader with the code's own
// tree); the rest is the record. The data then finishes loading (its physics
// height field and tree prototypes made), is asked for heights, normals,
// steepness, patch errors and bounds across and beyond its heightmap, has a
// block of heights written and its delayed patches recomputed, has its trees
// validated, stood on the heights, added and removed; its detail layers are
// listed, read and written over rectangles reaching past the map and its stored
// patches built into detail meshes; its alpha maps are
// written and read and its base map rebuilt; and it is written back. Records
// whose base map would blend more than 64K layer texels, or whose alpha maps
// are larger than 64 x 64, are read and dropped (the seeds are small).

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/WindZone.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
void CheckTrees(const TreeDatabase& trees)
{
    const int prototypes = int(trees.GetTreePrototypes().size());
    for (const TreeInstance& tree : trees.GetInstances())
        if (tree.index < 0 || tree.index >= prototypes || !(tree.position.x >= 0 && tree.position.x <= 1) ||
            !(tree.position.z >= 0 && tree.position.z <= 1))
            std::abort();
}

void Query(TerrainData& data)
{
    Heightmap& heightmap = data.GetHeightmap();
    if (heightmap.GetSamples().size() != size_t(heightmap.GetWidth()) * size_t(heightmap.GetHeight()) ||
        heightmap.GetPrecomputedError().size() != size_t(heightmap.GetPatchCount()))
        std::abort();
    const float points[] = {-0.5f, 0, 0.3f, 0.999f, 1, 1.5f, std::nanf("")};
    for (float x : points)
        for (float z : points)
        {
            heightmap.GetInterpolatedHeight(x, z);
            heightmap.GetInterpolatedNormal(x, z);
            heightmap.GetSteepness(x, z);
        }
    heightmap.GetHeight(-3, heightmap.GetHeight() + 5);
    heightmap.CalculateNormalSobel(heightmap.GetWidth(), -1);
    for (int level = 0; level <= heightmap.GetLevels(); ++level)
    {
        const int n = 1 << (heightmap.GetLevels() - level);
        heightmap.GetPatchBounds(n - 1, n - 1, level);
        heightmap.GetMaximumHeightError(0, n - 1, level);
    }
    float heights[4 * 3];
    heightmap.GetHeights(heightmap.GetWidth() - 2, heightmap.GetHeight() - 3, 4, 3, heights);

    float block[5 * 4];
    for (int i = 0; i < 20; ++i)
        block[i] = float(i) / 19.0f;
    heightmap.SetHeights(1, 2, 5, 4, block, true);
    std::vector<int> recomputed;
    heightmap.RecomputeInvalidPatches(recomputed);
    if (recomputed.empty())
        std::abort();

    float height = 0;
    GetTerrainInterface().GetInterpolatedHeight(data, Vector3f(0, 0, 0), Vector3f(1, 0, 1), height);
    dynamic_array<TerrainTreeInstance> trees(kMemTempAlloc);
    GetTerrainInterface().GetTreeInstances(data, trees);

    SplatDatabase& splats = data.GetSplatDatabase();
    const size_t layers = size_t(splats.GetAlphamapLayers());
    if (splats.GetAlphamapTextureCount() < int((layers + 3) / 4))
        std::abort();
    if (layers > 0)
    {
        std::vector<float> weights(2 * 3 * layers, 0.5f);
        splats.SetAlphamaps(1, 2, 2, 3, weights.data());
        splats.GetAlphamaps(0, 0, 2, 3, weights.data());
    }
    splats.GetAlphamapTexture(-1);
    splats.GetAlphamapTexture(splats.GetAlphamapTextureCount());
    splats.RecalculateBasemapIfDirty();

    // Stored patches may hold fewer counts than their layers need, or layers past the prototypes.
    DetailDatabase& details = data.GetDetailDatabase();
    const int map = details.GetResolution();
    if (details.GetPatches().size() == size_t(details.GetPatchCount()) * size_t(details.GetPatchCount()) &&
        map <= 256)
    {
        std::vector<int> cells(size_t(map + 4) * size_t(map + 4), 3);
        int layersSeen[256];
        details.GetSupportedLayers(-2, -2, map + 4, map + 4, layersSeen);
        details.GetDetailLayer(-2, -2, map + 4, map + 4, 0, cells.data());
        // The stored patches built into meshes of every kind: the first
        // prototype given the billboard template, the rest as stored (their
        // references do not resolve here, so their templates stay empty).
        details.RefreshPrototypes();
        if (!details.GetDetailPrototypes().empty())
            DetailDatabase::SetBillboardTemplate(details.GetDetailPrototypes()[0]);
        for (int patch = 0; patch < std::min(details.GetPatchCount(), 2); ++patch)
            for (int kind = kDetailBillboard; kind <= kDetailWavingMesh; ++kind)
                if (Mesh* mesh = details.BuildPatchMesh(patch, patch, data.GetHeightmap().GetSize(), -1, kind, 1.0f))
                    DestroyObjectByInstanceID(mesh->GetInstanceID());
        if (!details.GetDetailPrototypes().empty())
        {
            details.SetLayers(1, 1, map, map, 0, cells.data());
            details.SetLayers(map, 0, 4, 4, 0, cells.data());
        }
    }

    TreeDatabase& database = data.GetTreeDatabase();
    CheckTrees(database);
    database.RecalculateTreePositions();
    TreeInstance tree;
    tree.position = Vector3f(0.5f, 3, 0.5f);
    tree.index = int(database.GetTreePrototypes().size()) - 1;
    database.AddTree(tree);
    database.RemoveTrees(Vector2f(0.5f, 0.5f), 0.25f, -1);
    CheckTrees(database);
}
void WriteBack(Object& object)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    object.TransferWithStreamedBinaryWrite(write);
    write.GetCache().FinishWriting();
}

// Any stored values are the zone's: the wind is whatever they make it, never a crash.
void QueryWind(WindZone& zone)
{
    zone.CheckConsistency();
    zone.AddToManager();
    const AABB boxes[] = {AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(30, 5, -7), Vector3f(0, 0, 0)),
                          AABB(Vector3f(1e30f, 0, 0), Vector3f(1, 1, 1))};
    for (const AABB& box : boxes)
    {
        zone.EvaluateWind(box, 12.5f);
        EvaluateWindZones(box);
    }
    zone.RemoveFromManager();
    WriteBack(zone);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    const StoredRecordReader readers[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = readers[data[0] & 3];
    if (data[0] & 4)
    {
        auto* zone = NewResetObject<WindZone>();
        ReadStoredRecord(*zone, reader, data + 1, size - 1);
        QueryWind(*zone);
        DestroyOneObject(zone);
        return 0;
    }
    auto* terrain = NewResetObject<TerrainData>();
    ReadStoredRecord(*terrain, reader, data + 1, size - 1);
    // The base map blends every layer into every texel: keep a run's work
    // within the fuzzer's time (stored resolutions are clamped to 2048 already).
    SplatDatabase& splats = terrain->GetSplatDatabase();
    const size_t work = size_t(splats.GetBaseMapResolution()) * size_t(splats.GetBaseMapResolution()) *
                        std::max<size_t>(1, splats.GetSplatPrototypes().size());
    if (work > (size_t(1) << 16) || splats.GetSplatPrototypes().size() > 16 || splats.GetAlphamapResolution() > 64)
    {
        DestroyOneObject(terrain);
        return 0;
    }
    terrain->CheckConsistency();
    terrain->FinishLoading(kDidLoadFromDisk);
    Query(*terrain);
    WriteBack(*terrain);
    // The alpha textures the repair made are assets of their own: they go with the run.
    std::vector<InstanceID> alphaTextures;
    for (const auto& texture : terrain->GetSplatDatabase().GetAlphaTextures())
        alphaTextures.push_back(texture.GetInstanceID());
    DestroyOneObject(terrain);
    for (InstanceID id : alphaTextures)
        if (Object* texture = Object::IDToPointer(id))
            DestroyOneObject(texture);
    return 0;
}
