#pragma once
// RenderSettings (manager slot 18): a level's scene-wide rendering settings:
// fog, ambient light, the skybox material, halo and lens-flare strength, the
// halo falloff texture and the default spot-light cookie. It pushes fog to the
// device when it loads or changes and gives each camera the ambient colour:
//
//   GetRenderSettings()->SetFogMode(kFogLinear);   // stored, then ApplyFog
//   GetRenderSettings()->SetupAmbient();           // the render loop, per camera
//
// Its class start-up creates the LightManager and its shutdown destroys it.

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/References/PPtr.h"

class Material;
class Texture2D;

class RenderSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(RenderSettings, LevelGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    RenderSettings(MemoryLabel label, ObjectCreationMode mode);

    // Registers "m_Ambient" as the former name of "m_AmbientLight" and creates the LightManager.
    static void InitializeClass();
    // Destroys the LightManager.
    static void CleanupClass();

    void Reset() override;
    // Fog density and halo strength clamped to 0..1.
    void CheckConsistency() override;
    // Binds the attenuation and halo textures, applies fog and switches off
    // the device's fixed-function lights; objects made at run time also set
    // up every light's halo and flare.
    void FinishLoading(ObjectLoadMode loadMode) override;

    // Fog vectors and the active fog mode from the fields (fog off: start
    // 10000, end 20000, density 0).
    void ApplyFog();
    // The device's ambient: the ambient colour in the active colour space, halved.
    void SetupAmbient() const;
    // 0 without fog, else 1 - exp(-(density² d²)) whatever the mode.
    float GetFogFactor(float distance) const;
    // The level's cookie, else the built-in "Soft.psd"; null when neither exists.
    Texture2D* GetDefaultSpotCookie();
    // Halo then flare of every live light.
    void UpdateAllLightHalosAndFlares();

    // ---- Properties (the scripting interface's setters run ApplyFog or the halo update).
    bool GetUseFog() const { return m_Fog; }
    void SetUseFog(bool fog);
    int GetFogMode() const { return m_FogMode; }
    void SetFogMode(int mode);
    const ColorRGBAf& GetFogColor() const { return m_FogColor; }
    void SetFogColor(const ColorRGBAf& color);
    float GetFogDensity() const { return m_FogDensity; }
    void SetFogDensity(float density);
    float GetLinearFogStart() const { return m_LinearFogStart; }
    void SetLinearFogStart(float start);
    float GetLinearFogEnd() const { return m_LinearFogEnd; }
    void SetLinearFogEnd(float end);
    const ColorRGBAf& GetAmbientLight() const { return m_AmbientLight; }
    void SetAmbientLight(const ColorRGBAf& color);
    float GetHaloStrength() const { return m_HaloStrength; }
    void SetHaloStrength(float strength);
    float GetFlareStrength() const { return m_FlareStrength; }
    void SetFlareStrength(float strength);
    float GetFlareFadeSpeed() const { return m_FlareFadeSpeed; }
    void SetFlareFadeSpeed(float speed);
    InstanceID GetSkyboxMaterialID() const { return m_SkyboxMaterial.GetInstanceID(); }
    void SetSkyboxMaterial(Material* material);
    InstanceID GetHaloTextureID() const { return m_HaloTexture.GetInstanceID(); }

protected:
    ~RenderSettings() override;

private:
    template <class T>
    void StoreAndApplyFog(T& field, const T& value);
    template <class T>
    void StoreAndUpdateHalos(T& field, const T& value);

    bool m_Fog;
    ColorRGBAf m_FogColor;
    int m_FogMode;
    float m_FogDensity;
    float m_LinearFogStart;
    float m_LinearFogEnd;
    ColorRGBAf m_AmbientLight;
    PPtr<Material> m_SkyboxMaterial;
    float m_HaloStrength;
    float m_FlareStrength;
    float m_FlareFadeSpeed;
    PPtr<Texture2D> m_HaloTexture;
    PPtr<Texture2D> m_SpotCookie;
};

// The level's settings, or null.
RenderSettings* GetRenderSettings();
