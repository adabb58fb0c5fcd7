#pragma once
// Light: the scene component that lights renderers. It stores one light's
// description (type, colour, range, spot cone, cookie, shadows, halo, flare,
// render mode, culling mask), keeps the derived values the culling and render
// loops read every frame, and is linked into the LightManager while it is
// enabled on an active game object:
//
//   light->SetIntensity(9.0f);          // stored as 8: intensities live in 0..8
//   if (light->IsValidToRender()) ...   // degenerate spot and point lights draw nothing
//   light->SetupVertexLight(0, 1.0f);   // fixed-function light 0 of the device
//
// It also turns itself into shader state: "_LightColor0", "_LightTexture0",
// the light-type keyword and the cookie matrix of forward passes.

#include "Runtime/CoreServices/Containers/BitField.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Rendering/Lighting/Flare.h"
#include "Runtime/Textures/Texture.h"

#include <cstdint>

// kLightDirectional (1) is the device's own constant (GfxDeviceTypes.h).
enum LightType
{
    kLightSpot = 0,
    kLightPoint = 2,
    kLightArea = 3,
};

enum LightRenderMode
{
    kLightRenderModeAuto = 0,
    kLightRenderModeImportant = 1,
    kLightRenderModeNotImportant = 2,
};

enum LightmappingMode
{
    kLightmappingRealtimeOnly = 0,
    kLightmappingAuto = 1,
    kLightmappingBakedOnly = 2,
};

enum ShadowType
{
    kShadowNone = 0,
    kShadowHard = 1,
    kShadowSoft = 2,
};

// How a light's cookie (or attenuation) texture is projected.
enum LightCookieMode
{
    kCookieSpot = 0,
    kCookiePoint = 1,
    kCookieDirectional = 2,
    kCookieNone = 3,
};

struct ShadowSettings
{
    int32_t m_Type = kShadowNone;
    int32_t m_Resolution = -1;  // -1: the current quality level's
    float m_Strength = 1.0f;
    float m_Bias = 0.05f;
    float m_Softness = 4.0f;
    float m_SoftnessFade = 1.0f;

    static const char* GetTypeString() { return "ShadowSettings"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};


// The light handed to the device's fixed-function lighting: the device's own record.
typedef GfxVertexLight VertexLightRecord;

class Light;

// The LightManager's list node, kept inside each light.
struct LightListNode
{
    LightListNode* next = nullptr;
    LightListNode* prev = nullptr;
    Light* light = nullptr;
    bool IsLinked() const { return next != nullptr; }
};

class Light : public Behaviour
{
    REGISTER_DERIVED_CLASS(Light, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    Light(MemoryLabel label, ObjectCreationMode mode);

    // Registers the "OnTransformChanged" handler.
    static void InitializeClass();
    static void CleanupClass() {}

    // ---- Object.
    void Reset() override;
    void CheckConsistency() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // ---- Properties (the scripting interface's setters).
    int GetType() const { return m_Type; }
    void SetType(int type);
    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color);
    float GetIntensity() const { return m_Intensity; }
    // Clamped to 0..8.
    void SetIntensity(float intensity);
    float GetRange() const { return m_Range; }
    // Not below 0.
    void SetRange(float range);
    float GetSpotAngle() const { return m_SpotAngle; }
    // Kept in 1..179 by the consistency check that follows.
    void SetSpotAngle(float angle);
    float GetCookieSize() const { return m_CookieSize; }
    void SetCookieSize(float size);
    Texture* GetCookie() const { return m_Cookie; }
    void SetCookie(Texture* cookie);
    InstanceID GetFlareID() const { return m_Flare.GetInstanceID(); }
    void SetFlare(Flare* flare);
    bool GetDrawHalo() const { return m_DrawHalo; }
    void SetDrawHalo(bool draw);
    bool GetActuallyLightmapped() const { return m_ActuallyLightmapped; }
    void SetActuallyLightmapped(bool lightmapped);
    int GetRenderMode() const { return m_RenderMode; }
    void SetRenderMode(int mode);
    uint32_t GetCullingMask() const { return m_CullingMask.m_Bits; }
    void SetCullingMask(uint32_t mask) { m_CullingMask.m_Bits = mask; }
    int GetLightmappingMode() const { return m_Lightmapping; }
    void SetLightmappingMode(int mode) { m_Lightmapping = mode; }
    const ShadowSettings& GetShadowSettings() const { return m_Shadows; }
    int GetShadowType() const { return m_Shadows.m_Type; }
    void SetShadowType(int type) { m_Shadows.m_Type = type; }
    void SetShadowStrength(float value) { m_Shadows.m_Strength = value; }
    void SetShadowBias(float value) { m_Shadows.m_Bias = value; }
    void SetShadowSoftness(float value) { m_Shadows.m_Softness = value; }
    void SetShadowSoftnessFade(float value) { m_Shadows.m_SoftnessFade = value; }
    // The stored resolution, or the current quality level's when it is -1.
    int GetShadowResolution() const;

    // ---- What the culling and render loops read.
    // False for degenerate spot (range or angle below 0.001) and point (range below 1e-8) lights.
    bool IsValidToRender() const;
    // The colour in the active colour space times the intensity.
    const ColorRGBAf& GetFinalColor() const { return m_FinalColor; }
    float GetCotanHalfSpotAngle() const { return m_CotanHalfSpotAngle; }
    float GetInvCosHalfSpotAngle() const { return m_InvCosHalfSpotAngle; }
    const Matrix4x4f& GetWorldToLocalMatrix() const { return m_WorldToLocal; }
    const Matrix4x4f& GetLocalToWorldMatrix() const { return m_LocalToWorld; }
    const Vector3f& GetWorldPosition() const { return m_WorldPosition; }
    // The transform's direction of local +z.
    Vector3f GetForward() const;
    int GetCookieMode() const { return m_CookieMode; }
    InstanceID GetCookieTextureID() const { return m_CookieTextureID; }
    int GetLightKeyword() const { return m_LightKeyword; }
    int GetHaloHandle() const { return m_HaloHandle; }
    int GetFlareHandle() const { return m_FlareHandle; }

    // ---- Shader state.
    // The cookie matrix for a world-to-light matrix; false (out untouched) without a cookie projection.
    bool GetLightMatrix(const Matrix4x4f& worldToLight, Matrix4x4f& out) const;
    // Clears the five light-type keywords of the global set and sets this light's.
    void SetLightKeyword() const;
    // "_LightColor0" = final colour × fade; "_LightTexture0" = the cookie (or attenuation) texture.
    void SetPropsToDevice(float fade) const;
    void ComputeVertexLightRecord(VertexLightRecord& out) const;
    // Hands the record (its colour faded, alpha 0) to the device's fixed-function light index.
    void SetupVertexLight(int index, float fade);
    void SetupHalo();
    void SetupFlare();
    // Cookie, final colour, spot terms, halo and flare from the stored fields.
    void UpdateDerivedState();

    // 1 / (1 + (25 / range²) d²) with this light's range.
    float AttenuateDistanceSq(float distanceSq) const;

    LightListNode& GetListNode() { return m_ListNode; }

protected:
    ~Light() override;

private:
    void RefreshTransformCache();
    void OnTransformChanged();
    static void HandleTransformChanged(Object* receiver, int messageID, MessageData& data);
    void UpdateSpotTerms();
    bool IsLive() const;

    int32_t m_Type;
    ColorRGBAf m_Color;
    float m_Intensity;
    float m_Range;
    float m_SpotAngle;
    float m_CookieSize;
    ShadowSettings m_Shadows;
    PPtr<Texture> m_Cookie;
    bool m_DrawHalo;
    bool m_ActuallyLightmapped;
    PPtr<Flare> m_Flare;
    int32_t m_RenderMode;
    HiddenBitField m_CullingMask{0xFFFFFFFFu};  // the layers the light affects
    int32_t m_Lightmapping;

    LightListNode m_ListNode;
    Matrix4x4f m_WorldToLocal;
    Matrix4x4f m_LocalToWorld;
    Vector3f m_WorldPosition;
    ColorRGBAf m_FinalColor;
    float m_CotanHalfSpotAngle;
    float m_InvCosHalfSpotAngle;
    InstanceID m_CookieTextureID;
    int m_CookieMode;
    int m_LightKeyword;
    int m_HaloHandle;
    int m_FlareHandle;
    VertexLightRecord m_VertexRecord;
    bool m_VertexRecordValid;
};

// The attenuation the shaders and the vertex lights share.
// 25 / range², the quadratic term of fixed-function attenuation.
float GetQuadAttenuation(float range);
// 1 / (1 + 25 t) for t = distance² / range², faded to 0 over the last part of the range.
float LightAttenuationCurve(float t);
// 1 / (1 + (25 / range²) d²).
float AttenuateDistanceSq(float range, float distanceSq);
