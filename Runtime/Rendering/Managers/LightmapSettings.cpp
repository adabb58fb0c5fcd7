/*
 * Holds a level's lightmap entries, lightmapping mode and light probe reference, and mirrors the
 * entries into a list of texture instance IDs for rendering. The two lists share order and length,
 * because a renderer's lightmap index is used on both. Loading, SetLightmaps and a successful
 * AppendLightmaps therefore end in RebuildTextureCache, and Reset clears both lists. Code that
 * changes m_Lightmaps in another way has to rebuild the cache as well.
 */
#include "Runtime/Rendering/Managers/LightmapSettings.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/Lighting/LightProbes.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>

IMPLEMENT_CLASS(LightmapSettings)
IMPLEMENT_OBJECT_SERIALIZE(LightmapSettings)

template <class TransferFunction>
void LightmapData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Lightmap, "m_Lightmap");
    transfer.Transfer(m_IndirectLightmap, "m_IndirectLightmap");
}

const char* GetLightmapsModeName(int mode)
{
    // The order must follow the LightmapsMode values, which index this table.
    static const char* const kNames[kLightmapsModeCount] = {"Single Lightmaps", "Dual Lightmaps",
                                                            "Directional Lightmaps", "RNM"};
    return mode >= 0 && mode < kLightmapsModeCount ? kNames[mode] : "";
}

LightmapSettings* GetLightmapSettings()
{
    return dynamic_object_cast<LightmapSettings>(GetManagerFromSlot(kManagerSlotLightmapSettings));
}

LightProbes* GetLightProbes()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings ? settings->GetLightProbes() : nullptr;
}

LightmapSettings::LightmapSettings(MemoryLabel label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_Lightmaps(label), m_LightmapsMode(kDualLightmapsMode), m_BakedColorSpace(0),
      m_UseDualLightmapsInForward(false), m_Textures(label)
{
}

LightmapSettings::~LightmapSettings() = default;

template <class TransferFunction>
void LightmapSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_LightProbes, "m_LightProbes");
    transfer.Transfer(m_Lightmaps, "m_Lightmaps");
    transfer.Transfer(m_LightmapsMode, "m_LightmapsMode");
    transfer.Transfer(m_BakedColorSpace, "m_BakedColorSpace");
    transfer.Transfer(m_UseDualLightmapsInForward, "m_UseDualLightmapsInForward");
    // The bool before this takes one byte, so the stream is padded for whatever follows.
    // m_Textures is not transferred, as FinishLoading derives it again.
    transfer.Align();
}

void LightmapSettings::Reset()
{
    // The values repeat the constructor's defaults; change both together.
    Super::Reset();
    m_LightProbes = nullptr;
    m_Lightmaps.clear();
    m_LightmapsMode = kDualLightmapsMode;
    m_BakedColorSpace = 0;
    m_UseDualLightmapsInForward = false;
    m_Textures.clear();
}

void LightmapSettings::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    RebuildTextureCache();
}

LightProbes* LightmapSettings::GetLightProbes() const
{
    return m_LightProbes;
}

void LightmapSettings::SetLightProbes(LightProbes* probes)
{
    m_LightProbes = probes;
}

void LightmapSettings::SetLightmaps(const dynamic_array<LightmapData>& lightmaps)
{
    m_Lightmaps = lightmaps;
    RebuildTextureCache();
}

void LightmapSettings::AppendLightmaps(const dynamic_array<LightmapData>& lightmaps)
{
    const int current = int(m_Lightmaps.size());
    int count = int(lightmaps.size());
    if (current + count > kMaxLightmaps)
    {
        // With 250 entries present and 10 to append, 4 are allowed. SetLightmaps has no limit, so
        // the current count may already exceed 254; the max turns that negative room into 0.
        const int allowed = std::max(kMaxLightmaps - current, 0);
        ErrorString(Format("Can't append %i lightmaps, since that would exceed the %i lightmaps limit. Appending only "
                           "%i lightmaps. Objects that use lightmaps past that limit won't get proper lightmaps.",
                           count, kMaxLightmaps, allowed));
        // Reduced after the message is built, so that the log names the number requested.
        count = allowed;
    }
    // Nothing was added, so the cache still matches the entries.
    if (count <= 0)
        return;
    m_Lightmaps.reserve(size_t(current + count));
    for (int i = 0; i < count; ++i)
        m_Lightmaps.push_back(lightmaps[size_t(i)]);
    RebuildTextureCache();
}

void LightmapSettings::RebuildTextureCache()
{
    // Reading the reference as a pointer gives null when it names no live texture, and that
    // becomes ID 0, which HasLightmap treats as no lightmap.
    auto resolve = [](const PPtr<Texture2D>& reference) -> InstanceID {
        const Texture2D* texture = reference;
        return texture ? texture->GetInstanceID() : 0;
    };
    m_Textures.clear();
    m_Textures.reserve(m_Lightmaps.size());
    for (const LightmapData& entry : m_Lightmaps)
    {
        LightmapTextures textures;
        textures.lightmap = resolve(entry.m_Lightmap);
        textures.indirectLightmap = resolve(entry.m_IndirectLightmap);
        textures.thirdLightmap = resolve(entry.m_ThirdLightmap);
        // An entry is added even if all its textures are missing; skipping it would shift the
        // indices of the entries behind it.
        m_Textures.push_back(textures);
    }
}
