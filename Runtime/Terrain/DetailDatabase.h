#pragma once
// DetailDatabase: the detail layers of a TerrainData (grass and detail
// meshes) with their density patches and the waving-grass settings. Its
// stored record also carries the tree database's two arrays. Stored and read
// here in full; the detail meshes build on it.

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Scene/Settings/TableClassReference.h"
#include "Runtime/Terrain/TerrainRecords.h"
#include "Runtime/Terrain/TreeDatabase.h"

#include <cstdint>
#include <vector>

class TerrainData;

class DetailDatabase
{
public:
    DetailDatabase(TerrainData& owner, TreeDatabase& trees);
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

    std::vector<DetailPatch>& GetPatches() { return m_Patches; }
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
    bool IsDirty() const { return m_Dirty; }
    void SetDirty() { m_Dirty = true; }
    // The xorshift generator's four words, seeded with 0.
    const std::uint32_t* GetRandomState() const { return m_Random; }

private:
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
};
