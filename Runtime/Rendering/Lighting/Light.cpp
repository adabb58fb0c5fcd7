/*
 * Turns a light's serialized settings and transform into what the renderer uses: cookie, shader
 * keyword, final colour, light matrix and the fixed vertex-light record. Setters store a value and
 * call UpdateDerivedState, which also brings the light's halo and flare entries up to date. The
 * transform is cached as matrices and a position, refreshed on registration and, while the light
 * is in the manager's list, on each transform change. The vertex record is built lazily, so a
 * change to anything it contains must clear m_VertexRecordValid.
 */
#include "Runtime/Rendering/Lighting/Light.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/Lighting/FlareManager.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Managers/HaloManager.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(Light)
IMPLEMENT_OBJECT_SERIALIZE(Light)

namespace
{
// The light-type keywords are the first five of the keyword table: SPOT,
// DIRECTIONAL, DIRECTIONAL_COOKIE, POINT, POINT_COOKIE.
constexpr int kKeywordSpot = 0;
constexpr int kKeywordDirectional = 1;
constexpr int kKeywordDirectionalCookie = 2;
constexpr int kKeywordPoint = 3;
constexpr int kKeywordPointCookie = 4;
// Bits 0 to 4, one for each of the five keywords above; it must follow if a light keyword is
// added.
constexpr uint64_t kLightKeywordMask = 0x1Full;

// CheckConsistency demands a cookie of this class for point lights and refuses it for the other
// types.
constexpr int kCubemapClassID = 89;
} // namespace

template <class TransferFunction>
void ShadowSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Type, "m_Type", kMetaFlagClassBit11);
    transfer.Transfer(m_Resolution, "m_Resolution");
    transfer.Transfer(m_Strength, "m_Strength");
    transfer.Transfer(m_Bias, "m_Bias");
    transfer.Transfer(m_Softness, "m_Softness");
    transfer.Transfer(m_SoftnessFade, "m_SoftnessFade");
}


// The factor q in 1 / (1 + q * d * d), chosen so that 1/26 of the light is left at the range. A
// range of 10 gives 0.25, and at distance 10 that is 1 / (1 + 25). The range must not be 0.
float GetQuadAttenuation(float range)
{
    return 25.0f / (range * range);
}

// Here t is the squared distance divided by the squared range. At t = 0.25, half the range, the
// result is 1 / 7.25, about 0.138.
float LightAttenuationCurve(float t)
{
    if (t > 1.0f)
        return 0.0f;
    float value = 1.0f / (1.0f + 25.0f * t);
    const float c = 0.8f * 0.8f;
    // From 80% of the range on, a linear factor takes the rest down to 0, as the plain curve would
    // stop at 1/26 and leave a visible edge. At t = 0.82 the factor is 1 - 0.18 / 0.36 = 0.5, so
    // about 0.047 becomes 0.023.
    if (t >= c)
        value *= 1.0f - (t - c) / (1.0f - c);
    return value;
}

// The plain curve without the fade at the end, so it stays above 0 past the range. Range 10 and a
// squared distance of 25 give 1 / 7.25.
float AttenuateDistanceSq(float range, float distanceSq)
{
    return 1.0f / (1.0f + (25.0f / (range * range)) * distanceSq);
}

Light::Light(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Type(kLightPoint), m_Color(1.0f, 1.0f, 1.0f, 1.0f), m_Intensity(1.0f),
      m_Range(10.0f), m_SpotAngle(30.0f), m_CookieSize(10.0f), m_DrawHalo(false), m_ActuallyLightmapped(false),
      m_RenderMode(kLightRenderModeAuto), m_Lightmapping(kLightmappingAuto), m_FinalColor(1.0f, 1.0f, 1.0f, 1.0f),
      m_CotanHalfSpotAngle(0.0f), m_InvCosHalfSpotAngle(0.0f), m_CookieTextureID(0), m_CookieMode(kCookieNone),
      m_LightKeyword(kKeywordPoint), m_HaloHandle(0), m_FlareHandle(-1), m_VertexRecordValid(false)
{
    // The list links nodes, so each node needs the way back to its light.
    m_ListNode.light = this;
    m_WorldToLocal.SetIdentity();
    m_LocalToWorld.SetIdentity();
    UpdateSpotTerms();
}

// The list node is a member of the light, so it has to be unlinked before its memory goes.
Light::~Light()
{
    if (m_ListNode.IsLinked())
    {
        if (LightManager* manager = GetLightManagerPtr())
            manager->RemoveLight(*this);
    }
}

void Light::InitializeClass()
{
    RegisterMessageCallback(GetClassIDStatic(), kOnTransformChanged, &Light::HandleTransformChanged,
                            kIntMessageParameter);
}

void Light::HandleTransformChanged(Object* receiver, int, MessageData&)
{
    static_cast<Light*>(receiver)->OnTransformChanged();
}

template <class TransferFunction>
void Light::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Raising this number needs a matching branch for older data, as the cookie size has below.
    transfer.SetVersion(3);
    transfer.Transfer(m_Type, "m_Type", kMetaFlagClassBit11);
    transfer.Transfer(m_Color, "m_Color", kMetaFlagClassBit11);
    transfer.Transfer(m_Intensity, "m_Intensity");
    transfer.Transfer(m_Range, "m_Range", kMetaFlagClassBit11);
    // Has to be read before the cookie size, which older data derives from it: a spot angle of 30
    // becomes a size of 60.
    transfer.Transfer(m_SpotAngle, "m_SpotAngle", kMetaFlagClassBit11);
    // Lights stored before the cookie size existed sized directional cookies by the spot angle.
    if (transfer.IsVersionAtMost(2))
        m_CookieSize = m_SpotAngle * 2.0f;
    else
        transfer.Transfer(m_CookieSize, "m_CookieSize");
    transfer.Transfer(m_Shadows, "m_Shadows");
    transfer.Transfer(m_Cookie, "m_Cookie");
    transfer.Transfer(m_DrawHalo, "m_DrawHalo", kMetaFlagClassBit11);
    transfer.Transfer(m_ActuallyLightmapped, "m_ActuallyLightmapped", kMetaFlagClassBit23);
    // Pads the stream after the two bools. The order of these calls is the layout of the stored
    // data, so neither it nor the padding can change without a new version.
    transfer.Align();
    transfer.Transfer(m_Flare, "m_Flare");
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_CullingMask, "m_CullingMask");
    transfer.Transfer(m_Lightmapping, "m_Lightmapping");
}

void Light::Reset()
{
    Super::Reset();
    m_Type = kLightPoint;
    m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    m_Intensity = 1.0f;
    m_Range = 10.0f;
    m_SpotAngle = 30.0f;
    m_CookieSize = 10.0f;
    m_Shadows = ShadowSettings();
    m_DrawHalo = false;
    m_RenderMode = kLightRenderModeAuto;
    m_CullingMask.m_Bits = 0xFFFFFFFFu;
    m_Lightmapping = kLightmappingAuto;
    // The cotangent and inverse cosine depend on the angle and would otherwise still belong to the
    // old one.
    UpdateSpotTerms();
}

// Brings the fields into the ranges the rest of the class relies on and drops a cookie that does
// not suit the light type. Setters that store a raw value call it afterwards.
void Light::CheckConsistency()
{
    Super::CheckConsistency();
    if (Texture* cookie = m_Cookie)
    {
        const bool isCube = cookie->IsDerivedFrom(kCubemapClassID);
        // Point lights project in all directions and need a cube map; the other types need a
        // texture that is not one.
        if (m_Type == kLightPoint ? !isCube : isCube)
            m_Cookie = nullptr;
        else if (m_Type == kLightSpot && cookie->GetDataWidth() != cookie->GetDataHeight())
        {
            ErrorStringObject("Spotlight cookies must be square (width and height must be equal)", GetInstanceID());
            m_Cookie = nullptr;
        }
    }
    m_Range = std::max(m_Range, 0.0f);
    // The limits keep the half angle between 0.5 and 89.5 degrees, where the tangent is not 0 and
    // the cosine not 0, so UpdateSpotTerms can divide by both.
    m_SpotAngle = std::clamp(m_SpotAngle, 1.0f, 179.0f);
    m_CookieSize = std::max(m_CookieSize, 0.0f);
    m_Shadows.m_Bias = std::clamp(m_Shadows.m_Bias, 0.0f, 10.0f);
    m_Shadows.m_Softness = std::clamp(m_Shadows.m_Softness, 1.0f, 8.0f);
    m_Shadows.m_SoftnessFade = std::clamp(m_Shadows.m_SoftnessFade, 0.1f, 5.0f);
}

// Halo and flare entries exist only while this holds; SetupHalo and SetupFlare give them back
// otherwise.
bool Light::IsLive() const
{
    return GetEnabled() && IsActive();
}

void Light::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    if ((loadMode & kDidLoadFromDisk) == 0 && IsLive())
    {
        // The cached position comes first because the halo and a positional flare are placed by
        // it.
        RefreshTransformCache();
        SetupHalo();
        SetupFlare();
    }
    m_VertexRecordValid = false;
    // Needed after every load, since the cookie, keyword and final colour are not serialized. It
    // also pushes the halo and flare again, now with the new colour.
    UpdateDerivedState();
}

// The transform is read here because OnTransformChanged does not refresh the cache while the light
// is unlinked, so it may be out of date.
void Light::AddToManager()
{
    RefreshTransformCache();
    if (LightManager* manager = GetLightManagerPtr())
        manager->AddLight(*this);
    SetupHalo();
    SetupFlare();
}

// Each handle goes back to its empty value, 0 for the halo and -1 for the flare, so a second call
// releases nothing twice.
void Light::RemoveFromManager()
{
    if (m_ListNode.IsLinked())
    {
        if (LightManager* manager = GetLightManagerPtr())
            manager->RemoveLight(*this);
    }
    if (m_HaloHandle != 0)
    {
        if (HaloManager* halos = GetHaloManager())
            halos->RemoveHalo(m_HaloHandle);
        m_HaloHandle = 0;
    }
    if (m_FlareHandle != -1)
    {
        GetFlareManager().DeleteFlare(m_FlareHandle);
        m_FlareHandle = -1;
    }
}

void Light::OnTransformChanged()
{
    if (m_ListNode.IsLinked())
    {
        RefreshTransformCache();
        // Carries the new position or direction on to the halo and flare entries.
        UpdateDerivedState();
    }
    m_VertexRecordValid = false;
}

void Light::RefreshTransformCache()
{
    GameObject* go = GetGameObjectPtr();
    Transform* transform = go ? go->GetTransformPtr() : nullptr;
    if (!transform)
        return;
    // The matrices leave out scale so that distances in light space stay world distances and the
    // range means the same on a scaled object.
    m_WorldToLocal = transform->GetWorldToLocalMatrixNoScale();
    m_LocalToWorld = transform->GetLocalToWorldMatrixNoScale();
    m_WorldPosition = transform->GetPosition();
}

// World direction of the local z axis, or plain +z when there is no transform.
Vector3f Light::GetForward() const
{
    GameObject* go = GetGameObjectPtr();
    Transform* transform = go ? go->GetTransformPtr() : nullptr;
    return transform ? transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)) : Vector3f(0.0f, 0.0f, 1.0f);
}

// ---- Properties.

void Light::SetType(int type)
{
    // The vertex record contains the type, colour, range and spot angle, so the setters that
    // change these invalidate it before the derived state is worked out again.
    m_Type = type;
    m_VertexRecordValid = false;
    UpdateDerivedState();
}

void Light::SetColor(const ColorRGBAf& color)
{
    m_Color = color;
    m_VertexRecordValid = false;
    UpdateDerivedState();
}

void Light::SetIntensity(float intensity)
{
    // Limits the stored value itself: asking for 10 leaves 8.
    m_Intensity = std::clamp(intensity, 0.0f, 8.0f);
    m_VertexRecordValid = false;
    UpdateDerivedState();
}

void Light::SetRange(float range)
{
    m_Range = std::max(range, 0.0f);
    m_VertexRecordValid = false;
    UpdateDerivedState();
}

void Light::SetSpotAngle(float angle)
{
    m_SpotAngle = angle;
    // Clamps the angle just stored, so 200 becomes 179 before the spot terms are computed from it.
    CheckConsistency();
    m_VertexRecordValid = false;
    UpdateDerivedState();
}

void Light::SetCookieSize(float size)
{
    m_CookieSize = size;
    CheckConsistency();
    m_VertexRecordValid = false;
    UpdateDerivedState();
}

void Light::SetCookie(Texture* cookie)
{
    const InstanceID id = cookie ? cookie->GetInstanceID() : 0;
    // Compares instance IDs, so setting the same cookie again costs nothing.
    if (id == m_Cookie.GetInstanceID())
        return;
    m_Cookie = cookie;
    // May clear the cookie at once, for example a flat texture on a point light. The derived state
    // then uses the fallback. The vertex record holds no cookie and stays valid.
    CheckConsistency();
    UpdateDerivedState();
}

void Light::SetFlare(Flare* flare)
{
    const InstanceID id = flare ? flare->GetInstanceID() : 0;
    if (id == m_Flare.GetInstanceID())
        return;
    m_Flare = flare;
    // A light that is not live only stores the flare; AddToManager makes the entry later.
    if (IsLive())
        SetupFlare();
}

void Light::SetDrawHalo(bool draw)
{
    m_DrawHalo = draw;
    SetupHalo();
}

void Light::SetActuallyLightmapped(bool lightmapped)
{
    if (m_ActuallyLightmapped == lightmapped)
        return;
    m_ActuallyLightmapped = lightmapped;
    m_VertexRecordValid = false;
}

void Light::SetRenderMode(int mode)
{
    m_RenderMode = mode;
    m_VertexRecordValid = false;
}

int Light::GetShadowResolution() const
{
    // A resolution of -1 defers to the current quality level; other values override it.
    if (m_Shadows.m_Resolution != -1)
        return m_Shadows.m_Resolution;
    const QualitySettings* quality = GetQualitySettings();
    return quality ? quality->GetCurrent().shadowResolution : 0;
}

// Keeps out spot and point lights whose range is too small to divide by, as GetLightMatrix and
// GetQuadAttenuation do. Directional lights have no range to test.
bool Light::IsValidToRender() const
{
    if (m_Type == kLightSpot)
        return !(m_Range < 0.001f || m_SpotAngle < 0.001f);
    if (m_Type == kLightPoint)
        return !(m_Range < 1e-8f);
    return true;
}

float Light::AttenuateDistanceSq(float distanceSq) const
{
    // The leading :: picks the free function; without it the name would find this member.
    return ::AttenuateDistanceSq(m_Range, distanceSq);
}

// ---- Derived state.

void Light::UpdateSpotTerms()
{
    // Half the angle in radians. For 30 degrees that is 0.262, giving a cotangent of about 3.73
    // and an inverse cosine of about 1.035.
    const float halfAngle = m_SpotAngle * 0.5f / 360.0f * 2.0f * kPI;
    m_CotanHalfSpotAngle = 1.0f / std::tan(halfAngle);
    m_InvCosHalfSpotAngle = 1.0f / std::cos(halfAngle);
}

void Light::UpdateDerivedState()
{
    // The light's own cookie is kept apart from the one used, since a fallback texture may replace
    // it while the point keyword still depends on whether the light has its own.
    Texture* const own = m_Cookie;
    Texture* cookie = own;
    switch (m_Type)
    {
    case kLightSpot:
        // A spot light without a cookie takes the render settings' default, and its mode and
        // keyword are the same either way.
        if (!cookie)
        {
            RenderSettings* settings = GetRenderSettings();
            cookie = settings ? settings->GetDefaultSpotCookie() : nullptr;
        }
        m_CookieTextureID = cookie ? cookie->GetInstanceID() : 0;
        m_CookieMode = kCookieSpot;
        m_LightKeyword = kKeywordSpot;
        break;
    case kLightDirectional:
        m_CookieTextureID = cookie ? cookie->GetInstanceID() : 0;
        // Directional lights have no fallback. Without a cookie the mode is none, and
        // GetLightMatrix then returns false.
        m_CookieMode = cookie ? kCookieDirectional : kCookieNone;
        m_LightKeyword = cookie ? kKeywordDirectionalCookie : kKeywordDirectional;
        break;
    case kLightPoint:
        // The attenuation lookup takes the cookie's place here, while the keyword below stays the
        // one without a cookie.
        if (!cookie)
            cookie = Texture2D::GetAttenuationLookupTexture();
        m_CookieTextureID = cookie ? cookie->GetInstanceID() : 0;
        m_CookieMode = kCookiePoint;
        m_LightKeyword = own ? kKeywordPointCookie : kKeywordPoint;
        break;
    default:
        break;
    }
    // The colour is converted before the intensity is applied; the conversion is not linear, so
    // the other order would give a different brightness.
    const ColorRGBAf color = GammaToActiveColorSpace(m_Color);
    m_FinalColor = ColorRGBAf(color.r * m_Intensity, color.g * m_Intensity, color.b * m_Intensity,
                              color.a * m_Intensity);
    UpdateSpotTerms();
    // These come last because SetupFlare passes on the final colour computed above.
    SetupHalo();
    SetupFlare();
}

// Builds the matrix from world space to the light's cookie space by cookie mode. When it returns
// false, out has not been written.
bool Light::GetLightMatrix(const Matrix4x4f& worldToLight, Matrix4x4f& out) const
{
    Matrix4x4f scale;
    switch (m_CookieMode)
    {
    case kCookieSpot:
    {
        Matrix4x4f projection;
        projection.SetIdentity();
        projection.Get(3, 0) = 0.0f;
        projection.Get(3, 1) = 0.0f;
        // Makes w equal to 2 * z * tan(half angle), so after the divide the cone spans -0.5 to
        // 0.5. At a spot angle of 90 degrees w is 2z, and an edge point with x = z lands on 0.5.
        projection.Get(3, 2) = 2.0f / m_CotanHalfSpotAngle;
        projection.Get(3, 3) = 0.0f;
        const float inverseRange = 1.0f / m_Range;
        scale.SetScale(Vector3f(inverseRange, inverseRange, inverseRange));
        out = projection * (scale * worldToLight);
        return true;
    }
    case kCookiePoint:
    {
        // Scales the range to length 1: with a range of 10, a point 5 units away gets a vector of
        // length 0.5.
        const float inverseRange = 1.0f / m_Range;
        scale.SetScale(Vector3f(inverseRange, inverseRange, inverseRange));
        out = scale * worldToLight;
        return true;
    }
    case kCookieDirectional:
    {
        // One cookie spans the cookie size, centred on the light. With a size of 10, x = 0 maps to
        // 0.5 and x = 5 to 1; the depth is flattened to 0.
        const float inverseSize = 1.0f / m_CookieSize;
        scale.SetScale(Vector3f(inverseSize, inverseSize, 0.0f));
        Matrix4x4f translate;
        translate.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
        out = translate * (scale * worldToLight);
        return true;
    }
    default:
        return false;
    }
}

void Light::SetLightKeyword() const
{
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    // All light keywords are cleared first, since the previous light may have left a different one
    // enabled.
    keywords.SetMask(keywords.GetMask() & ~kLightKeywordMask);
    keywords.Enable(m_LightKeyword);
}

void Light::SetPropsToDevice(float fade) const
{
    GfxDevice& device = GetGfxDevice();
    device.GetBuiltinParamValues().SetVectorParam(
        kShaderVecLightColor0,
        Vector4f(m_FinalColor.r * fade, m_FinalColor.g * fade, m_FinalColor.b * fade, m_FinalColor.a * fade));
    // The cookie is kept as an ID and resolved on each call. If it no longer resolves to a
    // texture, the global property is left as it was.
    if (Texture* texture = dynamic_object_cast<Texture>(DereferenceInstanceID(m_CookieTextureID)))
        GetGlobalProperties().SetTexture(FastPropertyName("_LightTexture0"), texture);
}

namespace
{
void SetRecordVector(float out[4], const Vector3f& v, float w)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    out[3] = w;
}
} // namespace

void Light::ComputeVertexLightRecord(VertexLightRecord& out) const
{
    switch (m_Type)
    {
    case kLightSpot:
        SetRecordVector(out.position, m_WorldPosition, 1.0f);
        SetRecordVector(out.spotDirection, GetForward(), 0.0f);
        out.spotAngle = m_SpotAngle;
        out.quadAtten = GetQuadAttenuation(m_Range);
        break;
    case kLightDirectional:
        // A w of 0 marks the position as a direction, and a quadratic term of 0 means no falloff
        // with distance.
        SetRecordVector(out.position, GetForward(), 0.0f);
        SetRecordVector(out.spotDirection, Vector3f(1.0f, 0.0f, 0.0f), 0.0f);
        out.quadAtten = 0.0f;
        out.spotAngle = -1.0f;
        break;
    case kLightPoint:
        SetRecordVector(out.position, m_WorldPosition, 1.0f);
        SetRecordVector(out.spotDirection, Vector3f(1.0f, 0.0f, 0.0f), 0.0f);
        // A spot angle of -1 stands for no cone, as it does for directional lights; the spot
        // direction is then a mere filler.
        out.spotAngle = -1.0f;
        out.quadAtten = GetQuadAttenuation(m_Range);
        break;
    case kLightArea:
        break;
    default:
        ErrorStringObject("Unsupported light type", GetInstanceID());
        break;
    }
    out.type = m_Type;
    out.color[0] = m_FinalColor.r;
    out.color[1] = m_FinalColor.g;
    out.color[2] = m_FinalColor.b;
    out.color[3] = m_FinalColor.a;
    out.range = m_Range;
}

// Builds the record only when something in it has changed and reuses it for later calls.
void Light::SetupVertexLight(int index, float fade)
{
    if (!m_VertexRecordValid)
    {
        ComputeVertexLightRecord(m_VertexRecord);
        m_VertexRecordValid = true;
    }
    // The colour is written on every call because the fade can differ from call to call while the
    // cached record stays valid. Alpha is sent as 0.
    m_VertexRecord.color[0] = m_FinalColor.r * fade;
    m_VertexRecord.color[1] = m_FinalColor.g * fade;
    m_VertexRecord.color[2] = m_FinalColor.b * fade;
    m_VertexRecord.color[3] = 0.0f;
    GetGfxDevice().SetLight(index, m_VertexRecord);
}

// Creates, updates or removes the halo record to match the present state, so it can be called
// after any change. The handle test keeps a light from taking a second record.
void Light::SetupHalo()
{
    GameObject* go = GetGameObjectPtr();
    if (m_DrawHalo && go && IsLive())
    {
        HaloManager* halos = GetHaloManager();
        if (!halos)
            return;
        RenderSettings* settings = GetRenderSettings();
        const float strength = settings ? settings->GetHaloStrength() : 0.5f;
        if (m_HaloHandle == 0)
            m_HaloHandle = halos->AddHalo();
        // Alpha weighs the colour along with intensity and halo strength. With intensity 1,
        // strength 0.5 and alpha 0.5, f is 0.25, so white becomes 0.25 with an alpha of 0.125. The
        // size is the range times the strength, 5 for a range of 10.
        const float f = m_Intensity * strength * m_Color.a;
        const ColorRGBA32 color =
            ColorRGBA32::FromColorRGBAf(ColorRGBAf(m_Color.r * f, m_Color.g * f, m_Color.b * f, m_Color.a * f));
        halos->UpdateHalo(m_HaloHandle, m_WorldPosition, color, m_Range * strength, 1u << go->GetLayer());
    }
    else if (m_HaloHandle != 0)
    {
        if (HaloManager* halos = GetHaloManager())
            halos->RemoveHalo(m_HaloHandle);
        m_HaloHandle = 0;
    }
}

// Keeps the flare entry in step in the same way as SetupHalo. The final colour already includes
// the intensity, so the brightness passed is just the flare strength from the render settings.
void Light::SetupFlare()
{
    GameObject* go = GetGameObjectPtr();
    Flare* flare = m_Flare.GetInstanceID() != 0 ? static_cast<Flare*>(m_Flare) : nullptr;
    if (flare && go && IsLive())
    {
        const bool directional = m_Type == kLightDirectional;
        // A directional light hands over the direction it shines in place of a point, as the
        // manager expects with the directional flag.
        const Vector3f position = directional ? GetForward() : m_WorldPosition;
        if (m_FlareHandle == -1)
            m_FlareHandle = GetFlareManager().AddFlare();
        RenderSettings* settings = GetRenderSettings();
        // The mask 6 leaves layers 1 and 2 out of the occlusion test. A light on one of them
        // matches its own ignore mask, and the manager then does not update its fade.
        GetFlareManager().UpdateFlare(m_FlareHandle, flare->GetInstanceID(), position, directional,
                                      settings ? settings->GetFlareStrength() : 1.0f, m_FinalColor,
                                      settings ? settings->GetFlareFadeSpeed() : 3.0f, 1u << go->GetLayer(), 6u);
    }
    else if (m_FlareHandle != -1)
    {
        // Reached when the flare is unset or no longer resolves, or the light stops being live;
        // the freed slot can go to another flare.
        GetFlareManager().DeleteFlare(m_FlareHandle);
        m_FlareHandle = -1;
    }
}
