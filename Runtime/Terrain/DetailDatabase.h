#pragma once
// DetailDatabase: the detail layers of a TerrainData (grass and detail
// meshes) with their density patches and the waving-grass settings. Its
// stored record also carries the tree database's two arrays.
//
// The detail map is m_PatchCount x m_PatchSamples cells a side, cut into
// patches of m_PatchSamples (S) cells a side; cell (x, y) (y along the
// terrain's z) lies in patch (x / S) + (y / S) x m_PatchCount. A patch lists
// the layers (prototype indices) it holds, each owning S x S counts (0..255)
// row by row. Rectangle operations read and write one layer's counts through
// an array of width x height values, row y at y x width; the parts of a
// rectangle outside the map are left alone.
//
//   details.SetDetailResolution(512, 16);           // 32 x 32 patches of 16 cells
//   details.SetLayers(0, 0, 16, 16, layer, counts);  // users hear DetailLayersChanged

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Scene/Settings/TableClassReference.h"
#include "Runtime/Terrain/TerrainRecords.h"
#include "Runtime/Terrain/TreeDatabase.h"

#include <cstdint>
#include <vector>

class Mesh;
class TerrainData;
class Texture2D;

// A detail prototype's renderMode: how its objects are drawn.
enum DetailRenderKind
{
    // The four-vertex quad at the ground point, turned to the camera by the shader from its tangents.
    kDetailBillboard = 0,
    // The prototype's mesh, turned about the vertical, lit with its own normals.
    kDetailLitMesh = 1,
    // The prototype's mesh with the terrain's normal, waving in the wind.
    kDetailWavingMesh = 2,
};

// At most this many vertices in one patch mesh, so 16-bit indices always do.
constexpr int kDetailPatchMaxVertices = 50000;

class DetailDatabase
{
public:
    DetailDatabase(TerrainData& owner, TreeDatabase& trees);
    ~DetailDatabase();
    DetailDatabase(const DetailDatabase&) = delete;
    DetailDatabase& operator=(const DetailDatabase&) = delete;

    static const char* GetTypeString() { return "DetailDatabase"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Patches, "m_Patches");
        transfer.Transfer(m_DetailPrototypes, "m_DetailPrototypes");
        transfer.Transfer(m_PatchCount, "m_PatchCount");
        transfer.Transfer(m_PatchSamples, "m_PatchSamples");
        transfer.Transfer(m_RandomRotations, "m_RandomRotations");
        transfer.Transfer(m_WavingGrassTint, "WavingGrassTint");
        transfer.Transfer(m_WavingGrassStrength, "m_WavingGrassStrength");
        transfer.Transfer(m_WavingGrassAmount, "m_WavingGrassAmount");
        transfer.Transfer(m_WavingGrassSpeed, "m_WavingGrassSpeed");
        transfer.Transfer(m_Trees.GetInstances(), "m_TreeInstances");
        transfer.Transfer(m_Trees.GetTreePrototypes(), "m_TreePrototypes");
        transfer.Transfer(m_PreloadTextureAtlasData, "m_PreloadTextureAtlasData");
    }

    // Patch count = resolution / perPatch (0..10000), samples perPatch (8..1000);
    // every layer is gone. A resolution per patch of 0 or less makes no patches.
    void SetDetailResolution(int resolution, int perPatch);
    // Cells a side; 0 without a map.
    int GetResolution() const;
    // The distinct layers of the patches the rectangle touches, ascending; the
    // count, and the layers into out when given. Layers past the prototypes are left out.
    int GetSupportedLayers(int x, int y, int width, int height, int* out) const;
    // The layer's counts into out (width x height); cells of patches without it are not written.
    void GetDetailLayer(int x, int y, int width, int height, int layer, int* out) const;
    // The layer's counts from in (clamped to 0..255); a layer left all zero in
    // a patch leaves it. The users then hear DetailLayersChanged and no patch stays dirty.
    void SetLayers(int x, int y, int width, int height, int layer, const int* in);
    void ResetDirtyDetails();
    bool PatchNeedsRebuild(int patchX, int patchY) const;
    bool PatchHasNoObjects(int patchX, int patchY) const;
    // Not in the player: logs and changes nothing.
    void RemoveDetailPrototype(int index);

    // Every prototype's template rebuilt and the atlas packed (or, after a
    // load, taken from the preload list); the prototypes are clean after it.
    void RefreshPrototypes();
    void RefreshPrototypesWhenDirty();
    // The list replaced, refreshed, and the users told FullRefresh.
    void SetDetailPrototypes(const std::vector<DetailPrototype>& prototypes);
    // Loading thread: checks that the preload list resolves to textures.
    void PrepareAtlasOnLoaderThread();
    Texture2D* GetAtlas() const;

    // One patch's mesh of one render kind, owned by the caller; null when nothing would be drawn.
    Mesh* BuildPatchMesh(int patchX, int patchY, const Vector3f& terrainSize, int lightmapIndex, int renderKind,
                         float density);
    void ComputePatchMeshSize(const DetailPatch& patch, int renderKind, float density, int& vertexCount,
                              int& indexCount) const;
    void GeneratePatchMesh(Mesh& mesh, int patchX, int patchY, const Vector3f& terrainSize, int renderKind,
                           float density, int vertexCount, int indexCount);
    // The quad every billboard prototype draws (its vertex, UV, colour and triangle lists; no normals).
    static void SetBillboardTemplate(DetailPrototype& prototype);
    // Objects a cell of stored count n gets at a density (ordered dither over 8 x 8 cells).
    static int CellObjectCount(int x, int y, int n, float density);

    void SetWavingGrassTint(const ColorRGBAf& tint) { m_WavingGrassTint = tint; }
    void SetWavingGrassStrength(float value) { m_WavingGrassStrength = value; }
    void SetWavingGrassAmount(float value) { m_WavingGrassAmount = value; }
    void SetWavingGrassSpeed(float value) { m_WavingGrassSpeed = value; }

    std::vector<DetailPatch>& GetPatches() { return m_Patches; }
    const std::vector<DetailPatch>& GetPatches() const { return m_Patches; }
    std::vector<DetailPrototype>& GetDetailPrototypes() { return m_DetailPrototypes; }
    const std::vector<DetailPrototype>& GetDetailPrototypes() const { return m_DetailPrototypes; }
    int GetPatchCount() const { return m_PatchCount; }
    int GetPatchSamples() const { return m_PatchSamples; }
    const std::vector<Vector3f>& GetRandomRotations() const { return m_RandomRotations; }
    const ColorRGBAf& GetWavingGrassTint() const { return m_WavingGrassTint; }
    float GetWavingGrassStrength() const { return m_WavingGrassStrength; }
    float GetWavingGrassAmount() const { return m_WavingGrassAmount; }
    float GetWavingGrassSpeed() const { return m_WavingGrassSpeed; }
    std::vector<TableClassPPtr<ClassID(Texture2D)>>& GetPreloadTextureAtlasData() { return m_PreloadTextureAtlasData; }
    // The prototypes' templates and atlas must be made again.
    bool IsDirty() const { return m_Dirty; }
    void SetDirty() { m_Dirty = true; }
    // The xorshift generator's four words, seeded with 0.
    const std::uint32_t* GetRandomState() const { return m_Random; }

private:
    struct PatchRange;
    // Sizes SetDetailResolution can make (a damaged stored map counts as none).
    bool HasMap() const;
    // The patches a rectangle touches and their local cells; false when it starts beyond the map.
    bool RangeOf(int x, int y, int width, int height, PatchRange& range) const;
    DetailPatch* PatchAt(int patchX, int patchY);
    // The prototype a layer names when it has a template of the render kind.
    const DetailPrototype* UsablePrototype(int layer, int renderKind) const;
    void SeedRandom(std::uint32_t seed);
    float RandomUnit();
    const DetailPatch* PatchAt(int patchX, int patchY) const;

    bool m_Dirty = true;
    std::vector<DetailPatch> m_Patches;
    std::vector<DetailPrototype> m_DetailPrototypes;
    TerrainData& m_Owner;
    TreeDatabase& m_Trees;
    int m_PatchCount = 0;
    int m_PatchSamples = 8;
    std::vector<Vector3f> m_RandomRotations;
    ColorRGBAf m_WavingGrassTint = ColorRGBAf(0.7f, 0.6f, 0.5f, 0.0f);
    float m_WavingGrassStrength = 0.5f;
    float m_WavingGrassAmount = 0.5f;
    float m_WavingGrassSpeed = 0.5f;
    std::uint32_t m_Random[4];
    std::vector<TableClassPPtr<ClassID(Texture2D)>> m_PreloadTextureAtlasData;
    InstanceID m_AtlasID = 0;
    // The loading thread found one texture per preload entry: the first
    // refresh packs those and keeps their rectangles.
    bool m_PreloadResolved = false;
};
