/*
 * Keeps the device surfaces behind a render texture and decides which surfaces the device draws
 * into. The setters only store a description, and refuse changes once surfaces exist. Create
 * checks that description against the device's capabilities, makes colour, resolve and depth
 * surfaces from it and adds them to the frame statistics; DestroySurfaces undoes both. Activation
 * runs from SetActive, which creates surfaces on demand, to SetActiveBuffers, which resolves the
 * target being left before switching. The active object is held in a file-level pointer that
 * counts only while the device still names its texture ID. Loaded textures also join a shared
 * list, which ReleaseAll walks when render textures are turned off.
 */
#include "Runtime/Textures/RenderTexture.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"

#include <algorithm>
#include <climits>
#include <cstdint>

IMPLEMENT_CLASS(RenderTexture)

namespace
{
// Colour surface creation flags.
constexpr uint32_t kColorMipMap = 0x02;
constexpr uint32_t kColorSRGB = 0x04;
constexpr uint32_t kColorRandomWrite = 0x10;
// Shared by the colour and depth flags: set on a surface that gets no texture name.
constexpr uint32_t kSurfaceNoTexture = 0x40;
constexpr uint32_t kColorGenerateMips = 0x80;
// Depth surface creation flags.
constexpr uint32_t kDepthShadowMap = 0x08;
constexpr uint32_t kDepthSurfaceOption = 0x20;
// The device's surface-content hint: contents need not be kept.
constexpr uint32_t kSurfaceContentsDiscard = 2;
// Every bit except the lowest two, the field in which the discard hint lies.
constexpr uint32_t kSurfaceContentsKeepMask = ~3u;

// Driver-workaround entries that rule out mip-mapped cube and volume targets.
constexpr int kWorkaroundNoCubeMips = 5;
constexpr int kWorkaroundNoVolumeMips = 6;

// Bytes per pixel, indexed by colour format, so the order must follow the format enumeration. A
// format added without an entry here would count as 0 bytes, because missing initializers are
// zero.
const int kFormatBytes[kRenderTextureFormatCount] = {4, 4, 8, 4, 2, 2, 2, 4, 4, 8, 8, 16, 8, 4, 4, 2, 1, 16, 8, 4, 4};
// Indexed by m_DepthFormat: 0 is no depth buffer, 1 is 16 bits and 2 takes four bytes per pixel.
const int kDepthBytes[3] = {0, 2, 4};

IntrusiveList<RenderTexture>& GetRenderTextureList()
{
    // Built on first use, so the list exists whichever static object asks for it first.
    static IntrusiveList<RenderTexture> list;
    return list;
}

bool s_RenderTexturesEnabled = true;

// The device names the active render texture by its texture ID alone; this is
// the object behind it while the device still names it.
RenderTexture* s_ActiveRenderTexture = nullptr;

// Sets the pointer and the device's ID together; GetActive compares the two and returns null when
// they disagree. A null texture is named as ID 0.
void SetActiveOnDevice(GfxDevice& device, RenderTexture* texture)
{
    s_ActiveRenderTexture = texture;
    device.SetActiveRenderTextureID(texture ? texture->GetTextureID() : 0);
}

bool IsPowerOfTwoSize(int width, int height)
{
    // The signs are tested before the casts: the most negative int would turn into 0x80000000,
    // which is a power of two.
    return width > 0 && height > 0 && IsPowerOfTwo(uint32_t(width)) && IsPowerOfTwo(uint32_t(height));
}

bool IsLinear()
{
    return QueryActiveColorSpace() == kLinearColorSpace;
}
} // namespace

// An index outside the table gives 0, so such a format adds nothing to the colour part of the
// memory estimate.
int GetRenderTextureFormatBytesPerPixel(int format)
{
    return format >= 0 && format < kRenderTextureFormatCount ? kFormatBytes[format] : 0;
}

// Describes a 256 x 256 2D target without making any surfaces. Only the texture name for the depth
// buffer is reserved here, and that only with a device present; it stays 0 otherwise. The object
// enters the shared list later, in FinishLoading.
RenderTexture::RenderTexture(MemoryLabel label, ObjectCreationMode mode)
    : Texture(label, mode), m_Width(256), m_Height(256), m_AntiAliasing(1), m_VolumeDepth(1),
      m_ColorFormat(kRTFormatARGB32), m_DepthFormat(2), m_Dimension(kTexDim2D), m_MipMap(false), m_GenerateMips(true),
      m_SRGB(false), m_RandomWrite(false), m_DiscardOnReuse(false), m_DepthSurfaceOption(false),
      m_DepthTexID(IsGfxDevice() ? GetRealGfxDevice().CreateTextureID() : 0), m_RegisteredMemorySize(0),
      m_ListNode(this), m_DepthTextureUsed(false)
{
    m_TextureSettings.m_WrapMode = 1;
}

RenderTexture::~RenderTexture()
{
    // The device has to stop naming this texture before its surfaces are destroyed.
    if (GetActive() == this)
    {
        ErrorStringObject("Releasing render texture that is set to be RenderTexture.active!", GetInstanceID());
        SetActiveOnDevice(GetGfxDevice(), nullptr);
    }
    // GetActive also returns null when the device has moved on by itself, so the pointer is
    // cleared separately; otherwise it would outlive the object.
    if (s_ActiveRenderTexture == this)
        s_ActiveRenderTexture = nullptr;
    DestroySurfaces();
    m_ListNode.RemoveFromList();
    if (m_DepthTexID)
    {
        // The depth name belongs to this object alone. It is unregistered even when the device has
        // already gone, while freeing the name needs the device.
        UnregisterTextureID(m_DepthTexID);
        if (IsGfxDevice())
            GetRealGfxDevice().FreeTextureID(m_DepthTexID);
        m_DepthTexID = 0;
    }
}

// The names and the order are the stored layout, so changing them affects existing data.
// Dimension, volume depth, random write and the discard setting are not transferred and keep the
// values they had before loading.
template <class TransferFunction>
void RenderTexture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_AntiAliasing, "m_AntiAliasing");
    transfer.Transfer(m_DepthFormat, "m_DepthFormat");
    transfer.Transfer(m_ColorFormat, "m_ColorFormat");
    transfer.Transfer(m_MipMap, "m_MipMap");
    transfer.Transfer(m_GenerateMips, "m_GenerateMips");
    transfer.Transfer(m_SRGB, "m_SRGB");
    // Follows the run of bools, so that the settings after it start on an aligned position.
    transfer.Align();
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
}

IMPLEMENT_OBJECT_SERIALIZE(RenderTexture)

void RenderTexture::FinishLoading(ObjectLoadMode loadMode)
{
    // Loading writes the fields directly, past the checks in the setters, so the ranges are
    // restored here. A stored size of 0 becomes 1, for example, and 16 samples become 8.
    Super::FinishLoading(loadMode);
    m_Width = std::max(m_Width, 1);
    m_Height = std::max(m_Height, 1);
    m_VolumeDepth = std::max(m_VolumeDepth, 1);
    m_AntiAliasing = std::clamp(m_AntiAliasing, 1, 8);
    const bool depthFormat = IsDepthRTFormat(m_ColorFormat);
    if (depthFormat)
        m_MipMap = false;
    if (m_Dimension == kTexDimCUBE)
        m_Height = m_Width;
    // Repeat wrapping needs power-of-two sizes on the older devices; depth is never repeated.
    if ((!IsPowerOfTwoSize(m_Width, m_Height) && m_TextureSettings.m_WrapMode == 0) || depthFormat)
        m_TextureSettings.m_WrapMode = 1;
    // Unlinked first because FinishLoading can run again on a texture that is already in the list.
    m_ListNode.RemoveFromList();
    GetRenderTextureList().push_front(m_ListNode);
    SetSizeDerivedValues();
}

void RenderTexture::SetSizeDerivedValues()
{
    // The whole image is used, so the UV scale is 1. The texel size is the reciprocal of the size:
    // 256 x 128 gives 0.00390625 and 0.0078125. A zero side skips the division and leaves the
    // previous texel size.
    SetUVScale(1.0f, 1.0f);
    NotifyUsersUVScale();
    if (m_Width != 0 && m_Height != 0)
        SetTexelSize(1.0f / m_Width, 1.0f / m_Height);
}

int RenderTexture::GetMemorySizeEstimate()
{
    return Super::GetMemorySizeEstimate() + GetRuntimeMemorySize();
}

// True means the caller must leave its field alone. The surfaces were made from these values, and
// a later change would make the description disagree with them.
bool RenderTexture::RefuseWhenCreated(const char* message) const
{
    if (!IsCreated())
        return false;
    ErrorStringObject(message, GetInstanceID());
    return true;
}

template <class T>
void RenderTexture::StoreUnlessCreated(T& field, T value, const char* message)
{
    // Setting what is already there is no change, created or not.
    if (field != value && !RefuseWhenCreated(message))
        field = value;
}

// Unlike the setters built on StoreUnlessCreated, this one refuses on a created texture even when
// the width stays the same. The value is not range-checked here; Create rejects anything below 1.
void RenderTexture::SetWidth(int width)
{
    if (RefuseWhenCreated("Resizing of render texture that is loaded not supported!"))
        return;
    m_Width = width;
    SetSizeDerivedValues();
}

void RenderTexture::SetHeight(int height)
{
    if (RefuseWhenCreated("Resizing of render texture that is loaded not supported!"))
        return;
    m_Height = height;
    SetSizeDerivedValues();
}

void RenderTexture::SetDepthFormat(int format)
{
    if (!RefuseWhenCreated("Setting depth of render texture that is loaded not supported!"))
        m_DepthFormat = format;
}

void RenderTexture::SetColorFormat(int format)
{
    if (RefuseWhenCreated("Changing format of render texture that is loaded not supported!"))
        return;
    // The default format is replaced by the device's concrete one right away; without a device the
    // request is stored as it is.
    if (format == kRTFormatDefaultColor && IsGfxDevice())
        format = GetGfxDevice().GetDefaultRTFormat();
    m_ColorFormat = format;
    // Anisotropic filtering is turned off for depth formats; ApplySettings repeats this for
    // formats that arrived by loading.
    if (IsDepthRTFormat(format))
        m_TextureSettings.m_Aniso = 0;
}

// Returns the request itself when nothing rules mip maps out, so asking for false always gives
// false. The answer depends on the current dimension, which is why Create asks again: the
// dimension may change after SetMipMap, and loading bypasses the setter.
bool RenderTexture::MipMapAllowedByDevice(bool mipMap) const
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (!caps.hasAutoMipMapGeneration)
        return false;
    if (m_Dimension == kTexDimCUBE && caps.driverWorkaroundFlags[kWorkaroundNoCubeMips])
        return false;
    if (m_Dimension == kTexDim3D && caps.driverWorkaroundFlags[kWorkaroundNoVolumeMips])
        return false;
    return mipMap;
}

void RenderTexture::SetMipMap(bool mipMap)
{
    StoreUnlessCreated(m_MipMap, MipMapAllowedByDevice(mipMap),
                       "Setting mipmap mode of render texture that is loaded not supported!");
}

void RenderTexture::SetGenerateMips(bool generate)
{
    if (generate == m_GenerateMips || RefuseWhenCreated("Can't change mipmap generation of already created RenderTexture"))
        return;
    // Reached with generate false only while the field is still true, so putting generate back to
    // true leaves the setting as it was.
    if (m_MipMap && m_DepthFormat != 0 && !generate)
    {
        WarningStringObject("Mipmapped RenderTextures with manual mip generation can't have depth buffer",
                            GetInstanceID());
        generate = true;
    }
    m_GenerateMips = generate;
}

void RenderTexture::SetSRGBReadWrite(bool sRGB)
{
    if (RefuseWhenCreated("Changing srgb mode of render texture that is loaded not supported!"))
        return;
    // The HDR format is never marked sRGB. The result is fixed at this call from the current
    // colour format and colour space, so the format has to be set first; SetColorFormat does not
    // look at m_SRGB again.
    const int hdrFormat = IsGfxDevice() ? GetGfxDevice().GetDefaultHDRRTFormat() : 2;
    m_SRGB = sRGB && IsLinear() && m_ColorFormat != hdrFormat;
}

void RenderTexture::SetEnableRandomWrite(bool enable)
{
    StoreUnlessCreated(m_RandomWrite, enable, "Can't change random write mode of already created render texture!");
}

void RenderTexture::SetAntiAliasing(int samples)
{
    if (samples == m_AntiAliasing ||
        RefuseWhenCreated("Setting anti-aliasing of already created render texture is not supported!"))
        return;
    // The power-of-two test turns away 3, 5, 6 and 7 inside the range. A refused value leaves the
    // old sample count in place.
    if (samples < 1 || samples > 8 || !IsPowerOfTwo(uint32_t(samples)))
    {
        ErrorStringObject("Invalid antiAliasing value (must be 1, 2, 4 or 8)", GetInstanceID());
        return;
    }
    m_AntiAliasing = samples;
}

void RenderTexture::SetDimension(int dimension)
{
    StoreUnlessCreated(m_Dimension, dimension, "Setting dimension of already created render texture is not supported!");
}

void RenderTexture::SetVolumeDepth(int depth)
{
    StoreUnlessCreated(m_VolumeDepth, depth, "Setting volume depth of already created render texture is not supported!");
}

// A depth colour format counts as a depth texture only where the device supports it natively.
// Elsewhere Create gives the texture name to a colour surface, as for any other format.
bool RenderTexture::IsDepthTexture() const
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    return (m_ColorFormat == kRTFormatDepthTexture && caps.hasNativeDepthTexture) ||
           (m_ColorFormat == kRTFormatShadowMap && caps.hasNativeShadowMap);
}

bool RenderTexture::Create()
{
    // Creating again starts from nothing: old surfaces go first, and their share of the statistics
    // with them.
    DestroySurfaces();
    if (!IsGfxDevice())
    {
        ErrorStringObject("RenderTexture.Create failed: no graphics device", GetInstanceID());
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    const DeviceCapabilities& caps = GetGraphicsCaps();
    const bool cube = m_Dimension == kTexDimCUBE;
    const bool volume = m_Dimension == kTexDim3D;

    if (m_Width < 1 || m_Height < 1)
    {
        ErrorStringObject("RenderTexture.Create failed: width & height must be larger than 0", GetInstanceID());
        return false;
    }
    // Checked before the size is halved below. Equal power-of-two sides stay equal and powers of
    // two through the halving, so the cube rule still holds afterwards.
    if (cube && (!IsPowerOfTwoSize(m_Width, m_Height) || m_Width != m_Height))
    {
        ErrorStringObject("RenderTexture.Create failed: cube maps must be power of two and width must match height",
                          GetInstanceID());
        return false;
    }
    // A power-of-two size the device refuses is halved until it is accepted; any other size fails
    // at once. The smaller size is stored in the object. Each side is kept at 4 or more, so a
    // refused 8192 x 2 is tried next as 4096 x 4.
    while (!device.IsRenderTargetSizeSupported(m_Width, m_Height, m_ColorFormat, m_DepthFormat))
    {
        // Halving stops at 4 x 4: a device that refuses even that would loop for ever.
        if (!IsPowerOfTwoSize(m_Width, m_Height) || (m_Width <= 4 && m_Height <= 4 && caps.maxRenderTextureSize >= 4))
        {
            ErrorStringObject("RenderTexture.Create failed: requested size is too large.", GetInstanceID());
            return false;
        }
        if (caps.maxRenderTextureSize < 4)
        {
            ErrorStringObject("RenderTexture.Create failed: maxRenderTextureSize is too small", GetInstanceID());
            return false;
        }
        m_Width = std::max(m_Width / 2, 4);
        m_Height = std::max(m_Height / 2, 4);
    }
    if (!caps.SupportsRenderTextureFormat(m_ColorFormat))
    {
        ErrorStringObject("RenderTexture.Create failed: format unsupported.", GetInstanceID());
        return false;
    }
    const bool powerOfTwo = IsPowerOfTwoSize(m_Width, m_Height);
    if (!powerOfTwo && caps.npotRT == kNPOTNone)
    {
        ErrorStringObject("RenderTexture.Create failed: non-power-of-two sizes not supported.", GetInstanceID());
        return false;
    }
    if (cube && (!caps.hasRenderToCubemap || IsDepthRTFormat(m_ColorFormat)))
    {
        ErrorStringObject("RenderTexture.Create failed: cubemap not supported.", GetInstanceID());
        return false;
    }
    if (volume && (!caps.has3DTextures || !caps.hasRenderTo3D))
    {
        ErrorStringObject("RenderTexture.Create failed: volume texture not supported.", GetInstanceID());
        return false;
    }

    const bool depthTexture = IsDepthTexture();
    if (depthTexture && m_DepthFormat == 0)
    {
        WarningStringObject("RenderTexture.Create: Depth|ShadowMap RenderTexture requested without a depth buffer. "
                            "Changing to a 16 bit depth buffer.",
                            GetInstanceID());
        // The depth surface is what a depth texture is read from, so it cannot go without a
        // format.
        m_DepthFormat = 1;
    }
    // Mip maps need a power-of-two size here, and multi-sampling, settled just below, drops them
    // as well.
    bool mipMap = MipMapAllowedByDevice(m_MipMap) && powerOfTwo;

    int samples = std::clamp(m_AntiAliasing, 1, 8);
    if (!caps.hasMultiSample)
        samples = 1;
    // Multi-sampling is limited to 2D targets, so cubes and volumes fall back to one sample.
    if (m_Dimension != kTexDim2D)
        samples = 1;
    if (samples > 1)
        mipMap = false;

    // Exactly one surface takes m_TexID, the name that is sampled. For a native depth texture it
    // is the depth surface; for a multi-sampled target on a device that does not resolve by itself
    // it is the resolve surface; otherwise it is the colour surface. With 4 samples and no
    // automatic resolve, colorTexture stays 0 and resolveTexture is m_TexID.
    TextureID colorTexture = 0;
    TextureID resolveTexture = 0;
    TextureID depthTextureID = 0;
    const bool selfResolving = caps.hasMultiSampleAutoResolve;
    if (depthTexture)
    {
        depthTextureID = m_TexID;
        m_DepthTextureUsed = false;
    }
    else
    {
        if (samples > 1 && !selfResolving)
            resolveTexture = m_TexID;
        else
            colorTexture = m_TexID;
        // The depth buffer of a plain 2D target can be sampled through its own name.
        m_DepthTextureUsed = m_Dimension == kTexDim2D && samples == 1 && m_DepthFormat != 0 && caps.hasNativeDepthTexture;
        if (m_DepthTextureUsed)
            depthTextureID = m_DepthTexID;
    }

    uint32_t colorFlags = 0;
    if (mipMap)
        colorFlags |= kColorMipMap;
    if (mipMap && m_GenerateMips)
        colorFlags |= kColorGenerateMips;
    if (m_SRGB)
        colorFlags |= kColorSRGB;
    if (m_RandomWrite)
        colorFlags |= kColorRandomWrite;
    // This is the single-sampled native depth texture: its colour surface exists only as a partner
    // to the depth surface. A multi-sampled colour surface without a name does not get the flag.
    if (colorTexture == 0 && samples == 1)
        colorFlags |= kSurfaceNoTexture;
    m_ColorSurface = device.CreateRenderColorSurface(colorTexture, m_Width, m_Height, samples, m_VolumeDepth,
                                                     m_Dimension, m_ColorFormat, colorFlags);
    if (samples > 1 && !selfResolving)
        m_ResolveSurface = device.CreateRenderColorSurface(resolveTexture, m_Width, m_Height, 1, m_VolumeDepth,
                                                           m_Dimension, m_ColorFormat, colorFlags);

    uint32_t depthFlags = 0;
    if (m_ColorFormat == kRTFormatShadowMap)
        depthFlags |= kDepthShadowMap;
    if (m_DepthSurfaceOption)
        depthFlags |= kDepthSurfaceOption;
    if (depthTextureID == 0 && m_DepthFormat == 0)
        depthFlags |= kSurfaceNoTexture;
    // Made even when m_DepthFormat is 0, because the check below demands both a colour and a depth
    // handle.
    m_DepthSurface = device.CreateRenderDepthSurface(depthTextureID, m_Width, m_Height, samples, m_Dimension,
                                                     m_DepthFormat, depthFlags);

    if (!m_ColorSurface.IsValid() || !m_DepthSurface.IsValid())
    {
        ErrorStringObject("RenderTexture.Create failed", GetInstanceID());
        // Nothing was registered yet: give back what was made without touching the statistic.
        DestroyDeviceSurfaces(device);
        m_DepthTextureUsed = false;
        return false;
    }

    // The amount is remembered so that DestroySurfaces takes off exactly what was added, even if
    // loading has changed the fields it was computed from.
    m_RegisteredMemorySize = GetRuntimeMemorySize();
    GfxDeviceStats::RenderLoopStats& stats = device.GetFrameStats().GetWritableRenderLoopStats();
    ++stats.renderTextureCount;
    stats.renderTextureBytes += m_RegisteredMemorySize;
    if (m_DiscardOnReuse)
    {
        device.SetSurfaceFlags(m_ColorSurface, kSurfaceContentsDiscard, kSurfaceContentsKeepMask);
        device.SetSurfaceFlags(m_DepthSurface, kSurfaceContentsDiscard, kSurfaceContentsKeepMask);
    }
    // Must come before ApplySettings, which reads the stored colour space back.
    SetStoredColorSpaceNoDirty(m_SRGB ? 1 : 0);
    ApplySettings();
    SetUVScale(1.0f, 1.0f);
    // The size may have been halved above, so the texel size is worked out again from the final
    // one.
    SetTexelSize(1.0f / m_Width, 1.0f / m_Height);
    return true;
}

void RenderTexture::DestroySurfaces()
{
    if (!IsGfxDevice())
    {
        // Without a device there is nothing to destroy the surfaces with, so the handles are just
        // forgotten and the statistics left alone.
        m_ColorSurface.Reset();
        m_ResolveSurface.Reset();
        m_DepthSurface.Reset();
        return;
    }
    GfxDevice& device = GetGfxDevice();
    // The statistics are corrected while the handles still show that the texture was created, so
    // this has to precede the destruction.
    if (IsCreated())
    {
        GfxDeviceStats::RenderLoopStats& stats = device.GetFrameStats().GetWritableRenderLoopStats();
        stats.renderTextureBytes -= m_RegisteredMemorySize;
        --stats.renderTextureCount;
        m_RegisteredMemorySize = 0;
    }
    DestroyDeviceSurfaces(device);
}

// Leaves the statistics alone, which lets Create use it to clean up after a partial failure.
// Handles that were never filled are skipped.
void RenderTexture::DestroyDeviceSurfaces(GfxDevice& device)
{
    for (RenderSurfaceHandle* surface : {&m_ColorSurface, &m_ResolveSurface, &m_DepthSurface})
        if (surface->IsValid())
            device.DestroyRenderSurface(*surface);
}

// Destroys the surfaces but keeps the description, the texture names and the place in the list, so
// the texture can be created again.
void RenderTexture::Release()
{
    if (GetActive() == this)
    {
        ErrorStringObject("Releasing render texture that is set to be RenderTexture.active!", GetInstanceID());
        SetActiveOnDevice(GetGfxDevice(), nullptr);
    }
    DestroySurfaces();
}

void RenderTexture::DiscardContents()
{
    DiscardContents(true, true);
}

void RenderTexture::DiscardContents(bool color, bool depth)
{
    if (!IsCreated() || !IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    if (color && m_ColorSurface.IsValid())
        device.DiscardContents(m_ColorSurface);
    // The resolve surface holds the same picture as the colour surface, so it is discarded along
    // with it.
    if (color && m_ResolveSurface.IsValid())
        device.DiscardContents(m_ResolveSurface);
    if (depth && m_DepthSurface.IsValid())
        device.DiscardContents(m_DepthSurface);
}

void RenderTexture::MarkRestoreExpected()
{
    // Only tiled mobile devices act on the hint; the devices of this player keep contents anyway.
}

void RenderTexture::GrabPixels(int left, int bottom, int width, int height)
{
    if (!IsCreated() && !Create())
        return;
    const RenderSurfaceHandle target = m_AntiAliasing > 1 ? m_ResolveSurface : m_ColorSurface;
    if (!target.IsValid())
        return;
    // A start left of the edge is moved to 0 and the width shrinks by the same amount: left -10
    // with width 100 becomes 0 with 90. The bottom edge is treated alike.
    if (left < 0)
    {
        width += left;
        left = 0;
    }
    if (bottom < 0)
    {
        height += bottom;
        bottom = 0;
    }
    width = std::min(width, m_Width);
    height = std::min(height, m_Height);
    GetGfxDevice().GrabIntoRenderTexture(target, m_DepthSurface, left, bottom, width, height);
}

// Works from the description, so it gives a figure before creation too. A 256 x 256 target with 4
// colour bytes and depth format 2 takes 262144 + 262144 = 524288 bytes, and four times that with 4
// samples. Cubes count six colour faces but one depth image.
int RenderTexture::GetRuntimeMemorySize() const
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    int64_t bytesPerPixel = GetRenderTextureFormatBytesPerPixel(m_ColorFormat);
    // A native depth texture keeps its data in the depth surface, which is added separately below.
    if ((m_ColorFormat == kRTFormatDepthTexture && caps.hasNativeDepthTexture) ||
        (m_ColorFormat == kRTFormatShadowMap && caps.hasNativeShadowMap))
        bytesPerPixel = 0;
    const int64_t pixels = int64_t(std::max(m_Width, 0)) * std::max(m_Height, 0);
    int64_t color = bytesPerPixel * pixels;
    if (m_Dimension == kTexDim3D)
        color *= std::max(m_VolumeDepth, 1);
    else if (m_Dimension == kTexDimCUBE)
        color *= 6;
    // A full mip chain adds 1/4 + 1/16 + ..., close to a third: 262144 bytes become 349525.
    if (m_MipMap && caps.hasAutoMipMapGeneration)
        color += color / 3;
    const int64_t depth = kDepthBytes[std::clamp(m_DepthFormat, 0, 2)] * pixels;
    // Counted in 64 bits: a large multi-sampled volume passes the int range.
    return int(std::min<int64_t>((color + depth) * std::max(m_AntiAliasing, 1), INT_MAX));
}

void RenderTexture::ApplySettings()
{
    // One settings object serves both names, so a readable depth buffer turns anisotropic
    // filtering off for the colour texture too.
    if (IsDepthRTFormat(m_ColorFormat) || m_DepthTextureUsed)
        m_TextureSettings.m_Aniso = 0;
    // The stored colour space matters only in linear rendering; otherwise 0 is passed on.
    const int colorSpace = IsLinear() ? GetStoredColorSpace() : 0;
    m_TextureSettings.Apply(GetTextureID(), m_Dimension, m_MipMap, colorSpace);
    if (m_DepthTextureUsed)
        m_TextureSettings.Apply(m_DepthTexID, m_Dimension, m_MipMap, colorSpace);
    NotifyUsersMipBias();
}

// ---- Activation.

RenderTexture* RenderTexture::EnsureCreated(RenderTexture* texture)
{
    // Null tells the caller to use the back buffer, whether no texture was given, render textures
    // are off or creation failed.
    if (!texture || !IsEnabled())
        return nullptr;
    if (texture->m_ColorSurface.IsValid())
        return texture;
    // Creation is tried only when neither surface exists.
    if (!texture->m_DepthSurface.IsValid())
        texture->Create();
    return texture->IsCreated() ? texture : nullptr;
}

// A texture that is null or cannot be created selects the back buffer. The colour handle is a
// local copy, so SetActiveBuffers can overwrite its array without touching the texture.
bool RenderTexture::SetActive(RenderTexture* texture, int mipLevel, int cubeFace, int flags)
{
    texture = EnsureCreated(texture);
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceHandle color = texture ? texture->m_ColorSurface : device.GetBackBufferColorSurface();
    const RenderSurfaceHandle depth = texture ? texture->m_DepthSurface : device.GetBackBufferDepthSurface();
    if (!texture || !texture->HasMipMap())
        mipLevel = 0;
    return SetActiveBuffers(1, &color, depth, texture, mipLevel, cubeFace, flags);
}

namespace
{
bool IsTextureSurface(RenderSurfaceHandle surface)
{
    return surface.IsValid() && !surface.object->backBuffer;
}
} // namespace

// The colors array is also an output: with render textures disabled, its entries are reset and the
// first becomes the back buffer. Returns true when the switch was carried through, and false for
// bad arguments or when the same texture surfaces were already set.
bool RenderTexture::SetActiveBuffers(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                     RenderTexture* texture, int mipLevel, int cubeFace, int flags)
{
    if (count < 1 || !colors)
        return false;
    GfxDevice& device = GetGfxDevice();
    if (!IsEnabled())
    {
        for (int i = 0; i < count; ++i)
            colors[i].Reset();
        colors[0] = device.GetBackBufferColorSurface();
        depth = device.GetBackBufferDepthSurface();
        texture = nullptr;
    }
    // The back buffer counts as 1 x 1 here, which leaves only mip level 0 for the clamp below.
    const bool toTexture = IsTextureSurface(colors[0]);
    const int width = toTexture ? colors[0].object->width : 1;
    const int height = toTexture ? colors[0].object->height : 1;
    mipLevel = std::clamp(mipLevel, 0, CalculateMipMapCount(width, height, 1) - 1);

    const RenderSurfaceHandle previousColor = device.GetActiveRenderColorSurface(0);
    const RenderSurfaceHandle previousDepth = device.GetActiveRenderDepthSurface();
    if (!(colors[0] == previousColor) || (flags & kFlagForceResolve))
    {
        // Rendering leaves a multi-sampled texture: its samples go to the texture that is read.
        RenderTexture* previous = GetActive();
        // Happens before SetActiveOnDevice below, while GetActive still returns the texture being
        // left.
        if (previous && previous->m_AntiAliasing > 1 && previous->m_ResolveSurface.IsValid())
            device.ResolveColorSurface(previous->m_ColorSurface, previous->m_ResolveSurface);
    }
    // Bits 2 and 3 of flags move down to bits 0 and 1, so 12 gives 3 from the first term; the
    // force-resolve bit moves up by two.
    const uint32_t deviceFlags = ((flags >> 2) & 3) | ((flags & kFlagForceResolve) << 2);
    device.SetRenderTargetsWithFlags(count, colors, depth, mipLevel, cubeFace, deviceFlags);
    // The targets have already been passed to the device at this point, with the requested level
    // and face. Only the bookkeeping, viewport and projection steps are skipped. The back buffer
    // never takes this exit, so its viewport follows the current window.
    if (colors[0] == previousColor && depth == previousDepth && toTexture)
        return false;

    SetActiveOnDevice(device, texture);
    if (!(flags & kFlagDontSetViewport))
    {
        // The viewport covers the chosen level: a 256 x 256 texture at level 2 gets 64 x 64.
        if (toTexture)
            device.SetViewport(0, 0, width >> mipLevel, height >> mipLevel);
        else
        {
            RectInt window = RectfToRectIntRounded(RenderManagerServices::Get().GetWindowRect());
            FlipRectForDevice(device, window);
            device.SetViewport(window.x, window.y, window.width, window.height);
        }
    }
    // Devices with bottom-up texture coordinates draw into textures as they draw the screen.
    device.SetInvertProjectionMatrix(toTexture && !device.UsesOpenGLTextureCoords());
    return true;
}

RenderTexture* RenderTexture::GetActive()
{
    if (!s_ActiveRenderTexture || !IsGfxDevice())
        return nullptr;
    // A device reset lets go of the target without telling the texture.
    return GetGfxDevice().GetActiveRenderTextureID() == s_ActiveRenderTexture->GetTextureID() ? s_ActiveRenderTexture
                                                                                             : nullptr;
}

bool RenderTexture::IsEnabled()
{
    return GetGraphicsCaps().hasRenderToTexture && s_RenderTexturesEnabled;
}

void RenderTexture::SetEnabled(bool enabled)
{
    // Released before the flag changes; from then on EnsureCreated returns null and drawing goes
    // to the back buffer.
    if (!enabled)
        ReleaseAll();
    s_RenderTexturesEnabled = enabled;
}

void RenderTexture::ReleaseAll()
{
    if (!IsGfxDevice())
        return;
    // The active texture is named before the back buffer takes its place, so
    // the one release that pulls a target from under the scripts is reported.
    if (RenderTexture* active = GetActive())
        ErrorStringObject("Releasing render texture that is set to be RenderTexture.active!", active->GetInstanceID());
    // With the back buffer active, the Release calls below find no active texture and do not
    // repeat the error. Release leaves the list links alone, so the walk is not disturbed.
    SetActive(nullptr, 0, -1, 0);
    for (RenderTexture& texture : GetRenderTextureList())
        texture.Release();
}

void RenderTexture::SetSRGBWrite(RenderTexture* texture)
{
    const bool linear = IsLinear();
    // The back buffer converts on write whenever rendering is linear; a texture must also have
    // been marked sRGB.
    GetGfxDevice().SetSRGBWrite(texture ? texture->m_SRGB && linear : linear);
}

void RenderTexture::CorrectVerticalTexelSize(RenderTexture* texture, bool positive)
{
    if (!texture || GetGfxDevice().UsesOpenGLTextureCoords())
        return;
    const float size = texture->GetTexelSizeY();
    // The sign is set from the magnitude, not flipped, so repeated calls with the same argument
    // give the same result.
    const float magnitude = size < 0.0f ? -size : size;
    texture->SetTexelSize(texture->GetTexelSizeX(), positive ? magnitude : -magnitude);
}

bool RenderTexture::SupportsStencil(RenderTexture* texture)
{
    if (!GetGraphicsCaps().hasStencil)
        return false;
    // Only depth format 2 and above carries stencil, so a 16-bit depth buffer has none. A null
    // texture asks about the back buffer.
    const int depthFormat = texture ? texture->m_DepthFormat : GetGfxDevice().GetBackBufferDepthFormat();
    return depthFormat >= 2;
}
