#pragma once
// SplatDatabase: the splat layers of a TerrainData (a texture each), their
// alpha-map textures and the resolutions of the alpha maps and the base map.
// Stored and read here in full; painting and the base map build on it.

#include "Runtime/Scene/Settings/TableClassReference.h"
#include "Runtime/Terrain/TerrainRecords.h"

#include <vector>

class TerrainData;

class SplatDatabase
{
public:
    explicit SplatDatabase(TerrainData& owner) : m_Owner(owner) {}
    SplatDatabase(const SplatDatabase&) = delete;
    SplatDatabase& operator=(const SplatDatabase&) = delete;

    static const char* GetTypeString() { return "SplatDatabase"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Splats, "m_Splats");
        transfer.Transfer(m_AlphaTextures, "m_AlphaTextures");
        transfer.Transfer(m_AlphamapResolution, "m_AlphamapResolution");
        transfer.Transfer(m_BaseMapResolution, "m_BaseMapResolution");
    }

    std::vector<SplatPrototype>& GetSplatPrototypes() { return m_Splats; }
    const std::vector<SplatPrototype>& GetSplatPrototypes() const { return m_Splats; }
    std::vector<TableClassPPtr<ClassID(Texture2D)>>& GetAlphaTextures() { return m_AlphaTextures; }
    int GetAlphamapResolution() const { return m_AlphamapResolution; }
    int GetBaseMapResolution() const { return m_BaseMapResolution; }
    bool IsBaseMapDirty() const { return m_BaseMapDirty; }
    void SetBaseMapDirty(bool dirty) { m_BaseMapDirty = dirty; }
    TerrainData& GetOwner() const { return m_Owner; }

private:
    TerrainData& m_Owner;
    std::vector<SplatPrototype> m_Splats;
    std::vector<TableClassPPtr<ClassID(Texture2D)>> m_AlphaTextures;
    int m_AlphamapResolution = 512;
    int m_BaseMapResolution = 512;
    bool m_BaseMapDirty = true;
};
