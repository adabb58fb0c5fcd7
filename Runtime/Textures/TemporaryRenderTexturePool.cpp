/*
 * Lends out render textures and takes them back by matching each request against a list of
 * released ones. GetTempBuffer resolves the request to concrete formats, size and sampling, then
 * reuses the first free texture that fits or creates one, and records its instance ID as in use.
 * ReleaseTempBuffer moves the ID to the free list stamped with the current frame; Update advances
 * that frame and destroys what has waited too long. The pool object must be created before
 * GetTemporaryRenderTexturePool is called.
 */
#include "Runtime/Textures/TemporaryRenderTexturePool.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"
#include "Runtime/Textures/RenderTexture.h"

#include <cstdio>
#include <cstdint>

namespace
{
TemporaryRenderTexturePool* s_Pool = nullptr;

RenderTexture* TextureOf(InstanceID id)
{
    // The pool keeps instance IDs rather than pointers, so a texture destroyed elsewhere shows up
    // as null here instead of as a dangling pointer.
    return dynamic_object_cast<RenderTexture>(Object::IDToPointer(id));
}

bool IsValidAntiAliasing(int samples)
{
    // Accepts 1, 2, 4 and 8. The range test runs first, so a negative count is refused before the
    // cast could turn it into a large unsigned number.
    return samples >= 1 && samples <= 8 && IsPowerOfTwo(uint32_t(samples));
}

// A camera-relative size: the camera's, divided by the magnitude of a negative request.
int CameraRelativeSize(int cameraSize, int requested)
{
    // In 64 bits: the magnitude of the most negative int does not fit an int.
    return requested < 0 ? int(cameraSize / -int64_t(requested)) : cameraSize;
}
} // namespace

RenderTexture* TemporaryRenderTexturePool::GetTempBuffer(int width, int height, int depthFormat, int colorFormat,
                                                         int flags, int readWriteMode, int antiAliasing)
{
    const int defaultHDR = IsGfxDevice() ? GetGfxDevice().GetDefaultHDRRTFormat() : 2;
    if (colorFormat == kRTFormatDefaultColor)
        colorFormat = IsGfxDevice() ? GetGfxDevice().GetDefaultRTFormat() : 0;
    else if (colorFormat == kRTFormatDefaultHDRColor)
        colorFormat = defaultHDR;
    bool sRGB = readWriteMode == kReadWriteSRGB ||
                (readWriteMode == kReadWriteDefault && QueryActiveColorSpace() == kLinearColorSpace);
    // Compared after the defaults are resolved, so a request naming this format directly loses
    // sRGB just as the default HDR request does.
    if (colorFormat == defaultHDR)
        sRGB = false;

    const bool cube = (flags & kFlagCubeMap) != 0;
    const bool depthSurfaceOption = (flags & kFlagDepthSurfaceOption) != 0;
    if (width < 1 || height < 1)
    {
        Rectf camera;
        if (cube || !RenderManagerServices::Get().GetCurrentCameraPixelRect(camera))
            return nullptr;
        const RectInt pixels = RectfToRectIntRounded(camera);
        // With a 1920 x 1080 camera, -2 x -2 becomes 960 x 540 and 0 x 0 becomes the full 1920 x
        // 1080. The search below compares these resolved sizes.
        width = CameraRelativeSize(pixels.width, width);
        height = CameraRelativeSize(pixels.height, height);
    }
    else if (cube && (!IsPowerOfTwo(uint32_t(width)) || width != height))
        return nullptr;
    if (!IsValidAntiAliasing(antiAliasing))
        return nullptr;

    const int dimension = cube ? kTexDimCUBE : kTexDim2D;
    // Releases are appended, so scanning from the front finds the fitting texture that has waited
    // longest. The discard flag takes no part in the match because it is set anew on each reuse.
    for (auto entry = m_Free.begin(); entry != m_Free.end(); ++entry)
    {
        RenderTexture* texture = TextureOf(entry->texture);
        if (!texture || texture->GetDepthFormat() != depthFormat || texture->GetColorFormat() != colorFormat ||
            texture->GetDimension() != dimension || texture->GetSRGBReadWrite() != sRGB ||
            texture->GetAntiAliasing() != antiAliasing || texture->GetDepthSurfaceOption() != depthSurfaceOption ||
            texture->GetWidth() != width || texture->GetHeight() != height)
            continue;
        m_Free.erase(entry);
        m_InUse.insert(texture->GetInstanceID());
        // Whoever had it may have changed its sampling.
        GLTextureSettings& settings = texture->GetSettings();
        settings.Reset();
        settings.m_WrapMode = 1;
        settings.m_Aniso = 0;
        texture->ApplySettings();
        texture->SetDiscardOnReuse((flags & kFlagDiscardOnReuse) != 0);
        if (texture->GetDiscardOnReuse())
            texture->DiscardContents();
        return texture;
    }

    // Counted before creation is tried, so the number also rises when creation fails.
    ++m_CreatedCount;
    RenderTexture* texture = static_cast<RenderTexture*>(
        Object::CreateByClassID(ClassID(RenderTexture), 0, kMemTexture, kCreateObjectDefault));
    if (!texture)
        return nullptr;
    texture->Reset();
    texture->SetHideFlags(kDontSave);
    char name[32];
    std::snprintf(name, sizeof(name), "TempBuffer %d", m_CreatedCount);
    texture->SetName(name);
    // The full description is in place before FinishLoading, and a later request is matched
    // against these same values.
    texture->SetWidth(width);
    texture->SetHeight(height);
    texture->SetColorFormat(colorFormat);
    texture->SetDepthFormat(depthFormat);
    texture->SetDimension(dimension);
    texture->SetSRGBReadWrite(sRGB);
    texture->SetAntiAliasing(antiAliasing);
    texture->SetDepthSurfaceOption(depthSurfaceOption);
    texture->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    m_InUse.insert(texture->GetInstanceID());
    return texture;
}

void TemporaryRenderTexturePool::ReleaseTempBuffer(RenderTexture* texture)
{
    if (!texture)
        return;
    // A second release of the same texture ends here too, since the first took its ID out of the
    // set. That keeps one texture from entering the free list twice and being lent to two callers.
    auto found = m_InUse.find(texture->GetInstanceID());
    if (found == m_InUse.end())
    {
        ErrorStringObject("Attempting to release RenderTexture that were not gotten as a temp buffer",
                          texture->GetInstanceID());
        return;
    }
    m_InUse.erase(found);
    m_Free.push_back(FreeEntry{m_Frame, texture->GetInstanceID()});
}

void TemporaryRenderTexturePool::Update(int maximumAge)
{
    // The frame moves first, so with maximumAge 2 a texture released in frame 5 survives frames 6
    // and 7 and is destroyed in frame 8 (age 3). With 0 it goes at the next call, at age 1.
    ++m_Frame;
    for (auto entry = m_Free.begin(); entry != m_Free.end();)
    {
        const int age = m_Frame - entry->releaseFrame;
        if (age <= maximumAge && age >= 0)
        {
            ++entry;
            continue;
        }
        if (RenderTexture* texture = TextureOf(entry->texture))
            DestroyOneObject(texture);
        // Entries whose texture is already gone are dropped here as well.
        entry = m_Free.erase(entry);
    }
}

void TemporaryRenderTexturePool::ReleaseAll()
{
    // Taken out first: destroying a texture may reach code that asks the pool.
    const auto inUse = std::move(m_InUse);
    // A moved-from container is valid but not guaranteed empty, hence the explicit clear.
    m_InUse.clear();
    for (InstanceID id : inUse)
        if (RenderTexture* texture = TextureOf(id))
            DestroyOneObject(texture);
    const auto free = std::move(m_Free);
    m_Free.clear();
    for (const FreeEntry& entry : free)
        if (RenderTexture* texture = TextureOf(entry.texture))
            DestroyOneObject(texture);
}

TemporaryRenderTexturePool& GetTemporaryRenderTexturePool()
{
    // Dereferenced without a check; IsTemporaryRenderTexturePool tells whether the pool exists.
    return *s_Pool;
}

bool IsTemporaryRenderTexturePool()
{
    return s_Pool != nullptr;
}

void CreateTemporaryRenderTexturePool()
{
    if (!s_Pool)
        s_Pool = ZARVO_NEW(TemporaryRenderTexturePool, kMemTexture)();
}

void DestroyTemporaryRenderTexturePool()
{
    if (s_Pool)
        ZARVO_DELETE(s_Pool, kMemTexture);
    // Lets a later create call build a new pool and makes a second destroy harmless.
    s_Pool = nullptr;
}
