#pragma once
// SplatDatabase: the splat layers of a TerrainData (a tiling texture each),
// the alpha-map textures that weight them (four layers a texture: layer L in
// texture L / 4, channel L mod 4, red first) and the base map: one texture
// of the whole terrain with every layer already blended, drawn far away.
//
//   SplatDatabase& splats = data->GetSplatDatabase();
//   splats.SetSplatPrototypes({grass, rock});     // alpha texture 0 made, all grass
//   splats.SetAlphamaps(0, 0, w, h, weights);     // w x h x layers floats
//   splats.RecalculateBasemapIfDirty();
//
// The alpha textures are assets of their own; the base map belongs to the
// database. Messages name the terrain data. Main thread only.

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/Scene/Settings/TableClassReference.h"
#include "Runtime/Terrain/TerrainRecords.h"

#include <cstdint>
#include <vector>

class TerrainData;
class Texture2D;

class SplatDatabase
{
public:
    static constexpr int kMinResolution = 16;
    static constexpr int kMaxResolution = 2048;
    // Each four layers take an alpha texture of up to 2048 x 2048: a bound on
    // what stored data or a script can make the terrain allocate.
    static constexpr int kMaxLayers = 256;

    explicit SplatDatabase(TerrainData& owner) : m_Owner(owner) {}
    ~SplatDatabase();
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
        // Every rebuild allocates by these: stored values outside what the
        // setters allow are brought into it.
        if constexpr (TransferFunction::IsReading())
        {
            m_AlphamapResolution = ClampStoredResolution(m_AlphamapResolution);
            m_BaseMapResolution = ClampStoredResolution(m_BaseMapResolution);
            LimitLayers(m_Splats);
        }
    }

    // After loading: every layer's alpha texture there (made when missing),
    // the base map dirty; nothing after a threaded load.
    void FinishLoading(int loadMode);
    // Blends the base map anew; upload also registers and uploads it.
    void RecalculateBasemap(bool upload);
    // True when it was dirty and was rebuilt.
    bool RecalculateBasemapIfDirty();
    bool IsBaseMapDirty() const { return m_BaseMapDirty; }
    void SetBaseMapDirty(bool dirty) { m_BaseMapDirty = dirty; }
    // Null before the first rebuild, and when something else destroyed it.
    Texture2D* GetBaseMap() const;

    // Clamped to 16..2048; the base map is rebuilt.
    void SetBaseMapResolution(int resolution);
    int GetBaseMapResolution() const { return m_BaseMapResolution; }
    // Clamped to 16..2048; every alpha texture is made that size and refilled (all layer 0).
    void SetAlphamapResolution(int resolution);
    int GetAlphamapResolution() const { return m_AlphamapResolution; }

    // Weights of the block, out[(row * width + column) * layers + layer]; the caller checks the block.
    void GetAlphamaps(int x, int y, int width, int height, float* out);
    // The same layout in; the base map becomes dirty.
    void SetAlphamaps(int x, int y, int width, int height, const float* in);

    // Beyond kMaxLayers, the layers are left out with an error.
    static void LimitLayers(std::vector<SplatPrototype>& layers);
    // Alpha textures made or destroyed to fit, then the base map rebuilt.
    void SetSplatPrototypes(const std::vector<SplatPrototype>& prototypes);
    std::vector<SplatPrototype>& GetSplatPrototypes() { return m_Splats; }
    const std::vector<SplatPrototype>& GetSplatPrototypes() const { return m_Splats; }
    int GetAlphamapLayers() const { return int(m_Splats.size()); }

    std::vector<TableClassPPtr<ClassID(Texture2D)>>& GetAlphaTextures() { return m_AlphaTextures; }
    int GetAlphamapTextureCount() const { return int(m_AlphaTextures.size()); }
    // Null for an index outside the list or a texture that is gone.
    Texture2D* GetAlphamapTexture(int index) const;
    TerrainData& GetOwner() const { return m_Owner; }

    // Every layer's weight at every texel, byte (y * R + x) * layers + layer,
    // R the alpha resolution (the first texture's width when it differs).
    void GetAlphamapBytes(std::vector<std::uint8_t>& out, int& resolution);

private:
    static int ClampStoredResolution(int resolution)
    {
        return resolution < kMinResolution ? kMinResolution : resolution > kMaxResolution ? kMaxResolution : resolution;
    }
    // Named "SplatAlpha <index>".
    Texture2D* CreateAlphamapTexture(const ColorRGBAf& fill, size_t index);
    void FillAlphamapTexture(Texture2D& texture, const ColorRGBAf& fill);

    TerrainData& m_Owner;
    std::vector<SplatPrototype> m_Splats;
    std::vector<TableClassPPtr<ClassID(Texture2D)>> m_AlphaTextures;
    int m_AlphamapResolution = 512;
    int m_BaseMapResolution = 512;
    // Owned; its instance ID tells whether it is still there.
    Texture2D* m_BaseMap = nullptr;
    InstanceID m_BaseMapID = 0;
    bool m_BaseMapDirty = true;
};
