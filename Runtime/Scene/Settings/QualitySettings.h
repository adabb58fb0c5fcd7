#pragma once
// QualitySettings (manager slot 11): the game's quality levels ("Fastest" to
// "Fantastic" by default) and the current one. Every reader of a quality value
// reads the current level:
//
//   GetQualitySettings()->GetCurrent().shadowDistance;
//
// Switching the level applies its texture and level-of-detail values at once
// and, when asked, has the screen manager set its resolution again so that the
// level's anti-aliasing and vertical sync take effect:
//
//   settings->SetQualityLevel(99, true);   // clamped to the last level; stored under "ZarvoGraphicsQuality"
//
// The chosen level lives in the player preferences under "ZarvoGraphicsQuality"
// (the screen selector writes it too); the stored preference selects the
// level when the settings load. Main thread only.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"

#include <vector>

// The player preference that remembers the chosen level.
extern const char kGraphicsQualityPreference[];

// One quality level. The default-constructed level is "Fastest".
struct QualitySetting
{
    EngineString name = "Fastest";
    int pixelLightCount = 0;
    int shadows = 0;
    int shadowResolution = 0;
    int shadowProjection = 1;
    int shadowCascades = 1;
    float shadowDistance = 15.0f;
    int blendWeights = 1;
    // The master texture limit.
    int textureQuality = 1;
    int anisotropicTextures = 0;
    int antiAliasing = 0;
    int vSyncCount = 0;
    bool softParticles = false;
    bool softVegetation = false;
    float lodBias = 0.3f;
    int maximumLODLevel = 0;
    int particleRaycastBudget = 4;

    static const char* GetTypeString() { return "QualitySetting"; }
    static constexpr bool MightContainPPtr() { return false; }
    // The name's length word and sixteen 4-byte values, the two bools padded to 4.
    static constexpr size_t MinimumStreamedSize() { return 64; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

class QualitySettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(QualitySettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::vector<QualitySetting, stl_allocator<QualitySetting, kMemManager>> QualitySettingVector;

    // The index of "Good", the level of new settings.
    static constexpr int kDefaultQualityLevel = 3;

    QualitySettings(MemoryLabel label, ObjectCreationMode mode);

    // The six built-in levels, "Fastest" to "Fantastic".
    static QualitySettingVector MakeDefaultLevels();

    // ---- Object.
    // The six default levels, current level "Good".
    void Reset() override;
    // At least one level (a copy of "Good" when there is none); every value in
    // range; the current index inside the list.
    void CheckConsistency() override;
    // The stored preference (else the stored current level) selects the level;
    // its texture and level-of-detail values are applied (not the screen mode).
    void FinishLoading(ObjectLoadMode loadMode) override;

    // ---- The current level.
    // The current level; a "Fastest" level while the list is empty (only before the first reset or read).
    const QualitySetting& GetCurrent() const;
    int GetQualityLevel() const { return m_CurrentQuality; }
    // Clamps the index to the list, stores it under "ZarvoGraphicsQuality" and applies the level.
    void SetQualityLevel(int index, bool applyExpensiveChanges);
    void IncreaseLevel(bool applyExpensiveChanges) { SetQualityLevel(m_CurrentQuality + 1, applyExpensiveChanges); }
    void DecreaseLevel(bool applyExpensiveChanges) { SetQualityLevel(m_CurrentQuality - 1, applyExpensiveChanges); }
    // Applies the current level: texture filtering and limit, level-of-detail
    // bias and maximum, and, with expensive changes, the screen mode when the
    // anti-aliasing or vertical sync differ from the previous level's.
    void ApplySettings(int previousIndex, bool applyExpensiveChanges);
    // Asks the screen manager to set its resolution again (the pending request,
    // else the current one), which rebuilds the back buffer with the current
    // level's anti-aliasing and vertical sync.
    void ReapplyResolution();

    float GetShadowDistance() const { return GetCurrent().shadowDistance; }
    EngineStringArray GetNames() const;
    int GetLevelCount() const { return static_cast<int>(m_QualitySettings.size()); }
    const QualitySettingVector& GetLevels() const { return m_QualitySettings; }
    int GetStrippedMaximumLODLevel() const { return m_StrippedMaximumLODLevel; }

    // ---- Setters of the current level (the scripts' QualitySettings properties).
    void SetPixelLightCount(int count);
    // Clamped to 0..1.
    void SetShadowProjection(int projection);
    // 1, 2 or 4: not above 0 gives 1, above 4 gives 4, 3 gives 2.
    void SetShadowCascades(int cascades);
    // Negative gives 0; a value that is not finite is refused (the old one stays).
    void SetShadowDistance(float distance);
    void SetSoftVegetation(bool soft);
    void SetSoftParticles(bool soft);
    // These reapply the screen mode when the value changes.
    void SetVSyncCount(int count);
    void SetAntiAliasing(int samples);
    // These apply the texture and level-of-detail values when the value changes.
    void SetAnisotropicFiltering(int mode);
    void SetMasterTextureLimit(int limit);
    // A bias that is not finite is refused (the old one stays).
    void SetLODBias(float bias);
    void SetMaximumLODLevel(int level);
    void SetParticleRaycastBudget(int budget);
    void SetBlendWeights(int weights);

protected:
    ~QualitySettings() override;

private:
    // The texture and level-of-detail steps of ApplySettings.
    void ApplyTextureAndLODSettings();
    // After a setter changed the current level's value.
    void ChangedScreenSetting();
    void ChangedTextureOrLODSetting();
    QualitySetting* GetCurrentForWriting();

    QualitySettingVector m_QualitySettings;
    int m_StrippedMaximumLODLevel;
    int m_CurrentQuality;
};

// The QualitySettings of manager slot 11, or null.
QualitySettings* GetQualitySettings();
