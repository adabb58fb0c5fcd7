/*
 * Keeps a list of quality levels and the index of the current one, and pushes the current level's
 * values to the texture, LOD and screen services. Data comes in through Transfer, CheckConsistency
 * brings it into range, and FinishLoading lets a saved preference replace the stored index before
 * applying it. Setters write into the current level of the list; some only store, others go on
 * through CheckConsistency and an apply step. Texture and LOD values are applied at every level
 * change, while new anti-aliasing or vertical sync needs a resolution request, which
 * SetQualityLevel makes only when its caller allows it.
 */
#include "Runtime/Scene/Settings/QualitySettings.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Settings/Services/RenderingServices.h"
#include "Runtime/Scene/Settings/Services/TextureServices.h"

#include <algorithm>
#include <cmath>

// FinishLoading reads and SetQualityLevel writes under this one key; with another text, choices
// saved earlier would not be found.
const char kGraphicsQualityPreference[] = "ZarvoGraphicsQuality";

namespace
{
// The names of the six built-in levels, which older data also used as field names.
const char* const kDefaultLevelNames[] = {"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"};
// Must equal the number of names above: the loops that read and rename old levels index both the
// names and the default levels with it.
constexpr int kDefaultLevelCount = 6;

// Builds one level from a row of MakeDefaultLevels. Shadow projection 1 and maximum LOD level 0
// are the same for all rows. Swapped int arguments would still compile, so keep their order in
// step with the column line there.
QualitySetting MakeLevel(const char* name, int pixelLights, int shadows, int shadowResolution, int shadowCascades,
                         float shadowDistance, int blendWeights, int textureQuality, int anisotropic,
                         int antiAliasing, int vSyncCount, bool softParticles, bool softVegetation, float lodBias,
                         int particleRaycastBudget)
{
    QualitySetting level;
    level.name = name;
    level.pixelLightCount = pixelLights;
    level.shadows = shadows;
    level.shadowResolution = shadowResolution;
    level.shadowProjection = 1;
    level.shadowCascades = shadowCascades;
    level.shadowDistance = shadowDistance;
    level.blendWeights = blendWeights;
    level.textureQuality = textureQuality;
    level.anisotropicTextures = anisotropic;
    level.antiAliasing = antiAliasing;
    level.vSyncCount = vSyncCount;
    level.softParticles = softParticles;
    level.softVegetation = softVegetation;
    level.lodBias = lodBias;
    level.maximumLODLevel = 0;
    level.particleRaycastBudget = particleRaycastBudget;
    return level;
}

// Bone weights and shadow cascades come in 1, 2 or 4.
int ClampToOneTwoOrFour(int value)
{
    // Clamping first leaves only 3 as an unwanted value, which goes down: 0 gives 1, 3 gives 2, 9
    // gives 4.
    value = std::clamp(value, 1, 4);
    return value == 3 ? 2 : value;
}

// Sample counts the back buffer supports: 0, 2, 4 or 8.
int ClampAntiAliasing(int samples)
{
    // Each test rounds down to the next supported count: 1 gives 0, 3 gives 2, 7 gives 4, 16 gives
    // 8.
    if (samples < 2)
        return 0;
    if (samples < 4)
        return 2;
    if (samples < 8)
        return 4;
    return 8;
}

// Brings one level's numbers into range in place. Values already in range stay as they are, so it
// can run again after a setter, and the built-in levels pass unchanged.
void CheckLevelConsistency(QualitySetting& level)
{
    level.pixelLightCount = std::max(level.pixelLightCount, 0);
    level.shadows = std::clamp(level.shadows, 0, 2);
    level.shadowResolution = std::clamp(level.shadowResolution, 0, 3);
    level.shadowProjection = std::clamp(level.shadowProjection, 0, 1);
    level.shadowCascades = ClampToOneTwoOrFour(level.shadowCascades);
    level.antiAliasing = ClampAntiAliasing(level.antiAliasing);
    if (level.shadowDistance < 0.0f)
        level.shadowDistance = 0.0f;
    level.blendWeights = ClampToOneTwoOrFour(level.blendWeights);
    level.textureQuality = std::clamp(level.textureQuality, 0, 10);
    level.anisotropicTextures = std::clamp(level.anisotropicTextures, 0, 3);
    level.vSyncCount = std::clamp(level.vSyncCount, 0, 2);
    // Written so that NaN becomes 0 too.
    if (!(level.lodBias > 0.0f))
        level.lodBias = 0.0f;
    level.maximumLODLevel = std::clamp(level.maximumLODLevel, 0, 7);
}

int ClampLevelIndex(int index, int levelCount)
{
    // The upper limit goes first and 0 last, so an empty list gives 0: with no levels, index 3
    // becomes -1 and then 0. std::clamp would be undefined there, its upper limit being below the
    // lower.
    if (index > levelCount - 1)
        index = levelCount - 1;
    return index < 0 ? 0 : index;
}
} // namespace

template <class TransferFunction>
void QualitySetting::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(name, "name", kMetaFlagClassBit11);
    transfer.Transfer(pixelLightCount, "pixelLightCount", kMetaFlagClassBit11);
    transfer.Transfer(shadows, "shadows", kMetaFlagClassBit11);
    transfer.Transfer(shadowResolution, "shadowResolution", kMetaFlagClassBit11);
    transfer.Transfer(shadowProjection, "shadowProjection", kMetaFlagClassBit11);
    transfer.Transfer(shadowCascades, "shadowCascades", kMetaFlagClassBit11);
    transfer.Transfer(shadowDistance, "shadowDistance", kMetaFlagClassBit11);
    transfer.Transfer(blendWeights, "blendWeights", kMetaFlagClassBit11);
    transfer.Transfer(textureQuality, "textureQuality", kMetaFlagClassBit11);
    transfer.Transfer(anisotropicTextures, "anisotropicTextures", kMetaFlagClassBit11);
    transfer.Transfer(antiAliasing, "antiAliasing", kMetaFlagClassBit11);
    transfer.Transfer(softParticles, "softParticles", kMetaFlagClassBit11);
    transfer.Transfer(softVegetation, "softVegetation", kMetaFlagClassBit11 | kMetaFlagHidden);
    transfer.Align();
    // Stored after the two bools, unlike its place in memory.
    transfer.Transfer(vSyncCount, "vSyncCount", kMetaFlagClassBit11);
    transfer.Transfer(lodBias, "lodBias", kMetaFlagClassBit11);
    transfer.Transfer(maximumLODLevel, "maximumLODLevel", kMetaFlagClassBit11);
    transfer.Transfer(particleRaycastBudget, "particleRaycastBudget", kMetaFlagClassBit11);
    transfer.Align();

    // Levels of version 1 had vertical sync on or off.
    if (transfer.IsVersionAtMost(1))
    {
        // Replaces whatever the vSyncCount transfer left: on becomes 1, off or absent becomes 0.
        bool syncToVBL = false;
        transfer.Transfer(syncToVBL, "syncToVBL");
        vSyncCount = syncToVBL ? 1 : 0;
    }
}

// For code that stores levels outside a QualitySettings (tools, tests of older layouts).
template void QualitySetting::Transfer(SafeBinaryRead&);
template void QualitySetting::Transfer(StreamedBinaryRead<true>&);
template void QualitySetting::Transfer(ProxyTransfer&);
template void QualitySetting::Transfer(RemapPPtrTransfer&);
template void QualitySetting::Transfer(StreamedBinaryRead<false>&);
template void QualitySetting::Transfer(StreamedBinaryWrite<false>&);

IMPLEMENT_CLASS(QualitySettings)

QualitySettings* GetQualitySettings()
{
    return dynamic_object_cast<QualitySettings>(GetManagerFromSlot(kManagerSlotQualitySettings));
}

// The list stays empty until Reset, Transfer or CheckConsistency fills it; until then GetCurrent
// gives its fallback and the setters of single values do nothing.
QualitySettings::QualitySettings(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_StrippedMaximumLODLevel(0), m_CurrentQuality(kDefaultQualityLevel)
{
}

QualitySettings::~QualitySettings() = default;

QualitySettings::QualitySettingVector QualitySettings::MakeDefaultLevels()
{
    QualitySettingVector levels;
    levels.reserve(kDefaultLevelCount);
    //                          name     lights shadows res cascades dist blend tex aniso AA vsync softP softV lod budget
    levels.push_back(MakeLevel("Fastest", 0, 0, 0, 1, 15.0f, 1, 1, 0, 0, 0, false, false, 0.3f, 4));
    levels.push_back(MakeLevel("Fast", 0, 0, 0, 1, 20.0f, 2, 0, 0, 0, 0, false, false, 0.4f, 16));
    levels.push_back(MakeLevel("Simple", 1, 1, 0, 1, 20.0f, 2, 0, 1, 0, 0, false, false, 0.7f, 64));
    levels.push_back(MakeLevel("Good", 2, 2, 1, 2, 40.0f, 2, 0, 1, 0, 1, false, true, 1.0f, 256));
    levels.push_back(MakeLevel("Beautiful", 3, 2, 2, 2, 70.0f, 4, 0, 2, 2, 1, true, true, 1.5f, 1024));
    levels.push_back(MakeLevel("Fantastic", 4, 2, 2, 4, 150.0f, 4, 0, 2, 2, 1, true, true, 2.0f, 4096));
    return levels;
}

void QualitySettings::Reset()
{
    // Only the data is reset here: the new values are not pushed to the services, and neither the
    // saved preference nor m_StrippedMaximumLODLevel is touched.
    GlobalGameManager::Reset();
    m_QualitySettings = MakeDefaultLevels();
    m_CurrentQuality = kDefaultQualityLevel;
}

void QualitySettings::CheckConsistency()
{
    GlobalGameManager::CheckConsistency();
    // Filled before the index is clamped, so that m_CurrentQuality ends as a valid index whatever
    // was stored. kDefaultQualityLevel must itself lie within the six built-in levels.
    if (m_QualitySettings.empty())
        m_QualitySettings.push_back(MakeDefaultLevels()[kDefaultQualityLevel]);
    for (QualitySetting& level : m_QualitySettings)
        CheckLevelConsistency(level);
    m_CurrentQuality = ClampLevelIndex(m_CurrentQuality, GetLevelCount());
}

void QualitySettings::FinishLoading(ObjectLoadMode loadMode)
{
    GlobalGameManager::FinishLoading(loadMode);
    // The index from the data serves only as the default; a choice saved by SetQualityLevel wins.
    const int stored = PlayerPrefs::GetInt(kGraphicsQualityPreference, m_CurrentQuality);
    // A saved index may come from a build with more levels: 5 with three levels becomes 2.
    m_CurrentQuality = ClampLevelIndex(stored, GetLevelCount());
    ApplyTextureAndLODSettings();
}

const QualitySetting& QualitySettings::GetCurrent() const
{
    if (m_CurrentQuality < 0 || m_CurrentQuality >= GetLevelCount())
    {
        // One shared level with the default values of QualitySetting, so that callers get a valid
        // reference even without levels.
        static const QualitySetting s_Fallback;
        return s_Fallback;
    }
    return m_QualitySettings[m_CurrentQuality];
}

QualitySetting* QualitySettings::GetCurrentForWriting()
{
    // Null where GetCurrent would give the fallback, so a setter can never write into that shared
    // object.
    if (m_CurrentQuality < 0 || m_CurrentQuality >= GetLevelCount())
        return nullptr;
    return &m_QualitySettings[m_CurrentQuality];
}

EngineStringArray QualitySettings::GetNames() const
{
    EngineStringArray names;
    names.reserve(m_QualitySettings.size());
    for (const QualitySetting& level : m_QualitySettings)
        names.push_back(level.name);
    return names;
}

void QualitySettings::SetQualityLevel(int index, bool applyExpensiveChanges)
{
    // Clamped first, so that the same index is selected and saved.
    index = ClampLevelIndex(index, GetLevelCount());
    const int previous = m_CurrentQuality;
    m_CurrentQuality = index;
    PlayerPrefs::SetInt(kGraphicsQualityPreference, index);
    ApplySettings(previous, applyExpensiveChanges);
}

void QualitySettings::ApplySettings(int previousIndex, bool applyExpensiveChanges)
{
    // Happens for each change; only the resolution request below is held back by
    // applyExpensiveChanges.
    ApplyTextureAndLODSettings();
    if (!applyExpensiveChanges || m_QualitySettings.empty())
        return;
    const QualitySetting& current = GetCurrent();
    // Without a valid previous level the back buffer's state is unknown: rebuild it.
    bool screenChanged = true;
    if (previousIndex >= 0 && previousIndex < GetLevelCount())
    {
        // Levels are compared as they stand now. Of the built-in ones, Good to Beautiful changes
        // anti-aliasing from 0 to 2 and requests, while Beautiful to Fantastic has 2 samples and
        // sync count 1 in both and does not.
        const QualitySetting& previous = m_QualitySettings[previousIndex];
        screenChanged = previous.antiAliasing != current.antiAliasing || previous.vSyncCount != current.vSyncCount;
    }
    if (screenChanged)
        ReapplyResolution();
}

void QualitySettings::ApplyTextureAndLODSettings()
{
    // Without this the fallback level of GetCurrent would be pushed to the services.
    if (m_QualitySettings.empty())
        return;
    const QualitySetting& level = GetCurrent();
    TextureServices& textures = TextureServices::Get();
    textures.SetAnisotropicFiltering(level.anisotropicTextures);
    textures.SetMasterTextureLimit(level.textureQuality, true);

    // May be null, hence the tests below; the texture values are applied all the same.
    LevelOfDetailRegistryInterface* lod = RenderingServices::Get().GetLevelOfDetailRegistry();
    if (lod)
        lod->SetLODBias(level.lodBias);
    // The player is always playing: levels whose data the build stripped are never chosen.
    const int maximumLOD = std::max(level.maximumLODLevel, m_StrippedMaximumLODLevel);
    // The larger number wins: with 0 in the level and 2 stripped, 2 is set.
    if (lod)
        lod->SetMaximumLODLevel(maximumLOD);
}

void QualitySettings::ReapplyResolution()
{
    ScreenManagerInterface& screen = ScreenManagerInterface::Get();
    // A field that is -1 was not requested and takes the current value. A requested 1280 x 720 is
    // thus repeated instead of being overwritten by the present size, and without a request the
    // present mode is asked for again.
    const ScreenManagerInterface::ResolutionRequest request = screen.GetRequestedResolution();
    const int width = request.width != -1 ? request.width : screen.GetWidth();
    const int height = request.height != -1 ? request.height : screen.GetHeight();
    const bool fullScreen = request.fullScreen != -1 ? request.fullScreen != 0 : screen.IsFullScreen();
    const int refreshRate =
        request.refreshRate != -1 ? request.refreshRate : screen.GetCurrentResolution().refreshRate;
    screen.RequestResolution(width, height, fullScreen, refreshRate);
}

void QualitySettings::ChangedScreenSetting()
{
    // Must come first: SetAntiAliasing(3) stores 3, which becomes 2 here before the resolution
    // request.
    CheckConsistency();
    ReapplyResolution();
}

void QualitySettings::ChangedTextureOrLODSetting()
{
    // Clamps what the setters stored raw, so the services get values in range: an anisotropic mode
    // 9 arrives as 3.
    CheckConsistency();
    ApplyTextureAndLODSettings();
}

void QualitySettings::SetPixelLightCount(int count)
{
    if (QualitySetting* level = GetCurrentForWriting())
        level->pixelLightCount = count;
}

void QualitySettings::SetShadowProjection(int projection)
{
    // Clamped on the spot, because no CheckConsistency follows in this setter.
    if (QualitySetting* level = GetCurrentForWriting())
        level->shadowProjection = std::clamp(projection, 0, 1);
}

void QualitySettings::SetShadowCascades(int cascades)
{
    if (QualitySetting* level = GetCurrentForWriting())
        level->shadowCascades = ClampToOneTwoOrFour(cascades);
}

void QualitySettings::SetShadowDistance(float distance)
{
    // A NaN passes the "negative gives 0" test and would reach the shadow culling.
    if (!std::isfinite(distance))
        return;
    if (QualitySetting* level = GetCurrentForWriting())
        level->shadowDistance = distance < 0.0f ? 0.0f : distance;
}

void QualitySettings::SetSoftVegetation(bool soft)
{
    if (QualitySetting* level = GetCurrentForWriting())
        level->softVegetation = soft;
}

void QualitySettings::SetSoftParticles(bool soft)
{
    if (QualitySetting* level = GetCurrentForWriting())
        level->softParticles = soft;
}

void QualitySettings::SetVSyncCount(int count)
{
    QualitySetting* level = GetCurrentForWriting();
    if (!level || level->vSyncCount == count)
        return;
    level->vSyncCount = count;
    ChangedScreenSetting();
}

void QualitySettings::SetAntiAliasing(int samples)
{
    QualitySetting* level = GetCurrentForWriting();
    if (!level || level->antiAliasing == samples)
        return;
    level->antiAliasing = samples;
    ChangedScreenSetting();
}

namespace
{
// Tells the setters whether anything changed, so that an unchanged value costs no check and no
// push to the services. Both arguments fix T, so field and value need the same type.
template <class T>
bool StoreIfDifferent(T& field, T value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace

void QualitySettings::SetAnisotropicFiltering(int mode)
{
    QualitySetting* level = GetCurrentForWriting();
    if (level && StoreIfDifferent(level->anisotropicTextures, mode))
        ChangedTextureOrLODSetting();
}

void QualitySettings::SetMasterTextureLimit(int limit)
{
    QualitySetting* level = GetCurrentForWriting();
    if (level && StoreIfDifferent(level->textureQuality, limit))
        ChangedTextureOrLODSetting();
}

void QualitySettings::SetLODBias(float bias)
{
    // Every LOD group's distance is scaled by it: a non-finite bias would pick no level at all.
    if (!std::isfinite(bias))
        return;
    QualitySetting* level = GetCurrentForWriting();
    // A negative bias is stored and then made 0 by CheckConsistency before it reaches the
    // registry.
    if (level && StoreIfDifferent(level->lodBias, bias))
        ChangedTextureOrLODSetting();
}

void QualitySettings::SetMaximumLODLevel(int maximum)
{
    QualitySetting* level = GetCurrentForWriting();
    if (level && StoreIfDifferent(level->maximumLODLevel, maximum))
        ChangedTextureOrLODSetting();
}

void QualitySettings::SetParticleRaycastBudget(int budget)
{
    QualitySetting* level = GetCurrentForWriting();
    if (level && StoreIfDifferent(level->particleRaycastBudget, budget))
        ChangedTextureOrLODSetting();
}

void QualitySettings::SetBlendWeights(int weights)
{
    QualitySetting* level = GetCurrentForWriting();
    if (level && StoreIfDifferent(level->blendWeights, weights))
        ChangedTextureOrLODSetting();
}

template <class TransferFunction>
void QualitySettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(5);
    transfer.Transfer(m_CurrentQuality, "m_CurrentQuality", kMetaFlagClassBit11);
    transfer.Transfer(m_QualitySettings, "m_QualitySettings", kMetaFlagClassBit11);
    transfer.Transfer(m_StrippedMaximumLODLevel, "m_StrippedMaximumLODLevel");

    // Older layouts; only the type-tree-checked reader sees a stored version.
    if (transfer.IsVersionAtMost(3))
    {
        // The six levels were fields of their own, each read over its default.
        QualitySettingVector levels = MakeDefaultLevels();
        // Each field is read by its level's name, "Fastest" to "Fantastic", so names and default
        // levels must be in the same order.
        for (int i = 0; i < kDefaultLevelCount; ++i)
            transfer.Transfer(levels[i], kDefaultLevelNames[i]);
        // These layouts get projection 0 in place of the 1 that MakeLevel set.
        if (transfer.IsVersionAtMost(2))
            for (QualitySetting& level : levels)
                level.shadowProjection = 0;
        m_QualitySettings = levels;
    }
    // Also true for versions 3 and below, so such data passes through both blocks, and this one
    // sees the six levels the first has just stored.
    if (transfer.IsVersionAtMost(4))
    {
        // One default level per platform; the standalone one is this player's.
        int standalone = kDefaultQualityLevel;
        int quillan = kDefaultQualityLevel;
        int mobile = 2;
        int editor = kDefaultQualityLevel;
        transfer.Transfer(standalone, "m_DefaultStandaloneQuality");
        transfer.Transfer(quillan, "m_DefaultQuillanQuality");
        transfer.Transfer(mobile, "m_DefaultMobileQuality");
        transfer.Transfer(editor, "m_EditorQuality");
        // Overrides the m_CurrentQuality read above. The value is stored as it comes;
        // CheckConsistency and FinishLoading clamp it.
        m_CurrentQuality = standalone;
        // A list of six takes the built-in names by position; a list of any other length keeps its
        // stored names.
        if (m_QualitySettings.size() == kDefaultLevelCount)
            for (int i = 0; i < kDefaultLevelCount; ++i)
                m_QualitySettings[i].name = kDefaultLevelNames[i];
    }
}

IMPLEMENT_OBJECT_SERIALIZE(QualitySettings)
