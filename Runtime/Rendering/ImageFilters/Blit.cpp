/*
 * Draws full-screen quads through a material to copy or filter a texture into a render texture or
 * the back buffer. A blit binds its target where needed, hands the source to the material, saves
 * the device matrices, loads an orthographic projection, draws one quad for each pass it runs and
 * puts the matrices back. The target's surfaces also depend on a shared filter context, which can
 * swap in the depth surface of the filter's source. The plain copy runs through the same path with
 * a built-in material that is made on first use and then kept.
 */
#include "Runtime/Rendering/ImageFilters/Blit.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/QuadDrawing.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"

#include <algorithm>

namespace
{
// Changed by callers through the reference GetImageFilterContext returns, and read whenever
// GetBlitTargetSurfaces picks a depth surface.
ImageFilterContext s_Context;
// Held by reference: an engine started anew in one process makes it again.
PPtr<Material> s_CopyMaterial;

// Multisampled targets must be rebound so that what was drawn is resolved.
constexpr int kResolveFlag = 2;
// The format of textures whose data fills only part of their surface.
constexpr int kLightmapFormatPaddedData = 6;

// With always false, the current target is left bound unless it is multisampled.
void BindBlitTarget(RenderTexture* destination, bool always)
{
    RenderTexture* active = RenderTexture::GetActive();
    // The flag depends on the target being left, not on the destination: 4 samples give
    // kResolveFlag, while 1 sample or no active texture gives 0.
    const int flags = active && active->GetAntiAliasing() > 1 ? kResolveFlag : 0;
    if (flags == 0 && !always)
        return;
    RenderSurfaceHandle color, depth;
    GetBlitTargetSurfaces(destination, color, depth);
    RenderTexture::SetActiveBuffers(1, &color, depth, destination, 0, -1, flags);
    RenderTexture::SetSRGBWrite(destination);
}

// The source as "_MainTex" when the material has it; whether it is stored upside down.
bool SetSourceTexture(Material& material, Texture* source)
{
    // Without a source the material keeps whatever texture it already has, and the image counts as
    // upright.
    if (!source)
        return false;
    static const FastPropertyName mainTex("_MainTex");
    if (material.HasProperty(mainTex))
        material.SetTexture(mainTex, source);
    return source->GetTexelSizeY() < 0.0f;
}

} // namespace

ImageFilterContext& GetImageFilterContext()
{
    return s_Context;
}

void GetBlitTargetSurfaces(RenderTexture* destination, RenderSurfaceHandle& color, RenderSurfaceHandle& depth)
{
    GfxDevice& device = GetGfxDevice();
    if (!destination)
    {
        color = device.GetBackBufferColorSurface();
        depth = device.GetBackBufferDepthSurface();
        return;
    }
    // The surfaces must exist before their handles are read.
    RenderTexture::EnsureCreated(destination);
    color = destination->GetColorSurface();
    depth = destination->GetDepthSurface();
    RenderTexture* source = s_Context.source;
    // The sizes must match because the borrowed depth surface is bound together with the
    // destination's colour.
    if (s_Context.insideFilter && destination == s_Context.destination && source &&
        source->GetWidth() == destination->GetWidth() && source->GetHeight() == destination->GetHeight())
    {
        // The filter's result keeps the depth the camera drew with.
        RenderTexture::EnsureCreated(source);
        depth = source->GetDepthSurface();
    }
}

Material* GetBlitCopyMaterial()
{
    // Empty before the first use and again once the material is gone; in both cases a new one is
    // made below.
    if (Material* material = s_CopyMaterial)
        return material;
    Shader* shader = dynamic_object_cast<Shader>(
        BuiltinResourceServices::Get().GetResource(ClassID(Shader), "Internal-BlitCopy.shader"));
    // If the shader cannot be found nothing is stored, so null is returned and the next call tries
    // again.
    if (shader)
        s_CopyMaterial = Material::CreateMaterial(shader, static_cast<HideFlags>(13));
    return s_CopyMaterial;
}

// A pass of -1 draws all passes in order, and any other valid number draws just that one. An
// invalid number reports an error and draws nothing, though the target is already bound by then.
void Blit(Texture* source, RenderTexture* destination, Material* material, int pass, bool setDestination)
{
    if (!material)
        return;
    GfxDeviceFrameScope frame;
    BindBlitTarget(destination, setDestination);
    const bool flipped = SetSourceTexture(*material, source);
    float u = 1.0f, v = 1.0f;
    if (source && source->GetLightmapFormat() == kLightmapFormatPaddedData)
    {
        // The quad samples only the part that holds data: 100 texels of data in a surface 128 wide
        // give u = 0.78125. The lower bound of 1 avoids a division by zero.
        u = float(source->GetDataWidth()) / float(std::max(source->GetGLWidth(), 1));
        v = float(source->GetDataHeight()) / float(std::max(source->GetGLHeight(), 1));
    }
    GfxDevice& device = GetGfxDevice();
    // Taken before the projection is replaced; every path below, the error included, reaches
    // Restore.
    DeviceMatrixSnapshot matrices(device);
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, true, device);
    const int passCount = material->GetPassCount();
    Shader* shader = material->GetShader();
    const int subShader = shader ? shader->GetActiveSubShaderIndex() : 0;
    if (pass == -1)
    {
        for (int p = 0; p < passCount; ++p)
        {
            material->SetPass(p, subShader);
            DrawTexturedUnitQuad(device, flipped, u, v);
        }
    }
    else if (pass < -1 || pass >= passCount)
        ErrorString("Invalid pass number for Graphics.Blit");
    else
    {
        material->SetPass(pass, subShader);
        DrawTexturedUnitQuad(device, flipped, u, v);
    }
    matrices.Restore();
}

// Each corner carries one texture coordinate per tap, so a shader can sample all the taps in a
// single pass.
void BlitMultiTap(Texture* source, RenderTexture* destination, Material* material, int count,
                  const Vector2f* offsets)
{
    if (!material)
        return;
    GfxDeviceFrameScope frame;
    BindBlitTarget(destination, true);
    const bool flipped = SetSourceTexture(*material, source);
    // Offsets are given in texels, and this scales them to texture coordinates: on a source 256
    // wide, an offset of 2 becomes 0.0078125.
    const float texelWidth = source ? 1.0f / float(std::max(source->GetGLWidth(), 1)) : 0.0f;
    const float texelHeight = source ? 1.0f / float(std::max(source->GetGLHeight(), 1)) : 0.0f;
    GfxDevice& device = GetGfxDevice();
    DeviceMatrixSnapshot matrices(device);
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, true, device);
    static const FastPropertyName blurOffsets("_BlurOffsets");
    const Vector2f first = count > 0 && offsets ? offsets[0] : Vector2f(0.0f, 0.0f);
    Shader* shader = material->GetShader();
    const int subShader = shader ? shader->GetActiveSubShaderIndex() : 0;
    const float corners[4][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
    // For a flipped source both the corner's v and the offset's sign are reversed, so a tap still
    // moves the same way across the image. At v 0 with an offset of 1 and a height of 100, the
    // coordinate is 0.01 upright and 0.99 flipped.
    const float ySign = flipped ? -1.0f : 1.0f;
    // Unit i takes tap i: a tap past the device's coordinate sets has no unit,
    // and sending it would only cost (a million taps held a frame for seconds).
    const int taps = std::min(count, std::max(GetGraphicsCaps().maxTexCoords, 1));
    for (int p = 0; p < material->GetPassCount(); ++p)
    {
        // Holds the first tap's offset in texels, with the flip in alpha. It is set before SetPass
        // so that the pass is applied with it.
        material->SetColor(blurOffsets, ColorRGBAf(first.x, first.y, 0.0f, flipped ? 1.0f : 0.0f));
        material->SetPass(p, subShader);
        device.ImmediateBegin(kPrimitiveQuads);
        for (const auto& corner : corners)
        {
            const float cornerV = flipped ? 1.0f - corner[1] : corner[1];
            for (int tap = 0; tap < taps && offsets; ++tap)
                device.ImmediateTexCoord(tap, corner[0] + offsets[tap].x * texelWidth,
                                         cornerV + ySign * offsets[tap].y * texelHeight, 0.0f);
            // The vertex comes after its coordinates, because immediate drawing gives a vertex the
            // coordinates set before it.
            device.ImmediateVertex(corner[0], corner[1], 0.1f);
        }
        device.ImmediateEnd();
    }
    matrices.Restore();
}

void BlitCopy(Texture* source, RenderTexture* destination)
{
    // Without the copy material nothing is drawn and the target is not bound.
    if (Material* material = GetBlitCopyMaterial())
        Blit(source, destination, material, -1, true);
}
