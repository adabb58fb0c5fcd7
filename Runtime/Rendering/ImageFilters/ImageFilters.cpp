/*
 * Runs a camera's filter callbacks as a chain in which each one reads a texture and writes the
 * next. Prepare takes two textures from the temporary pool before the camera draws; Render walks
 * the opaque or the final list over them, borrowing spares where a list has several filters, and
 * the final run gives both back. RenderImageFiltersAfterTransparent ties this to a camera: grab
 * the back buffer if needed, run the list, then move the camera's target. Textures, components and
 * the owner are looked up again by instance ID around the callbacks, since a callback may destroy
 * them.
 */
#include "Runtime/Rendering/ImageFilters/ImageFilters.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Rendering/ImageFilters/Blit.h"
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"

#include <algorithm>

namespace
{
// ID 0 and a null pointer map onto each other here and in IDOf, so 0 can mean both an empty
// texture slot and the back buffer as a destination.
RenderTexture* TextureOf(InstanceID id)
{
    return id ? PPtr<RenderTexture>::DereferenceChecked(id) : nullptr;
}

InstanceID IDOf(const RenderTexture* texture)
{
    return texture ? texture->GetInstanceID() : 0;
}

// Where the filter's component stands among its game object's components;
// -1 for a component that is gone or not on a game object.
int ComponentPosition(InstanceID id)
{
    Component* component = dynamic_object_cast<Component>(Object::IDToPointer(id));
    GameObject* gameObject = component ? component->GetGameObjectPtr() : nullptr;
    return gameObject ? gameObject->GetComponentIndex(component) : -1;
}

bool RenderTexturesServe()
{
    return RenderTexture::IsEnabled() && GetGraphicsCaps().npotRT != kNPOTNone;
}

bool IsLinear()
{
    return QueryActiveColorSpace() == kLinearColorSpace;
}

// A chain texture of the camera's size.
RenderTexture* GetChainTexture(int depthFormat, bool hdr, int antiAliasing)
{
    // Only an LDR texture in linear colour space gets the sRGB mode; an HDR one holds linear
    // values as they are.
    const int readWrite =
        IsLinear() && !hdr ? TemporaryRenderTexturePool::kReadWriteSRGB : TemporaryRenderTexturePool::kReadWriteLinear;
    RenderTexture* texture = GetTemporaryRenderTexturePool().GetTempBuffer(
        -1, -1, depthFormat, hdr ? kRTFormatDefaultHDRColor : kRTFormatDefaultColor, 0, readWrite, antiAliasing);
    RenderTexture::CorrectVerticalTexelSize(texture, true);
    return texture;
}

void ReleaseToPool(RenderTexture* texture)
{
    // The destructor comes through here too, so the pool's existence is tested before it is asked
    // to take the texture.
    if (texture && IsTemporaryRenderTexturePool())
        GetTemporaryRenderTexturePool().ReleaseTempBuffer(texture);
}

bool OwnerAlive(InstanceID owner)
{
    return Object::IDToPointer(owner) != nullptr;
}
} // namespace

ImageFilters::~ImageFilters()
{
    ReleaseTextures();
}

void ImageFilters::Add(const ImageFilter& filter)
{
    std::vector<ImageFilter>& list = filter.opaque ? m_Opaque : m_Final;
    const int position = ComponentPosition(filter.component);
    // The new filter goes just behind the last entry whose position is not greater: with entries
    // at 1 and 3, a filter at 2 lands between them and another at 3 lands at the end. An entry
    // whose component is gone counts as -1, ahead of the live ones.
    auto at = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (ComponentPosition(it->component) <= position)
            at = it + 1;
    list.insert(at, filter);
}

void ImageFilters::Remove(Object* component, RenderImageFilterFunction* callback)
{
    // The caller does not say which list holds the filter, so both are searched, and every entry
    // with this pair goes, including duplicates, which Add accepts.
    const InstanceID id = component ? component->GetInstanceID() : 0;
    const auto matches = [&](const ImageFilter& filter) {
        return filter.component == id && filter.callback == callback;
    };
    m_Opaque.erase(std::remove_if(m_Opaque.begin(), m_Opaque.end(), matches), m_Opaque.end());
    m_Final.erase(std::remove_if(m_Final.begin(), m_Final.end(), matches), m_Final.end());
}

void ImageFilters::Prepare(bool intermediate, bool hdr, int antiAliasing)
{
    // A render that ended early (its camera disabled by a script) kept its textures.
    ReleaseTextures();
    if (!HasFilters() && !intermediate)
        return;
    if (!RenderTexturesServe())
    {
        static bool reported = false;
        if (!reported)
            ErrorString("can't use image filters (npot-RT are not supported or RT are disabled completely)");
        reported = true;
        return;
    }
    m_First = IDOf(GetChainTexture(2, hdr, antiAliasing));
    const bool opaqueToLDR = std::any_of(m_Opaque.begin(), m_Opaque.end(),
                                         [](const ImageFilter& filter) { return filter.transformsToLDR; });
    // One opaque filter that outputs LDR makes the rest of the opaque chain LDR, so the second
    // texture, which receives the result, is LDR too. Render reads this flag to know what the
    // final run starts from.
    m_SecondHDR = hdr && !opaqueToLDR;
    m_Second = IDOf(GetChainTexture(0, m_SecondHDR, antiAliasing));
}

RenderTexture* ImageFilters::GetTargetTexture(bool intermediate, bool afterOpaque) const
{
    // The second texture holds the image only when opaque filters exist and something follows
    // them. These tests have to agree with Render's choice of source, where grabbed plays the part
    // of afterOpaque; otherwise the camera would draw into one texture while the chain reads the
    // other.
    if (m_Opaque.empty() || (m_Final.empty() && !intermediate) || (afterOpaque && !intermediate))
        return GetFirstTexture();
    return GetSecondTexture();
}

RenderTexture* ImageFilters::GetFirstTexture() const
{
    return TextureOf(m_First);
}

RenderTexture* ImageFilters::GetSecondTexture() const
{
    return TextureOf(m_Second);
}

RenderTexture* ImageFilters::GetCurrentTarget() const
{
    return TextureOf(m_CurrentTarget);
}

RenderTexture* ImageFilters::GetSpareTexture(bool hdr) const
{
    // Spares ask for an anti-aliasing value of 1, whatever Prepare was given for the two chain
    // textures.
    return GetChainTexture(0, hdr, 1);
}

// The ID comes by value, so a caller can pass m_First itself and the right texture is still
// released after the slot is cleared. The empty slot keeps a later release from handing the same
// texture to the pool twice.
void ImageFilters::ReleaseChainTexture(InstanceID texture)
{
    if (!texture)
        return;
    if (texture == m_First)
        m_First = 0;
    if (texture == m_Second)
        m_Second = 0;
    ReleaseToPool(TextureOf(texture));
}

void ImageFilters::ReleaseTextures()
{
    ReleaseChainTexture(m_First);
    ReleaseChainTexture(m_Second);
    m_CurrentTarget = 0;
}

void ImageFilters::Render(RenderTexture* finalTargetTexture, bool intermediate, bool afterOpaque, bool grabbed,
                          bool cameraHDR)
{
    if (!RenderTexturesServe())
        return;
    // This stays the answer of GetCurrentTarget when no filter runs and nothing is copied.
    m_CurrentTarget = IDOf(RenderTexture::GetActive());
    ImageFilterContext& context = GetImageFilterContext();
    // Put back on both ways out below, so that if a callback leads to another Render, the outer
    // filter finds its own source and destination again.
    const ImageFilterContext savedContext = context;

    InstanceID finalTarget = IDOf(finalTargetTexture);
    InstanceID source;
    bool chainHDR = cameraHDR;
    if (afterOpaque)
    {
        source = m_First;
        // The opaque result goes to the second texture when a final filter or the intermediate
        // copy will read it there. After a grab without an intermediate texture it goes to the
        // caller's target, because the camera's own target is then left unchanged.
        if ((!m_Final.empty() && !grabbed) || intermediate)
            finalTarget = m_Second;
    }
    else if (m_Opaque.empty() || (m_Final.empty() && !intermediate) || (grabbed && !intermediate))
        source = m_First;
    else
    {
        source = m_Second;
        // The camera may be HDR while an opaque filter has already reduced the image, so the
        // second texture's own format counts.
        chainHDR = chainHDR && m_SecondHDR;
    }
    context.insideFilter = false;
    // These are the two ends of the whole run, not the textures of the single filter that is being
    // called.
    context.source = TextureOf(source);
    context.destination = TextureOf(finalTarget);

    // Scripts may add or remove filters while the chain runs: it runs the list as it was.
    const std::vector<ImageFilter> filters = afterOpaque ? m_Opaque : m_Final;
    const InstanceID owner = m_Owner;
    InstanceID spare = 0;
    bool ran = false;
    // Every filter but the last writes to the spare, and its source becomes the next spare. With
    // three filters that keep the format, starting from F, the first takes a spare S and goes F to
    // S, the second S to F, the third F to the final target.
    for (size_t i = 0; i < filters.size(); ++i)
    {
        const ImageFilter& filter = filters[i];
        InstanceID destination = finalTarget;
        if (i + 1 < filters.size())
        {
            // From this filter on the chain is LDR, so an HDR spare has to be exchanged. Take
            // filters A, B, C on an HDR camera, where B makes LDR: A goes F to S and leaves F as
            // the spare; at B, F returns to the pool and a new L takes its place; B goes S to L,
            // then C goes L to the target.
            if (filter.transformsToLDR && chainHDR)
            {
                chainHDR = false;
                const InstanceID ldr = IDOf(GetSpareTexture(false));
                if (spare)
                {
                    // The slot takes over the replacement, so the new texture is released with the
                    // slot and the old one is not released a second time.
                    if (spare == m_First)
                        m_First = ldr;
                    if (spare == m_Second)
                        m_Second = ldr;
                    ReleaseToPool(TextureOf(spare));
                }
                spare = ldr;
            }
            if (!spare)
                spare = IDOf(GetSpareTexture(chainHDR));
            destination = spare;
        }
        Object* component = Object::IDToPointer(filter.component);
        if (component && filter.callback)
        {
            context.insideFilter = true;
            filter.callback(component, TextureOf(source), TextureOf(destination));
            // The script may have destroyed the camera, and these filters with it.
            if (!OwnerAlive(owner))
            {
                // Only locals and the context may be used from here on: the members went with the
                // camera, which is why the owner's ID was copied before the loop.
                context = savedContext;
                return;
            }
            context.insideFilter = false;
            ran = true;
        }
        if (filter.transformsToLDR && cameraHDR && !chainHDR && i + 1 < filters.size())
        {
            // The HDR source is of no further use to an LDR chain.
            ReleaseChainTexture(source);
            // With no spare left, the next filter that is not the last takes a fresh LDR texture
            // from the pool.
            spare = 0;
        }
        else
        {
            RenderTexture::CorrectVerticalTexelSize(TextureOf(source), true);
            spare = source;
        }
        source = destination;
    }

    bool copied = false;
    // Without final filters the loop moves nothing, so the image is copied from the chain texture
    // to the target here.
    if (!afterOpaque && intermediate && m_Final.empty())
    {
        BlitCopy(TextureOf(source), TextureOf(finalTarget));
        copied = true;
    }
    if (ran || copied)
        m_CurrentTarget = finalTarget;

    // A spare outside the two slots is known only to this run, so it goes back now. The slots'
    // textures are passed over, since after the opaque run the camera and the final run still need
    // them, and so are the targets, which hold the result.
    for (InstanceID leftover : {spare, source})
        if (leftover && leftover != m_First && leftover != m_Second && leftover != finalTarget &&
            leftover != IDOf(finalTargetTexture))
        {
            ReleaseToPool(TextureOf(leftover));
            if (leftover == spare)
                spare = 0;
        }
    if (!afterOpaque)
    {
        // The second texture is about to return to the pool, so it must not remain the reported
        // target.
        if (m_CurrentTarget == m_Second)
            m_CurrentTarget = 0;
        ReleaseChainTexture(m_First);
        ReleaseChainTexture(m_Second);
    }
    GetGfxDevice().SetSRGBWrite(false);
    context = savedContext;
}

RenderTexture* GrabIntoImageFilterTexture(CameraRenderLoop& loop, bool intermediate, bool afterOpaque)
{
    ImageFilters& filters = loop.imageFilters;
    Camera& camera = loop.camera;
    if (!filters.HasFilters() || !camera.DrawsStraightIntoBackBuffer(intermediate))
        return nullptr;
    // This has to be the texture that Render picks as its source when grabbed is true.
    RenderTexture* texture = afterOpaque ? filters.GetFirstTexture() : filters.GetTargetTexture(intermediate, true);
    if (!texture || !RenderTexture::EnsureCreated(texture))
        return nullptr;
    RectInt rect = RectfToRectIntRounded(camera.GetScreenViewportRect(false));
    // The origin is clamped first because the size limits depend on it: with a texture 1024 wide,
    // a rectangle at x 700 with width 400 is cut to width 324.
    rect.x = std::clamp(rect.x, 0, texture->GetWidth());
    rect.y = std::clamp(rect.y, 0, texture->GetHeight());
    rect.width = std::clamp(rect.width, 0, texture->GetWidth() - rect.x);
    rect.height = std::clamp(rect.height, 0, texture->GetHeight() - rect.y);
    GetGfxDevice().GrabIntoRenderTexture(texture->GetColorSurface(), texture->GetDepthSurface(), rect.x, rect.y,
                                         rect.width, rect.height);
    RenderTexture::CorrectVerticalTexelSize(texture, true);
    return texture;
}

void RenderImageFiltersAfterTransparent(CameraRenderLoop& loop, RenderTexture* target, bool afterOpaque)
{
    Camera& camera = loop.camera;
    // Taken before the run, because a callback may destroy the camera. The comparison below then
    // needs only its address, and neither the camera nor the loop is touched unless it matches.
    const InstanceID cameraID = camera.GetInstanceID();
    const bool intermediate = camera.UsesIntermediateTexture();
    const bool grabbed = GrabIntoImageFilterTexture(loop, intermediate, afterOpaque) != nullptr;
    loop.imageFilters.Render(target, intermediate, afterOpaque, grabbed, camera.IsUsingHDRThisRender());
    if (afterOpaque && !grabbed && Object::IDToPointer(cameraID) == &camera)
        camera.SetCurrentTargetTexture(loop.imageFilters.GetTargetTexture(intermediate, false));
}

namespace
{
class CameraImageFilterAnswers : public CameraImageFilterService
{
public:
    void AddImageFilter(Component& component, Object* behaviour, RenderImageFilterFunction* filter,
                        bool transformsToLDR, bool opaque) override
    {
        // A component that is not a camera, or a missing behaviour, is ignored.
        if (Camera* camera = dynamic_object_cast<Camera>(&component); camera && behaviour)
            camera->GetRenderLoop().imageFilters.Add(
                ImageFilter{behaviour->GetInstanceID(), filter, transformsToLDR, opaque});
    }
    void RemoveImageFilter(Component& component, Object* behaviour, RenderImageFilterFunction* filter) override
    {
        if (Camera* camera = dynamic_object_cast<Camera>(&component))
            camera->GetRenderLoop().imageFilters.Remove(behaviour, filter);
    }
};
// It holds no state, since the filters live in each camera's render loop, so one object answers
// for all cameras.
CameraImageFilterAnswers s_ImageFilterAnswers;
} // namespace

void InstallCameraImageFilterService(bool install)
{
    CameraImageFilterService::Install(install ? &s_ImageFilterAnswers : nullptr);
}
