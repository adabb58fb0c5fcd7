/*
 * Stores a level's fog, ambient, skybox, halo, flare and spot cookie settings and passes them on
 * to the renderer. FinishLoading publishes the global lookup textures and applies the fog. After
 * that, setters keep things current: the fog and ambient ones go through ApplyFog, the halo and
 * flare ones refresh all lights. Ambient light reaches the device separately, through
 * SetupAmbient. The class callbacks also create and destroy the light manager.
 */
#include "Runtime/Rendering/Managers/RenderSettings.h"

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassApply.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(RenderSettings)
IMPLEMENT_OBJECT_SERIALIZE(RenderSettings)

namespace
{
// The built-in default cookie, remembered by ID so that an unloaded or
// destroyed one is looked up again.
InstanceID s_DefaultSpotCookieID = 0;
constexpr int kTexture2DClassID = 28;
} // namespace

RenderSettings* GetRenderSettings()
{
    return dynamic_object_cast<RenderSettings>(GetManagerFromSlot(kManagerSlotRenderSettings));
}

RenderSettings::RenderSettings(MemoryLabel label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_Fog(false), m_FogColor(0.5f, 0.5f, 0.5f, 1.0f), m_FogMode(kFogExp2),
      m_FogDensity(0.01f), m_LinearFogStart(0.0f), m_LinearFogEnd(300.0f), m_AmbientLight(0.2f, 0.2f, 0.2f, 1.0f),
      m_HaloStrength(0.5f), m_FlareStrength(1.0f), m_FlareFadeSpeed(3.0f)
{
}

RenderSettings::~RenderSettings() = default;

void RenderSettings::InitializeClass()
{
    // Data stored under the field name m_Ambient is read into m_AmbientLight.
    RegisterFieldRename("RenderSettings", "m_Ambient", "m_AmbientLight");
    CreateLightManager();
}

void RenderSettings::CleanupClass()
{
    DestroyLightManager();
    // Forgetting the ID makes a later start look the cookie up afresh instead of resolving an ID
    // from the previous run.
    s_DefaultSpotCookieID = 0;
}

template <class TransferFunction>
void RenderSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Fog, "m_Fog", kMetaFlagClassBit11);
    // Pads after the one-byte bool so that the colour starts aligned; removing it would shift the
    // fields behind it in the stream.
    transfer.Align();
    transfer.Transfer(m_FogColor, "m_FogColor", kMetaFlagClassBit11);
    transfer.Transfer(m_FogMode, "m_FogMode", kMetaFlagClassBit11);
    transfer.Transfer(m_FogDensity, "m_FogDensity", kMetaFlagClassBit11);
    transfer.Transfer(m_LinearFogStart, "m_LinearFogStart", kMetaFlagClassBit11);
    transfer.Transfer(m_LinearFogEnd, "m_LinearFogEnd", kMetaFlagClassBit11);
    transfer.Transfer(m_AmbientLight, "m_AmbientLight", kMetaFlagClassBit11);
    transfer.Transfer(m_SkyboxMaterial, "m_SkyboxMaterial", kMetaFlagClassBit11);
    transfer.Transfer(m_HaloStrength, "m_HaloStrength");
    transfer.Transfer(m_FlareStrength, "m_FlareStrength");
    transfer.Transfer(m_FlareFadeSpeed, "m_FlareFadeSpeed");
    transfer.Transfer(m_HaloTexture, "m_HaloTexture");
    transfer.Transfer(m_SpotCookie, "m_SpotCookie");
}

// Restores the constructor's values, so the two lists must agree. The skybox, halo texture and
// spot cookie references keep what they hold, and nothing is sent to the device here.
void RenderSettings::Reset()
{
    Super::Reset();
    m_Fog = false;
    m_FogColor = ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f);
    m_FogMode = kFogExp2;
    m_FogDensity = 0.01f;
    m_LinearFogStart = 0.0f;
    m_LinearFogEnd = 300.0f;
    m_AmbientLight = ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f);
    m_HaloStrength = 0.5f;
    m_FlareStrength = 1.0f;
    m_FlareFadeSpeed = 3.0f;
}

void RenderSettings::CheckConsistency()
{
    Super::CheckConsistency();
    // A loaded density of 1.5 becomes 1 and a negative one 0. The setters store their values
    // without passing through these clamps.
    m_FogDensity = std::clamp(m_FogDensity, 0.0f, 1.0f);
    m_HaloStrength = std::clamp(m_HaloStrength, 0.0f, 1.0f);
}

void RenderSettings::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    PropertySheet& globals = GetGlobalProperties();
    if (Texture2D* attenuation = Texture2D::GetAttenuationLookupTexture())
        globals.SetTexture(FastPropertyName("_LightTextureB0"), attenuation);
    ApplyFog();
    // A halo texture set in the level wins; otherwise the generated radial falloff is used, so
    // halos have a shape without any asset.
    Texture2D* halo = m_HaloTexture;
    if (!halo)
        halo = Texture2D::GetRadialFalloffTexture();
    if (halo)
        globals.SetTexture(FastPropertyName("_HaloFalloff"), halo);
    if (IsGfxDevice())
        GetGfxDevice().DisableLights(0);
    // Settings loaded from disk skip this refresh; in other cases the existing lights may still
    // show halos and flares built from earlier strengths.
    if ((loadMode & kDidLoadFromDisk) == 0)
        UpdateAllLightHalosAndFlares();
}

void RenderSettings::ApplyFog()
{
    const int mode = m_Fog ? m_FogMode : kFogDisabled;
    // Set ahead of the device test, so the default mode is right even when there is no graphics
    // device.
    SetDefaultFogMode(mode);
    float start = m_LinearFogStart;
    float end = m_LinearFogEnd;
    float density = m_FogDensity;
    // Fog off still leaves values a shader with fog compiled in can use harmlessly.
    if (mode == kFogDisabled)
    {
        // At distance 300 the linear formula gives (20000 - 300) / 10000 = 1.97, which clamps to
        // 1, no fog; a density of 0 gives exp(0) = 1, again no fog. The members keep their values
        // for when fog is switched on again.
        start = 10000.0f;
        end = 20000.0f;
        density = 0.0f;
    }
    if (!IsGfxDevice())
        return;
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    // The scalar is repeated in all four components, so a shader can read it from whichever it
    // likes.
    values.SetVectorParam(kShaderVecFogStart, Vector4f(start, start, start, start));
    values.SetVectorParam(kShaderVecFogEnd, Vector4f(end, end, end, end));
    values.SetVectorParam(kShaderVecFogDensity, Vector4f(density, density, density, density));
    // Converted on the way out while m_FogColor stays as it was set, so applying the fog
    // repeatedly does not convert the colour twice.
    const ColorRGBAf color = GammaToActiveColorSpace(m_FogColor);
    values.SetVectorParam(kShaderVecFogColor, Vector4f(color.r, color.g, color.b, color.a));
}

void RenderSettings::SetupAmbient() const
{
    if (!IsGfxDevice())
        return;
    const ColorRGBAf color = GammaToActiveColorSpace(m_AmbientLight);
    // The device receives half the converted colour, alpha included: a component of 0.2 after
    // conversion is sent as 0.1. Code that reads the ambient back from the device has to allow for
    // that.
    const float ambient[4] = {color.r * 0.5f, color.g * 0.5f, color.b * 0.5f, color.a * 0.5f};
    GetGfxDevice().SetAmbient(ambient);
}

float RenderSettings::GetFogFactor(float distance) const
{
    if (!m_Fog)
        return 0.0f;
    // Squared exponential fog from the density alone: 0 is clear and values near 1 are fully
    // fogged. Density 0.01 at distance 100 gives 1 - exp(-1), about 0.63.
    return 1.0f - std::exp(-(m_FogDensity * m_FogDensity * distance * distance));
}

// Tries the level's own cookie, then the remembered built-in one, then the resource lookup, whose
// result is remembered. The result is null if all three fail, and the next call searches again.
Texture2D* RenderSettings::GetDefaultSpotCookie()
{
    if (Texture2D* cookie = m_SpotCookie)
        return cookie;
    if (Texture2D* builtin = dynamic_object_cast<Texture2D>(DereferenceInstanceID(s_DefaultSpotCookieID)))
        return builtin;
    Texture2D* builtin =
        dynamic_object_cast<Texture2D>(BuiltinResourceServices::Get().GetResource(kTexture2DClassID, "Soft.psd"));
    s_DefaultSpotCookieID = builtin ? builtin->GetInstanceID() : 0;
    return builtin;
}

void RenderSettings::UpdateAllLightHalosAndFlares()
{
    // IDs are collected first and resolved one by one in the loop, so a light that has gone by its
    // turn is skipped and no stale pointer is used.
    dynamic_array<InstanceID> lights(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID(Light), &lights, false);
    for (InstanceID id : lights)
    {
        if (Light* light = dynamic_object_cast<Light>(Object::IDToPointer(id)))
        {
            light->SetupHalo();
            light->SetupFlare();
        }
    }
}

// Fog and ambient setters store and re-apply fog; halo and flare setters
// refresh every light's halo and flare.
template <class T>
void RenderSettings::StoreAndApplyFog(T& field, const T& value)
{
    // The field is a reference to one of this object's members and must be written first, because
    // ApplyFog reads the members. One changed value sends the whole fog set again.
    field = value;
    ApplyFog();
}

template <class T>
void RenderSettings::StoreAndUpdateHalos(T& field, const T& value)
{
    // Stored before the refresh so that lights reading these settings see the new value. Each call
    // visits all lights, so setting several values in a row repeats that work.
    field = value;
    UpdateAllLightHalosAndFlares();
}

void RenderSettings::SetUseFog(bool fog) { StoreAndApplyFog(m_Fog, fog); }
void RenderSettings::SetFogMode(int mode) { StoreAndApplyFog(m_FogMode, mode); }
void RenderSettings::SetFogColor(const ColorRGBAf& color) { StoreAndApplyFog(m_FogColor, color); }
void RenderSettings::SetFogDensity(float density) { StoreAndApplyFog(m_FogDensity, density); }
void RenderSettings::SetLinearFogStart(float start) { StoreAndApplyFog(m_LinearFogStart, start); }
void RenderSettings::SetLinearFogEnd(float end) { StoreAndApplyFog(m_LinearFogEnd, end); }
// ApplyFog does not send the ambient colour; the new value reaches the device at the next
// SetupAmbient.
void RenderSettings::SetAmbientLight(const ColorRGBAf& color) { StoreAndApplyFog(m_AmbientLight, color); }
void RenderSettings::SetHaloStrength(float strength) { StoreAndUpdateHalos(m_HaloStrength, strength); }
void RenderSettings::SetFlareStrength(float strength) { StoreAndUpdateHalos(m_FlareStrength, strength); }
void RenderSettings::SetFlareFadeSpeed(float speed) { StoreAndUpdateHalos(m_FlareFadeSpeed, speed); }

void RenderSettings::SetSkyboxMaterial(Material* material)
{
    // Only the reference changes; no device state or global property is touched here.
    m_SkyboxMaterial = material;
}
