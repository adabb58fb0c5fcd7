/*
 * Keeps a video picture in main memory as ARGB32 texels and copies it to a device texture that may
 * be larger than the picture. AllocateImage must succeed first: it fixes the three sizes (picture,
 * padded image, texture) and creates the device texture. After that, whoever writes a new frame
 * into the image calls UploadImage to send it. Every live object is also in one shared list,
 * through which the free functions at the end update, pause or reload them all.
 */
#include "Runtime/AudioVideo/Video/VideoTexture.h"

#include "Runtime/AudioVideo/Video/YUVConversion.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace
{
// Opaque black in ARGB32 byte order (alpha first) on a little-endian machine.
constexpr uint32_t kOpaqueBlack = 255u;

std::vector<VideoTexture*>& VideoTextures()
{
    // Holds plain pointers and owns none of them: the constructor adds each object and the
    // destructor takes it out. Being local, the list is built on first use, whatever the order of
    // static initialisation.
    static std::vector<VideoTexture*> textures;
    return textures;
}

int ActiveColorSpace(const Texture& texture)
{
    // The texture's stored colour space counts only while linear rendering is active; otherwise
    // the device is given 0.
    return QueryActiveColorSpace() == kLinearColorSpace ? texture.GetStoredColorSpace() : 0;
}
} // namespace

VideoTexture::VideoTexture(MemoryLabel label, ObjectCreationMode mode)
    : Texture(label, mode), m_IsPlaying(false), m_UpdatedThisFrame(false), m_VideoWidth(16), m_VideoHeight(16),
      m_TextureWidth(16), m_TextureHeight(16), m_PaddedWidth(0), m_PaddedHeight(0)
{
    VideoTextures().push_back(this);
    BuildYUVTables();
}

VideoTexture::~VideoTexture()
{
    FreeImage();
    auto& textures = VideoTextures();
    textures.erase(std::remove(textures.begin(), textures.end(), this), textures.end());
    if (m_TexID != 0 && IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TexID);
}

int VideoTexture::GetDimension() const
{
    return kTexDim2D;
}

int VideoTexture::GetImageFormat() const
{
    return kTexFormatARGB32;
}

bool VideoTexture::ExtractImage(ImageReference* destination, int) const
{
    if (!m_ImageBuffer || !destination)
        return false;
    // The row stride is the padded width, not the picture's: a 320-wide picture padded to 321 has
    // rows of 1284 bytes, and the padding texel is left out of the copy.
    const ImageReference frame(m_VideoWidth, m_VideoHeight, m_PaddedWidth * 4, kTexFormatARGB32, m_ImageBuffer);
    destination->BlitImage(frame);
    return true;
}

// The image in main memory is kept, so UploadToGfxDevice can build the device texture again from
// it.
void VideoTexture::UnloadFromGfxDevice(bool)
{
    if (m_TexID != 0 && IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TexID);
}

void VideoTexture::UploadToGfxDevice()
{
    if (m_ImageBuffer)
        CreateDeviceTexture(true);
}

// Replaces the image with a black one of the new size. On each early return the new sizes are
// already stored but the image pointer is null, which the other methods take as having no image.
void VideoTexture::AllocateImage(int width, int height)
{
    FreeImage();
    m_VideoWidth = width;
    m_VideoHeight = height;
    const bool anySize = GetGraphicsCaps().npot == kNPOTFull;
    // A size whose power of two does not fit an int becomes negative, and is refused below.
    m_TextureWidth = anySize ? width : int(NextPowerOfTwo(uint32_t(width)));
    m_TextureHeight = anySize ? height : int(NextPowerOfTwo(uint32_t(height)));
    // At most one padding column and row are added, and only where the texture has room. Without
    // full NPOT support 320x240 gets a 512x256 texture and a 321x241 image; with it all three
    // sizes are equal. The sum is done in 64 bits so that the largest int cannot overflow.
    m_PaddedWidth = int(std::min<int64_t>(int64_t(width) + 1, m_TextureWidth));
    m_PaddedHeight = int(std::min<int64_t>(int64_t(height) + 1, m_TextureHeight));

    // One spare row precedes the image in the same allocation.
    if (m_PaddedWidth < 0 || m_PaddedHeight < 0)
    {
        ErrorString("integer overflow in multiplication");
        return;
    }
    if (m_PaddedHeight == INT_MAX)
    {
        ErrorString("integer overflow in addition");
        return;
    }
    int texels = 0, bytes = 0;
    // For a 321x241 image this is 242 * 321 = 77,682 texels, or 310,728 bytes.
    if (__builtin_mul_overflow(m_PaddedHeight + 1, m_PaddedWidth, &texels) || __builtin_mul_overflow(texels, 4, &bytes))
    {
        ErrorString("integer overflow in multiplication");
        return;
    }
    m_ImageAllocation = ZARVO_MALLOC_NULL(GetMemoryLabel(), size_t(bytes) + 4);
    if (!m_ImageAllocation)
    {
        ErrorString("Could not allocate the video texture's image");
        return;
    }
    // The image starts one row into the block, so only m_ImageAllocation may be passed to the free
    // call.
    m_ImageBuffer = static_cast<uint32_t*>(m_ImageAllocation) + m_PaddedWidth;
    std::fill_n(m_ImageBuffer, size_t(m_PaddedWidth) * size_t(m_PaddedHeight), kOpaqueBlack);
    CreateDeviceTexture(false);
}

void VideoTexture::FreeImage()
{
    if (m_ImageAllocation)
        ZARVO_FREE(m_ImageAllocation, GetMemoryLabel());
    m_ImageAllocation = nullptr;
    m_ImageBuffer = nullptr;
}

// When the padded image fills the texture it is uploaded directly, whatever the flag says.
// Otherwise a black texture of full size is made first, and the flag decides whether the picture
// is copied into its corner; AllocateImage passes false because its image is still black.
void VideoTexture::CreateDeviceTexture(bool upload)
{
    if (m_ImageBuffer)
    {
        if (m_TextureWidth == m_PaddedWidth && m_TextureHeight == m_PaddedHeight)
            UploadWholeTexture(m_ImageBuffer);
        else
        {
            const size_t texels = size_t(m_TextureWidth) * size_t(m_TextureHeight);
            uint32_t small[500];
            std::vector<uint32_t> large;
            uint32_t* blank = small;
            // Below 2000 bytes the texels fit the 500-entry stack array: 16x16 takes 1024 bytes,
            // while 32x16 takes 2048 and goes to the heap.
            if (texels * 4 >= 2000)
            {
                large.assign(texels, kOpaqueBlack);
                blank = large.data();
            }
            else
                std::fill_n(small, texels, kOpaqueBlack);
            UploadWholeTexture(blank);
            if (upload)
                UploadImage();
        }
        m_UpdatedThisFrame = true;
    }
    if (IsGfxDevice())
        GetGfxDevice().SetTextureParams(m_TexID, kTexDim2D, 1, 1, 1, false, ActiveColorSpace(*this));
    // Scales coordinates so that 0 to 1 covers just the picture: 320x240 in 512x256 gives 0.625
    // and 0.9375.
    SetUVScale(m_TextureWidth ? float(m_VideoWidth) / float(m_TextureWidth) : 1.0f,
               m_TextureHeight ? float(m_VideoHeight) / float(m_TextureHeight) : 1.0f);
    NotifyUsersUVScale();
}

void VideoTexture::UploadWholeTexture(const uint32_t* pixels)
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    device.DeleteTexture(m_TexID);
    device.UploadTexture2D(m_TexID, kTexDim2D, reinterpret_cast<const uint8_t*>(pixels),
                           m_TextureWidth * m_TextureHeight * 4, m_TextureWidth, m_TextureHeight, kTexFormatARGB32, 1,
                           1u, 0, 0, ActiveColorSpace(*this));
    RegisterTextureID(m_TexID, this);
}

bool VideoTexture::UploadImage()
{
    if (!m_ImageBuffer)
    {
        m_UpdatedThisFrame = false;
        return false;
    }
    // Copies of the last row and column, so filtering at the picture's edges stays inside it.
    if (m_VideoHeight < m_PaddedHeight && m_PaddedHeight > 1 && m_VideoHeight > 0)
        std::memcpy(m_ImageBuffer + size_t(m_VideoHeight) * size_t(m_PaddedWidth),
                    m_ImageBuffer + size_t(m_VideoHeight - 1) * size_t(m_PaddedWidth), size_t(m_PaddedWidth) * 4);
    // The loop includes the padding row copied above, so the corner texel is filled too. At width
    // 320, texel 320 of each row takes the value of texel 319.
    if (m_VideoWidth < m_PaddedWidth && m_PaddedWidth > 1 && m_VideoWidth > 0)
        for (int row = 0; row < m_PaddedHeight; ++row)
        {
            uint32_t* line = m_ImageBuffer + size_t(row) * size_t(m_PaddedWidth);
            line[m_VideoWidth] = line[m_VideoWidth - 1];
        }
    if (IsGfxDevice())
        GetGfxDevice().UploadTextureSubData2D(m_TexID, reinterpret_cast<const uint8_t*>(m_ImageBuffer),
                                              m_PaddedHeight * m_PaddedWidth * 4, 0, 0, 0, m_PaddedWidth,
                                              m_PaddedHeight, kTexFormatARGB32, ActiveColorSpace(*this));
    m_UpdatedThisFrame = true;
    return true;
}

void VideoTexture::Play()
{
    m_IsPlaying = true;
}

void VideoTexture::Pause()
{
    m_IsPlaying = false;
}

void VideoTexture::Stop()
{
    m_IsPlaying = false;
}

// By index over the live list: an Update may make or destroy video textures.
void UpdateAllVideoTextures()
{
    // All flags are cleared before the first Update runs, so a flag set during the second loop is
    // not wiped by this call.
    auto& textures = VideoTextures();
    for (size_t i = 0; i < textures.size(); ++i)
        textures[i]->ClearUpdatedThisFrame();
    for (size_t i = 0; i < textures.size(); ++i)
        if (textures[i]->IsPlaying())
            textures[i]->Update();
}

void PauseAllVideoTextures()
{
    auto& textures = VideoTextures();
    for (size_t i = 0; i < textures.size(); ++i)
        textures[i]->Pause();
}

void ReloadAllVideoTextures()
{
    auto& textures = VideoTextures();
    for (size_t i = 0; i < textures.size(); ++i)
    {
        VideoTexture* texture = textures[i];
        // These calls are virtual, so a movie texture stops its decoder and may allocate a new
        // image. Playback does not resume here: each texture stays stopped until Play is called.
        texture->Stop();
        texture->UnloadFromGfxDevice(false);
        texture->UploadToGfxDevice();
    }
}
