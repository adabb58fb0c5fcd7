/*
 * Draws the collected shadow through a blur material into a pooled render texture and hands that
 * texture back. The taps are a fixed kernel scaled by softness, view size and texel size, and the
 * device's fill rate helps choose between two shaders whose materials are cached between calls.
 * The device's matrices and wireframe flag are saved before the full-screen draw and put back
 * after it, while the blurred texture stays the active target.
 */
#include "Runtime/Rendering/Shadows/ShadowBlur.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/PixelFillrateTable.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"

#include <algorithm>

namespace
{
// Each pair lies within -1..1 on both axes, so the scale in CalculateShadowBlurOffsets is the
// farthest a tap can move, in texels.
const float kKernel[8][2] = {
    {-0.957152f, -0.387798f}, {-0.799006f, 0.953368f}, {0.940856f, 0.726248f},  {0.59923f, -0.8810998f},
    {-0.288248f, -0.8555254f}, {0.038728f, 0.890072f}, {0.9541f, -0.130284f},   {-0.455428f, 0.317178f},
};

// Hidden materials of the two blur shaders, made on first use and kept for the
// run; held by reference, so an engine started anew in one process makes them again.
PPtr<Material> s_BlurMaterial;
PPtr<Material> s_RotatedBlurMaterial;

// Yields null when there is no script mapper or the shader is not found; the reference is then
// still empty, so the next call tries again.
Material* LoadBlurMaterial(PPtr<Material>& material, const char* shaderName)
{
    if (Material* loaded = material)
        return loaded;
    ScriptMapper* mapper = GetScriptMapper();
    if (Shader* shader = mapper ? mapper->FindShader(shaderName) : nullptr)
        material = Material::CreateMaterial(shader, static_cast<HideFlags>(13));
    return material;
}
} // namespace

void CalculateShadowBlurOffsets(float softness, float pixelWidth, float pixelHeight, float texelWidth,
                                float texelHeight, Vector4f offsets[8])
{
    // The factors are 1/640 and 1/480: 800 x 600 gives 1.25 * 1.25 = 1.5625, while 1280 x 720
    // gives 3 and is held at 2. With softness 2 the first case scales the kernel by 3.125.
    const float area = std::clamp(pixelWidth * 0.0015625f * pixelHeight * 0.0020833334f, 1.0f, 2.0f);
    const float scale = area * softness;
    for (int i = 0; i < 8; ++i)
        offsets[i] = Vector4f(kKernel[i][0] * scale * texelWidth, kKernel[i][1] * scale * texelHeight, 0.0f, 0.0f);
}

bool UseRotatedShadowBlur(int pixelFillrate)
{
    return pixelFillrate >= 4000 || pixelFillrate == -1;
}

RenderTexture* BlurScreenShadowMap(RenderTexture* collected, float farPlane, float softness, float softnessFade)
{
    if (!collected)
        return nullptr;
    static const FastPropertyName blurParams("zarvo_ShadowBlurParams");
    // Both values divide by the far plane, so farPlane must not be zero; at 100 with a fade of 1
    // they are 0.002 and 0.04.
    GetGlobalProperties().SetVector(blurParams, Vector4f(0.2f / farPlane, 4.0f / farPlane * softnessFade, 0.0f, 0.0f));
    collected->SetFilterMode(kTexFilterNearest);

    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    RenderTexture* blurred = pool.GetTempBuffer(-1, -1, 0, 0, 0, 0, 1);
    if (!blurred)
    {
        // The collected texture is given up on this path too, so the caller must not use or
        // release it after a null result.
        pool.ReleaseTempBuffer(collected);
        return nullptr;
    }
    RenderTexture::SetActive(blurred);
    GfxDevice& device = GetGfxDevice();
    const bool wireframe = device.GetWireframe();
    device.SetWireframe(false);

    Material* material = LoadBlurMaterial(s_BlurMaterial, "Hidden/Shadow-ScreenBlur");
    Material* rotated = LoadBlurMaterial(s_RotatedBlurMaterial, "Hidden/Shadow-ScreenBlurRotated");
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (rotated && rotated->GetShader() && rotated->GetShader()->IsSupported() &&
        UseRotatedShadowBlur(LookupPixelFillrate(caps.vendorID, caps.rendererID)))
    {
        material = rotated;
        // Has to come before the offsets are worked out, which take the reduced softness: 2.5
        // becomes 2.
        softness *= 0.8f;
    }

    // These preset numbers stand if the call leaves the rectangle alone, and give an area factor
    // of 1.
    Rectf pixels(0.0f, 0.0f, 640.0f, 480.0f);
    RenderManagerServices::Get().GetCurrentCameraPixelRect(pixels);
    Vector4f offsets[8];
    CalculateShadowBlurOffsets(softness, pixels.width, pixels.height, collected->GetTexelSizeX(),
                               collected->GetTexelSizeY(), offsets);

    // Copied now because the full-screen set-up below replaces the device's matrices.
    const Matrix4x4f projection(device.GetProjectionMatrix());
    const Matrix4x4f view(device.GetViewMatrix());
    const Matrix4x4f world(device.GetWorldMatrix());
    const float clearColor[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    device.Clear(kGfxClearColor, clearColor, 1.0f, 0);
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
    // Without a material the quad is skipped, and the caller gets a texture holding just the clear
    // colour.
    if (material && material->GetShader())
    {
        static const char* const offsetNames[8] = {"_BlurOffsets0", "_BlurOffsets1", "_BlurOffsets2", "_BlurOffsets3",
                                                   "_BlurOffsets4", "_BlurOffsets5", "_BlurOffsets6", "_BlurOffsets7"};
        for (int i = 0; i < 8; ++i)
            material->SetColor(FastPropertyName(offsetNames[i]),
                               ColorRGBAf(offsets[i].x, offsets[i].y, offsets[i].z, offsets[i].w));
        material->SetTexture(FastPropertyName("_MainTex"), collected);
        material->SetPass(0, material->GetShader()->GetActiveSubShaderIndex());
        device.ImmediateBegin(kPrimitiveQuads);
        device.ImmediateTexCoordAll(0.0f, 0.0f, 0.0f);
        device.ImmediateVertex(0.0f, 0.0f, 0.0f);
        device.ImmediateTexCoordAll(1.0f, 0.0f, 0.0f);
        device.ImmediateVertex(1.0f, 0.0f, 0.0f);
        device.ImmediateTexCoordAll(1.0f, 1.0f, 0.0f);
        device.ImmediateVertex(1.0f, 1.0f, 0.0f);
        device.ImmediateTexCoordAll(0.0f, 1.0f, 0.0f);
        device.ImmediateVertex(0.0f, 1.0f, 0.0f);
        device.ImmediateEnd();
    }

    // Goes back only after the quad has sampled it, since the pool may then hand it out again.
    pool.ReleaseTempBuffer(collected);
    device.SetProjectionMatrix(projection.GetPtr());
    device.SetViewMatrix(view.GetPtr());
    device.SetWorldMatrix(world.GetPtr());
    device.SetWireframe(wireframe);
    return blurred;
}
