/*
 * Turns a finished light selection, a lightmap or a screen rectangle into device state: built-in
 * shader parameters, fixed-function lights, global keywords and the scissor. The forward base path
 * packs an ObjectLightSet's vertex lights and main light; the additive path then writes its one
 * light over the same position, matrix and keyword state, so a setup has to come right before the
 * draws that use it. Two separate functions fill the fixed-function lights from slot 0 upwards.
 * The last two functions only answer whether a shader pass may run at the current quality level.
 */
#include "Runtime/Rendering/Lighting/LightShaderState.h"

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Shaders/RenderLoopKeywords.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/TexEnvBinding.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>

namespace
{
// The pass option bit that REQUIREOPTIONS "SOFTVEGETATION" sets.
constexpr uint32_t kPassOptionSoftVegetation = 1u;

// Points from the surface back to the light, hence the negated forward. SetupForwardAddLight
// stores positional lights in the same parameter with w = 1, so w = 0 is what tells a shader that
// this is a direction.
Vector4f LightDirectionVector(const Light& light)
{
    const Vector3f toward = -light.GetForward();
    return Vector4f(toward, 0.0f);
}

void SetLightMatrixAndProps(const Light& light, float fade)
{
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    Matrix4x4f matrix;
    if (light.GetLightMatrix(light.GetWorldToLocalMatrix(), matrix))
        values.SetMatrixParam(kShaderMatLightMatrix, matrix);
    light.SetLightKeyword();
    light.SetPropsToDevice(fade);
}

void BindLightmapTexture(BuiltinShaderParamValues& values, BuiltinShaderTexEnvParam param, InstanceID id)
{
    // An id that yields no texture falls back to white, so a lightmap without its second or third
    // texture does not sample one left bound for an earlier object.
    Texture* texture = dynamic_object_cast<Texture>(DereferenceInstanceID(id));
    if (!texture)
        texture = Texture2D::GetWhiteTexture();
    // With its dimension, or a program's 2D sampler would not take it and read the default grey.
    if (texture)
        SetTexEnvTexture(values.GetWritableTexEnvParam(param), texture->GetTextureID(), texture->GetDimension(),
                         nullptr, nullptr);
}
} // namespace

void SetupForwardBaseLights(const ObjectLightSet& set)
{
    GfxDevice& device = GetGfxDevice();
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    SetSHConstants(set.sh, values);

    // A vertex-lit selection can carry up to eight lights while the arrays below hold four, so the
    // clamp keeps the loop inside them.
    const int vertexCount = std::min<int>(set.vertexLightCount, kMaxVertexLightsPerObject);
    const VisibleLight* const* vertexLights = set.GetVertexLights();
    const bool linear = QueryActiveColorSpace() == kLinearColorSpace;
    Vector4f colors[kMaxVertexLightsPerObject];
    // Stored by axis, not by light: one vector holds the x of four lights, the next their y.
    // Unused entries keep position 0 and attenuation 1, which has no effect because their colour
    // is set to black.
    float x[4] = {}, y[4] = {}, z[4] = {}, atten[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < vertexCount; ++i)
    {
        const Light& light = *vertexLights[i]->light;
        float factor = 2.0f * light.GetIntensity();
        // The first light takes the share its pixel pass gives up: intensity 1.5 gives 3, and a
        // firstVertexFade of 0.25 scales that by 0.75 to 2.25. Exactly 1 means that no pixel light
        // is fading in; without the test such a light would turn black.
        if (i == 0 && set.firstVertexFade != 1.0f)
            factor *= 1.0f - set.firstVertexFade;
        else if (i == vertexCount - 1)
            factor *= set.lastVertexFade;
        // The gamma curve is not linear, so the colour is converted before intensity and fade
        // multiply it.
        ColorRGBAf color = light.GetColor();
        if (linear)
            color = ColorRGBAf(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b),
                               color.a);
        colors[i] = Vector4f(color.r * factor, color.g * factor, color.b * factor, color.a * factor);
        const Vector3f& position = light.GetWorldPosition();
        x[i] = position.x;
        y[i] = position.y;
        z[i] = position.z;
        atten[i] = GetQuadAttenuation(light.GetRange());
    }

    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    if (vertexCount > 0)
    {
        // Covers the unused slots too, or colours of an earlier object with more lights would
        // linger. Relies on the diffuse parameters being consecutive.
        for (int i = 0; i < kMaxVertexLightsPerObject; ++i)
            values.SetVectorParam(static_cast<BuiltinShaderVectorParam>(kShaderVecLight0Diffuse + i),
                                  i < vertexCount ? colors[i] : Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        values.SetVectorParam(kShaderVec4LightPosX0, Vector4f(x));
        values.SetVectorParam(kShaderVec4LightPosY0, Vector4f(y));
        values.SetVectorParam(kShaderVec4LightPosZ0, Vector4f(z));
        values.SetVectorParam(kShaderVec4LightAtten0, Vector4f(atten));
        keywords.Enable(RenderLoopKeywords::VertexLightOn);
    }
    else
        keywords.Disable(RenderLoopKeywords::VertexLightOn);

    // Only the colour is cleared here: black cancels whatever direction an earlier light left in
    // the position parameter.
    if (!set.mainLight)
    {
        values.SetVectorParam(kShaderVecLightColor0, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        return;
    }
    const Light& main = *set.mainLight->light;
    values.SetVectorParam(kShaderVecWorldSpaceLightPos0, LightDirectionVector(main));
    SetLightMatrixAndProps(main, 1.0f);
}

void SetupForwardAddLight(const Light& light, float fade)
{
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    values.SetVectorParam(kShaderVecWorldSpaceLightPos0, light.GetType() == kLightDirectional
                                                             ? LightDirectionVector(light)
                                                             : Vector4f(light.GetWorldPosition(), 1.0f));
    SetLightMatrixAndProps(light, fade);
}

void SetupVertexLightsForObject(int count, const VisibleLight* const* lights)
{
    GfxDevice& device = GetGfxDevice();
    const int n = std::max(0, std::min(count, GetGraphicsCaps().maxLights));
    for (int i = 0; i < n; ++i)
        lights[i]->light->SetupVertexLight(i, lights[i]->fade);
    device.DisableLights(n);
}

void SetupVertexLights(const std::vector<Light*>& lights)
{
    GfxDevice& device = GetGfxDevice();
    if (RenderSettings* settings = GetRenderSettings())
    {
        const ColorRGBAf color = GammaToActiveColorSpace(settings->GetAmbientLight());
        // The device gets half the ambient colour, so 0.4 is sent as 0.2, with alpha left whole.
        const float ambient[4] = {color.r * 0.5f, color.g * 0.5f, color.b * 0.5f, color.a};
        device.SetAmbient(ambient);
    }
    // The slot advances only for non-null lights: {A, null, B} fills slots 0 and 1.
    int count = 0;
    for (Light* light : lights)
        if (light)
            light->SetupVertexLight(count++, 1.0f);
    device.DisableLights(count);
}

void SetLightScissorRect(const Rectf& lightRect, const Rectf& viewport, bool noOffset, GfxDevice& device)
{
    // A light rectangle with x 0.25 and width 0.5, in a viewport at x 100 that is 800 wide, gives
    // x 200 + 100 = 300 and width 400.
    Rectf rect(lightRect.x * viewport.width, lightRect.y * viewport.height, lightRect.width * viewport.width,
               lightRect.height * viewport.height);
    if (!noOffset)
    {
        rect.x += viewport.x;
        rect.y += viewport.y;
    }
    // The scissor set here stays on for later draws until SetScissorState is called with false.
    RectInt pixels = RectfToRectIntRounded(rect);
    FlipRectForDevice(device, pixels);
    const int scissor[4] = {pixels.x, pixels.y, pixels.width, pixels.height};
    SetScissorState(true, scissor, device);
}

void SetScissorState(bool enable, const int rect[4], GfxDevice& device)
{
    if (enable)
        device.SetScissorRect(rect[0], rect[1], rect[2], rect[3]);
    else
        device.DisableScissor();
}

bool SetupLightmaps(const LightmapTextures* lightmaps, int lightmapCount, int lightmapsMode, int index,
                    const Vector4f& tilingOffset, bool useMatrix)
{
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    const bool present = lightmaps && index >= 0 && index < lightmapCount &&
                         dynamic_object_cast<Texture>(DereferenceInstanceID(lightmaps[index].lightmap)) != nullptr;
    if (!present)
    {
        keywords.Enable(RenderLoopKeywords::LightmapOff);
        keywords.Enable(RenderLoopKeywords::DirLightmapOff);
        keywords.Disable(RenderLoopKeywords::LightmapOn);
        keywords.Disable(RenderLoopKeywords::DirLightmapOn);
        return false;
    }
    // Both keywords of a pair are written, so exactly one of ON and OFF is active whatever the
    // previous object left set.
    keywords.Enable(RenderLoopKeywords::LightmapOn);
    keywords.Disable(RenderLoopKeywords::LightmapOff);
    const bool directional = lightmapsMode == 2;
    keywords.Enable(directional ? RenderLoopKeywords::DirLightmapOn : RenderLoopKeywords::DirLightmapOff);
    keywords.Disable(directional ? RenderLoopKeywords::DirLightmapOff : RenderLoopKeywords::DirLightmapOn);

    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    BindLightmapTexture(values, kShaderTexEnvLightmap, lightmaps[index].lightmap);
    BindLightmapTexture(values, kShaderTexEnvLightmapInd, lightmaps[index].indirectLightmap);
    BindLightmapTexture(values, kShaderTexEnvLightmapThird, lightmaps[index].thirdLightmap);
    values.SetVectorParam(kShaderVecLightmapST, tilingOffset);
    if (useMatrix)
    {
        Matrix4x4f matrix;
        matrix.SetIdentity();
        // The same transform as the vector, in matrix form: with tilingOffset (0.5, 0.5, 0.25, 0),
        // u = 1 becomes 0.5 + 0.25 = 0.75.
        matrix.Get(0, 0) = tilingOffset.x;
        matrix.Get(1, 1) = tilingOffset.y;
        matrix.Get(0, 3) = tilingOffset.z;
        matrix.Get(1, 3) = tilingOffset.w;
        values.SetMatrixParam(kShaderMatLightmapMatrix, matrix);
    }
    return true;
}

bool IsSoftVegetationEnabled()
{
    const QualitySettings* quality = GetQualitySettings();
    return quality && quality->GetCurrent().softVegetation;
}

bool IsPassAllowedByQuality(int passIndex, const Material& material)
{
    Shader* shader = material.GetShader();
    RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
    // What cannot be looked up counts as allowed: a missing or empty shader, or a pass index out
    // of range, holds nothing back.
    if (!runtime || runtime->subShaders.empty())
        return true;
    const int active = std::clamp(runtime->activeSubShader, 0, static_cast<int>(runtime->subShaders.size()) - 1);
    const SubShader* subShader = runtime->subShaders[active];
    if (!subShader || passIndex < 0 || passIndex >= static_cast<int>(subShader->passes.size()))
        return true;
    const bool needsSoftVegetation = (subShader->passes[passIndex]->lightModeWord & kPassOptionSoftVegetation) != 0;
    return !needsSoftVegetation || IsSoftVegetationEnabled();
}
