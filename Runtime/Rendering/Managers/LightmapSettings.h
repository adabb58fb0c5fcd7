#pragma once
// LightmapSettings (manager slot 20): a level's baked lighting. The lightmaps
// renderers name by their 8-bit index (255: none), the lightmapping mode, and
// the level's baked light probes. A cache keeps each entry's textures as
// instance IDs of live Texture2D objects, which the render loops bind:
//
//   LightmapSettings* settings = GetLightmapSettings();
//   BindRendererLightmap(renderer, tiling, vertexLit);   // LightmapBinding.h
//
// An additive level's lightmaps are appended, up to 254 in all.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Rendering/Lighting/LightShaderState.h"

class LightProbes;
class Texture2D;

// One lightmap entry. A third texture is kept in memory only; it is neither
// stored nor reachable from scripts and stays null.
struct LightmapData
{
    PPtr<Texture2D> m_Lightmap;
    PPtr<Texture2D> m_IndirectLightmap;
    PPtr<Texture2D> m_ThirdLightmap;

    static const char* GetTypeString() { return "LightmapData"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

enum LightmapsMode
{
    kSingleLightmapsMode = 0,
    kDualLightmapsMode = 1,
    kDirectionalLightmapsMode = 2,
    kRNMMode = 3,
    kLightmapsModeCount = 4,
};

// "Single Lightmaps", "Dual Lightmaps", "Directional Lightmaps", "RNM"; "" past them.
const char* GetLightmapsModeName(int mode);

constexpr int kMaxLightmaps = 254;

class LightmapSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(LightmapSettings, LevelGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    LightmapSettings(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    const dynamic_array<LightmapData>& GetLightmaps() const { return m_Lightmaps; }
    // Replaces the entries (no limit) and rebuilds the cache.
    void SetLightmaps(const dynamic_array<LightmapData>& lightmaps);
    // Adds the entries after the current ones up to 254 in all; past that,
    // logs how many were dropped.
    void AppendLightmaps(const dynamic_array<LightmapData>& lightmaps);

    int GetLightmapsMode() const { return m_LightmapsMode; }
    void SetLightmapsMode(int mode) { m_LightmapsMode = mode; }
    int GetBakedColorSpace() const { return m_BakedColorSpace; }
    bool GetUseDualLightmapsInForwardField() const { return m_UseDualLightmapsInForward; }
    void SetUseDualLightmapsInForwardField(bool value) { m_UseDualLightmapsInForward = value; }
    // Both lightmaps of dual mode in the forward path: dual mode and the flag.
    bool UseDualLightmapsInForward() const
    {
        return m_LightmapsMode == kDualLightmapsMode && m_UseDualLightmapsInForward;
    }

    PPtr<LightProbes> GetLightProbesPPtr() const { return m_LightProbes; }
    // The referenced probes, loaded when needed; null when none or gone.
    LightProbes* GetLightProbes() const;
    void SetLightProbes(LightProbes* probes);

    // The textures of each entry, 0 where a reference does not name a live Texture2D.
    const dynamic_array<LightmapTextures>& GetLightmapTextures() const { return m_Textures; }
    // An entry with a lightmap texture.
    bool HasLightmap(int index) const
    {
        return index >= 0 && size_t(index) < m_Textures.size() && m_Textures[size_t(index)].lightmap != 0;
    }
    // Resolves the references again (after loading and every change of the entries).
    void RebuildTextureCache();

protected:
    ~LightmapSettings() override;

private:
    PPtr<LightProbes> m_LightProbes;
    dynamic_array<LightmapData> m_Lightmaps;
    int m_LightmapsMode;
    int m_BakedColorSpace;
    bool m_UseDualLightmapsInForward;
    dynamic_array<LightmapTextures> m_Textures;
};

// The current level's settings; null before any level manager exists.
LightmapSettings* GetLightmapSettings();
// The current level's light probes; null when it has none.
LightProbes* GetLightProbes();
