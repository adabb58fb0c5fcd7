/*
 * Checks, mips, smooths and uploads six square faces whose pixels lie one after another in a
 * single block owned by Texture2D. Set-up validates the size and leaves the storage to the base
 * class, so the other methods test m_Pixels before touching it. Smoothing loads one mip level of
 * all six faces into float buffers, averages corners, then edges, fades inwards and writes the
 * level back. It changes memory only, so an upload has to follow; and as an upload frees the
 * pixels of a cube map that is not readable, smoothing and mip rebuilding have to come before it.
 */
#include "Runtime/Textures/Cubemap.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Textures/ImagePixels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

Cubemap::Cubemap(MemoryLabel label, ObjectCreationMode mode) : Texture2D(label, mode)
{
    m_SourceTextures.reserve(kFaceCount);
}

Cubemap::~Cubemap() = default;

// The unnamed image count is ignored, so a caller cannot make a cube map with fewer faces this
// way. Nothing is allocated or changed when a check fails.
bool Cubemap::InitTexture(int width, int height, int format, int flags, int, intptr_t nativeTexture)
{
    // Zero passes, giving an empty cube map if both sides are zero. The sign tests are needed
    // besides the power-of-two test: -2147483648 cast to unsigned is 2 to the 31st, a power of
    // two.
    if ((width != 0 && !IsPowerOfTwo(std::uint32_t(width))) || (height != 0 && !IsPowerOfTwo(std::uint32_t(height))) ||
        width < 0 || height < 0)
    {
        ErrorStringObject("Texture has non-power of two size", GetInstanceID());
        return false;
    }
    if (width != height)
    {
        ErrorStringObject("Cubemap faces must be square", GetInstanceID());
        return false;
    }
    return Texture2D::InitTexture(width, width, format, flags, kFaceCount, nativeTexture);
}

// Each face gets its own chain, made in place behind its top level, so the faces are filtered
// separately and seams can reappear in the smaller levels until SmoothEdges runs.
void Cubemap::RebuildMipMap()
{
    // Faces made through Texture2D's own initialisation need not be square.
    if (m_Pixels == nullptr || !m_MipMap || m_Width != m_Height)
        return;
    if (IsCompressedTextureFormat(m_TextureFormat))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", GetInstanceID());
        return;
    }
    if (m_ImageCount != kFaceCount)
    {
        ErrorStringObject("Cubemap must have 6 faces", GetInstanceID());
        return;
    }
    for (int face = 0; face < kFaceCount; ++face)
        CreateMipMap(GetRawImageData(face), m_Width, m_Width, 1, m_TextureFormat);
}

void Cubemap::UploadTexture(bool dontUseSubImage)
{
    // A mismatch is only reported; the upload goes on with the width as the side and the face
    // count clamped below.
    if (GetGLWidth() != GetGLHeight() || m_ImageCount != kFaceCount)
        ErrorStringObject("GetGLWidth() != GetGLHeight() || m_ImageCount != 6", GetInstanceID());
    if (m_Pixels == nullptr)
    {
        ErrorStringObject("No Texture memory available to upload", GetInstanceID());
        return;
    }
    // Without a device the call ends quietly, with the pixels kept and m_Uploaded unchanged, so a
    // later call still counts as the first upload.
    if (!IsGfxDevice() || m_Width == 0)
        return;
    const int colorSpace = QueryActiveColorSpace() == kLinearColorSpace ? m_ColorSpace : 0;
    // The device is told the bytes that really exist: a cube map short of
    // faces uploads those it has instead of reading past its block.
    const int faces = std::clamp(m_ImageCount, 0, kFaceCount);
    // The block size is faces times the bytes of one image: six images of 16384 bytes pass 98304.
    // The flag is 1 on the first upload even if the caller did not ask for it, since no earlier
    // image exists to update.
    GetGfxDevice().UploadTextureCube(m_TexID, m_Pixels, faces * m_CompleteImageSize, m_CompleteImageSize, GetGLWidth(),
                                     m_TextureFormat, CountDeviceMipmaps(), (dontUseSubImage || !m_Uploaded) ? 1u : 0u,
                                     colorSpace);
    RegisterTextureID(m_TexID, this);
    // Clamping keeps filtering at a face's border from wrapping to the opposite side of the same
    // face. It has to be set before ApplySettings to take part in it.
    m_TextureSettings.m_WrapMode = kTexWrapClamp;
    ApplySettings();
    m_Uploaded = true;
    if (!m_IsReadable)
    {
        FreePixels();
        m_CompleteImageSize = 0;
    }
}

namespace
{
// One face at one mip level. The vector is sized once for the top level and reused; only size,
// which is also the row stride, shrinks with the level.
struct FaceBuffer
{
    std::vector<ColorRGBAf> texels;
    int size = 0;
    ColorRGBAf& At(int x, int y) { return texels[size_t(y) * size_t(size) + size_t(x)]; }
};

// Face corners 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right, to the cube's corners.
constexpr int kCornerOfFace[6][4] = {{7, 6, 5, 4}, {2, 3, 0, 1}, {2, 6, 3, 7}, {1, 5, 0, 4}, {3, 7, 1, 5}, {6, 2, 4, 0}};
// For each face and edge (0 left, 1 right, 2 top, 3 bottom): the face and edge it meets.
constexpr int kNeighbour[6][4][2] = {
    {{4, 1}, {5, 0}, {2, 1}, {3, 1}}, {{5, 1}, {4, 0}, {2, 0}, {3, 0}}, {{1, 2}, {0, 2}, {5, 2}, {4, 2}},
    {{1, 3}, {0, 3}, {4, 3}, {5, 3}}, {{1, 1}, {0, 0}, {2, 3}, {3, 2}}, {{0, 1}, {1, 0}, {2, 2}, {3, 3}},
};
// Each of the cube's twelve edges is listed once, from one of its two faces. SmoothLevel writes
// both sides, so listing an edge from both faces would blend it twice.
constexpr int kSmoothedEdges[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1},
                                       {1, 2}, {1, 3}, {4, 2}, {4, 3}, {5, 2}, {5, 3}};

ColorRGBAf Average(const ColorRGBAf& a, const ColorRGBAf& b)
{
    return ColorRGBAf((a.r + b.r) * 0.5f, (a.g + b.g) * 0.5f, (a.b + b.b) * 0.5f, (a.a + b.a) * 0.5f);
}

// Weight 0 keeps c and weight 1 gives m.
ColorRGBAf TowardsBy(const ColorRGBAf& c, const ColorRGBAf& m, float w)
{
    return ColorRGBAf(c.r - w * (c.r - m.r), c.g - w * (c.g - m.g), c.b - w * (c.b - m.b), c.a - w * (c.a - m.a));
}

// The texel at position i along an edge, k texels inwards from it.
void EdgeTexel(int edge, int n, int i, int k, int& x, int& y)
{
    switch (edge)
    {
    case 0: x = k; y = i; break;
    case 1: x = n - 1 - k; y = i; break;
    case 2: x = i; y = k; break;
    default: x = i; y = n - 1 - k; break;
    }
}

void SmoothLevel(std::array<FaceBuffer, 6>& faces, int n, int width)
{
    // A single texel touches all four edges of its face, so at this size all six faces must hold
    // the same colour.
    if (n == 1)
    {
        ColorRGBAf sum(0, 0, 0, 0);
        for (FaceBuffer& face : faces)
            sum = ColorRGBAf(sum.r + face.At(0, 0).r, sum.g + face.At(0, 0).g, sum.b + face.At(0, 0).b,
                             sum.a + face.At(0, 0).a);
        const ColorRGBAf average(sum.r / 6.0f, sum.g / 6.0f, sum.b / 6.0f, sum.a / 6.0f);
        for (FaceBuffer& face : faces)
            face.At(0, 0) = average;
        return;
    }
    // Each cube corner is shared by three face corners: they become their average.
    const int cornerX[4] = {0, n - 1, 0, n - 1}, cornerY[4] = {0, 0, n - 1, n - 1};
    // Corners come first and the edge loop below leaves them out, because an average of two faces
    // there would undo the match among three.
    for (int cube = 0; cube < 8; ++cube)
    {
        ColorRGBAf sum(0, 0, 0, 0);
        std::vector<ColorRGBAf*> shared;
        for (int face = 0; face < 6; ++face)
            for (int corner = 0; corner < 4; ++corner)
                if (kCornerOfFace[face][corner] == cube)
                {
                    ColorRGBAf& c = faces[face].At(cornerX[corner], cornerY[corner]);
                    sum = ColorRGBAf(sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a);
                    shared.push_back(&c);
                }
        const float third = 1.0f / 3.0f;
        for (ColorRGBAf* c : shared)
            *c = ColorRGBAf(sum.r * third, sum.g * third, sum.b * third, sum.a * third);
    }
    // Half the side is the limit, so fades from opposite edges do not cross. The width counts
    // texels of the current level: 4 texels are a sixteenth of a 64-texel face but reach the
    // middle of an 8-texel one.
    const int r = std::min(n / 2, width);
    for (const auto& smoothed : kSmoothedEdges)
    {
        const int face = smoothed[0], edge = smoothed[1];
        const int other = kNeighbour[face][edge][0], otherEdge = kNeighbour[face][edge][1];
        // Two edges run in opposite directions when they are the same edge of their faces, or pair
        // left with bottom or right with top. The top of face 0 meets the right of face 2, so with
        // n = 8 position 1 meets position 6.
        const bool reversed = edge == otherEdge || edge + otherEdge == 3;
        for (int i = 1; i <= n - 2; ++i)
        {
            const int j = reversed ? n - 1 - i : i;
            int x, y, ox, oy;
            EdgeTexel(edge, n, i, 0, x, y);
            EdgeTexel(otherEdge, n, j, 0, ox, oy);
            const ColorRGBAf m = Average(faces[face].At(x, y), faces[other].At(ox, oy));
            faces[face].At(x, y) = m;
            faces[other].At(ox, oy) = m;
            // The weight falls smoothly from the border inwards: with r = 4 it is 0.84375, 0.5 and
            // 0.15625 for k = 1, 2 and 3, and deeper texels stay as they were. A width of 1 or
            // less still averages the border itself.
            for (int k = 1; k < r; ++k)
            {
                const float t = float(r - k) / float(r);
                const float w = t * t * (3.0f - 2.0f * t);
                EdgeTexel(edge, n, i, k, x, y);
                EdgeTexel(otherEdge, n, j, k, ox, oy);
                faces[face].At(x, y) = TowardsBy(faces[face].At(x, y), m, w);
                faces[other].At(ox, oy) = TowardsBy(faces[other].At(ox, oy), m, w);
            }
        }
    }
}
} // namespace

void Cubemap::SmoothEdges(int smoothRegionWidth)
{
    if (m_Pixels == nullptr || !m_MipMap || m_Width != m_Height || m_Width <= 0)
        return;
    std::array<FaceBuffer, 6> faces;
    for (FaceBuffer& face : faces)
        face.texels.resize(size_t(m_Width) * size_t(m_Width));
    const int levels = CountDeviceMipmaps();
    for (int level = 0; level < levels; ++level)
    {
        const int n = std::max(m_Width >> level, 1);
        std::array<ImageReference, 6> images;
        for (int face = 0; face < kFaceCount; ++face)
        {
            // All six faces are fetched before any is written, so a failure leaves this level
            // untouched, though larger levels are already smoothed.
            if (!GetWriteImageReference(&images[face], face, level))
            {
                ErrorStringObject("Can't draw into cubemap", GetInstanceID());
                return;
            }
            faces[face].size = n;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                {
                    const ColorRGBA32 c = GetImagePixel(images[face].GetImageData(), n, n, m_TextureFormat, kTexWrapClamp, x, y);
                    faces[face].At(x, y) = ColorRGBAf(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
                }
        }
        SmoothLevel(faces, n, smoothRegionWidth);
        for (int face = 0; face < kFaceCount; ++face)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    SetImagePixel(images[face], x, y, kTexWrapClamp, faces[face].At(x, y));
    }
}

// The curve is flat at both ends: from 10 to 20 with t = 0.25, s is 0.15625 and the result
// 11.5625.
float SmoothStepLerp(float from, float to, float t)
{
    const float u = std::clamp(t, 0.0f, 1.0f);
    const float s = 3.0f * u * u - 2.0f * u * u * u;
    return from * (1.0f - s) + to * s;
}

template <class TransferFunction>
void Cubemap::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures");
    transfer.Align();
}

IMPLEMENT_CLASS(Cubemap)
IMPLEMENT_OBJECT_SERIALIZE(Cubemap)
