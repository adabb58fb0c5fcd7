// The OpenGL ES 2.0 device's texture uploads. OpenGL ES 2.0 takes few
// formats and wants the internal format to be the external one: each upload
// picks the texture's own format where the GPU has it, else converts the
// pixels, or decompresses compressed ones (with a console warning).

#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Runtime/GraphicsDevice/TextureImageServices.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

using namespace gles;

namespace
{
// How one texture format goes to GL. The same enum is both the internal and the external format,
// so one value per colour space is enough.
struct FormatEntry
{
    int linear;   // -1: OpenGL ES 2.0 cannot take it; 0: not described
    // Repeats the linear enum where the table has no sRGB form, as for RGB565; such a texture is
    // then sampled without sRGB decoding.
    int srgb;
    int type;     // -1 for compressed formats
    int fallback; // 0: RGBA32
};

// Formats 15 to 29 have no GL form but can be converted to RGBA32. Other numbers without a row
// give all zeros, which ChooseUploadFormat treats as not described.
FormatEntry LookupFormat(int format)
{
    switch (format)
    {
    case 1: return {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 0};
    case 2: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 0};
    case 3: return {GL_RGB, GL_SRGB_EXT, GL_UNSIGNED_BYTE, 0};
    case 4: return {GL_RGBA, GL_SRGB_ALPHA_EXT, GL_UNSIGNED_BYTE, 0};
    case 5: return {-1, -1, -1, 4};
    case 6: return {GL_RGBA, GL_SRGB_ALPHA_EXT, GL_HALF_FLOAT_OES, 4};
    case 7: return {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0};
    case 8: return {-1, -1, -1, 3};
    case 9: return {-1, -1, -1, 1};
    case 10: return {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, -1, 0};
    case 11: return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, -1, 0};
    case 12: return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, -1, 0};
    case 13: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 0};
    case 14: return {GL_BGRA_EXT, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0};
    case 30: return {GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, -1, 0};
    case 31: return {GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, -1, 0};
    case 32: return {GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, -1, 0};
    case 33: return {GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, -1, 0};
    case 34: return {GL_ETC1_RGB8_OES, GL_ETC1_RGB8_OES, -1, 0};
    case 35: return {GL_ATC_RGB_AMD, GL_ATC_RGB_AMD, -1, 0};
    case 36: return {GL_ATC_RGBA_INTERPOLATED_ALPHA_AMD, GL_ATC_RGBA_INTERPOLATED_ALPHA_AMD, -1, 0};
    default: return format >= 15 && format <= 29 ? FormatEntry{-1, -1, -1, 0} : FormatEntry{0, 0, 0, 0};
    }
}

// Formats 38 to 59 count as compressed but have no row in the table, so ChooseUploadFormat always
// sends them to the decompressor.
bool IsCompressedForUpload(int format)
{
    return (format >= 10 && format <= 12) || (format >= 30 && format <= 36) || (format >= 38 && format <= 59);
}

// Bytes of one compressed level as the driver takes it.
int CompressedLevelSize(int format, int width, int height)
{
    // Partial blocks count as whole ones: a 5 by 5 level has 2 by 2 blocks, 32 bytes at 8 per
    // block, and a 1 by 1 level still takes a full block.
    const int blocks = ((width + 3) / 4) * ((height + 3) / 4);
    switch (format)
    {
    case 10:
    case 35:
    case 34: return blocks * 8;
    case 11:
    case 12:
    case 36: return blocks * 16;
    case 30:
    // PVRTC has a minimum size per level: 16 by 8 pixels at 2 bits and 8 by 8 at 4 bits. Both come
    // to 32 bytes, even for a 1 by 1 level.
    case 31: return (std::max(width, 16) * std::max(height, 8) * 2 + 7) / 8;
    case 32:
    case 33: return (std::max(width, 8) * std::max(height, 8) * 4 + 7) / 8;
    // Zero makes UploadLevel refuse the format instead of passing GL a made-up size.
    default: return 0;
    }
}

constexpr int kNoUploadFormat = -1;

// The chosen format plus how to reach it. At most one flag is set: compressed passes blocks
// straight to GL, decompress decodes them first. With neither, pixels go as they are, or converted
// when the format differs from the source.
struct UploadFormat
{
    int format = 0;
    bool compressed = false;
    bool decompress = false;
};

// Tries the texture's own format first, then decompression, then conversion to the fallback, and
// gives up only on a format the table knows nothing about.
UploadFormat ChooseUploadFormat(int format)
{
    UploadFormat upload;
    upload.compressed = IsCompressedForUpload(format);
    const FormatEntry entry = LookupFormat(format);
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // Two conditions must hold: the table has a GL form, and this GPU reports support. The range
    // check comes before the array of capabilities is read.
    if (entry.linear > 0 && format >= 0 && format < kTextureFormatCapsCount && caps.supportsTextureFormat[format])
    {
        upload.format = format;
        return upload;
    }
    if (upload.compressed)
    {
        upload.decompress = true;
        // After decoding, the data is plain pixels, so UploadLevel must take the uncompressed
        // path.
        upload.compressed = false;
        if (format >= 10 && format <= 12)
            PrintConsole("WARNING: DXT texture format is not supported, decompressing texture\n");
        else if (format >= 30 && format <= 33)
            PrintConsole("WARNING: PVRTC texture format is not supported, decompressing texture\n");
        else if (format == 34)
            PrintConsole("WARNING: ETC texture format is not supported, decompressing texture\n");
        else if (format == 35 || format == 36)
            PrintConsole("WARNING: ATC texture format is not supported, decompressing texture\n");
    }
    // A format the table does not describe cannot be converted either.
    const bool described = entry.linear != 0 || entry.fallback != 0 || (format >= 15 && format <= 29);
    // Compressed formats pass this check even without a table row, because the decompressor
    // handles them and not the table.
    if (!upload.decompress && !described)
    {
        upload.format = kNoUploadFormat;
        return upload;
    }
    // The fallback keeps the texture small where it can: format 8 goes up as 3 and format 9 as 1,
    // while a row with 0, such as an unsupported DXT one, becomes RGBA32.
    upload.format = entry.fallback > 0 ? entry.fallback : kTexFormatRGBA32;
    return upload;
}

// The texture's format has no OpenGL ES 2.0 form at all: logged, nothing uploaded.
bool RefuseUnmapped(const UploadFormat& upload, int format)
{
    if (upload.format != kNoUploadFormat)
        return false;
    ErrorString(Format("Format not supported: %u!", static_cast<unsigned>(format)));
    return true;
}

// Values 1 and 2 both choose the sRGB column; anything else is linear.
bool IsSRGB(int colorSpace)
{
    return colorSpace == 1 || colorSpace == 2;
}

// One level's pixels in the upload format: as they are, converted, or decoded.
class LevelPixels
{
public:
    // The result points into the source or into one of this object's buffers, so it holds only
    // until the next call or until the source goes away. Null means decoding failed. Using one
    // object for all levels reuses the buffers' memory.
    const uint8_t* Prepare(const uint8_t* source, size_t sourceSize, int sourceFormat, const UploadFormat& upload,
                           int width, int height)
    {
        if (upload.decompress)
        {
            // The decoder gets room for at least one 4 by 4 block. A 2 by 2 level decodes to 64
            // bytes with rows 16 bytes apart, and row 1 then moves from byte 16 to byte 8. At
            // width 3 the two ranges overlap, hence memmove.
            const int paddedWidth = std::max(width, 4);
            const int paddedHeight = std::max(height, 4);
            m_Buffer.resize(size_t(paddedWidth) * size_t(paddedHeight) * 4);
            if (!TextureImageServices::Get().Decompress(sourceFormat, width, height, source, sourceSize, paddedWidth,
                                                        paddedHeight, m_Buffer.data(), m_Buffer.size()))
                return nullptr;
            // Decoded in whole blocks: a level narrower than a block is
            // cropped to its own rows, since GL reads it at its real width.
            if (paddedWidth != width)
                for (int row = 1; row < height; ++row)
                    std::memmove(m_Buffer.data() + size_t(row) * size_t(width) * 4,
                                 m_Buffer.data() + size_t(row) * size_t(paddedWidth) * 4, size_t(width) * 4);
            // Decoded as RGBA32; a smaller fall-back takes a conversion of it.
            if (upload.format != kTexFormatRGBA32)
                return Convert(m_Buffer.data(), kTexFormatRGBA32, upload.format, width, height, width * 4);
            return m_Buffer.data();
        }
        if (upload.format != sourceFormat)
            return Convert(source, sourceFormat, upload.format, width, height,
                           GetRowBytesFromWidthAndFormat(width, sourceFormat));
        return source;
    }

private:
    // Writes to a buffer of its own, because the source may be the decoded pixels in m_Buffer. The
    // const_cast only satisfies ImageReference's constructor; the source image is just read from.
    const uint8_t* Convert(const uint8_t* source, int sourceFormat, int format, int width, int height, int sourceRow)
    {
        const int row = GetRowBytesFromWidthAndFormat(width, format);
        m_Converted.resize(size_t(row) * size_t(height));
        ImageReference from(width, height, sourceRow, sourceFormat, const_cast<uint8_t*>(source));
        ImageReference to(width, height, row, format, m_Converted.data());
        to.BlitImage(from);
        return m_Converted.data();
    }

    std::vector<uint8_t> m_Buffer;
    std::vector<uint8_t> m_Converted;
};

// Uploads one level; false (logged) when the format has no OpenGL ES 2.0 form.
bool UploadLevel(GLenum target, int level, const UploadFormat& upload, int width, int height, int colorSpace,
                 const uint8_t* pixels)
{
    // Looked up by the upload format and not the texture's own, so the enum and type describe the
    // pixels that Prepare returned.
    const FormatEntry entry = LookupFormat(upload.format);
    const int glFormat = IsSRGB(colorSpace) ? entry.srgb : entry.linear;
    if (upload.compressed)
    {
        const int size = CompressedLevelSize(upload.format, width, height);
        if (size < 1 || glFormat <= 0)
        {
            ErrorString(Format("Format not supported: %u!", static_cast<unsigned>(upload.format)));
            return false;
        }
        glCompressedTexImage2D(target, level, GLenum(glFormat), width, height, 0, size, pixels);
        return true;
    }
    if (glFormat <= 0)
    {
        ErrorString(Format("Format not supported: %u!", static_cast<unsigned>(upload.format)));
        return false;
    }
    // OpenGL ES 2.0 wants the internal and external formats equal, so glFormat is passed twice.
    // Null pixels allocate the level without filling it.
    glTexImage2D(target, level, glFormat, width, height, 0, GLenum(glFormat), GLenum(entry.type), pixels);
    return true;
}
} // namespace

namespace
{
// Replaces the size registered for a texture. The old entry always goes first, so uploading again
// does not count the texture twice, and a size of 0 only removes it.
void RegisterMemory(std::unordered_map<TextureID, size_t>& memory, TextureID texture, size_t bytes)
{
    auto found = memory.find(texture);
    if (found != memory.end())
    {
        // Must happen before the erase: the registration is keyed by the address of this value,
        // which the erase frees.
        UnregisterExternalAllocation(&found->second);
        memory.erase(found);
    }
    if (bytes == 0)
        return;
    // The map's node never moves, so its value's address keys the registration.
    size_t& entry = memory[texture];
    entry = bytes;
    RegisterExternalAllocation(&entry, bytes, nullptr, __FILE__, __LINE__);
}
} // namespace

void GfxDeviceGLES20::BeginTextureUpload(TextureID texture, int dimension)
{
    // Replacing a texture the GPU may still read: these drivers need the
    // frame's work finished first, once a frame.
    const bool existing = TextureHandleTable::GetNativeTexture(texture) != 0;
    // Only a texture that already has a GL name can be in use by the GPU, so a new one skips the
    // costly wait. The flag is shared with UploadTextureSubData2D, so one wait serves both.
    if (existing && GetGLESCaps().finishBeforeTextureUpload && !m_FinishedThisFrame)
    {
        glFinish();
        m_FinishedThisFrame = true;
    }
    RegisterMemory(m_TextureMemory, texture, 0);
    // The name must exist before SetTexture, which only looks names up and would otherwise bind 0.
    GetOrCreateTextureName(texture);
    SetTexture(kShaderFragment, 0, 0, texture, dimension, std::numeric_limits<float>::infinity());
    // Rows are packed without padding. An RGB row of 5 pixels is 15 bytes, and GL's default
    // alignment of 4 would step 16 and skew the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

void GfxDeviceGLES20::UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width,
                                      int height, int format, int mipCount, uint32_t, int skipMipLevels, int,
                                      int colorSpace)
{
    if (dimension != kTexDim2D)
    {
        ErrorString(Format("Incorrect texture dimension! (dimension = %d)", dimension));
        return;
    }
    const UploadFormat upload = ChooseUploadFormat(format);
    // Checked before BeginTextureUpload, so a refused format leaves the existing texture and its
    // registered memory as they were.
    if (RefuseUnmapped(upload, format))
        return;
    BeginTextureUpload(texture, kTexDim2D);

    // At least one level is kept: skipping 3 levels of a texture that has only 1 skips none.
    const int skip = std::max(0, std::min(mipCount - 1, skipMipLevels));
    const int maxSize = GetGraphicsCaps().maxTextureSize;
    int extraSkip = 0;
    size_t total = 0;
    size_t offset = 0;
    LevelPixels pixels;
    for (int level = 0; level < mipCount; ++level)
    {
        // Measured in the texture's own format, since it steps through the source data and not
        // through the converted pixels.
        const size_t levelSize = CalculateImageSize(width, height, format);
        if (data && offset + levelSize > size_t(std::max(dataSize, 0)))
            break;  // the data ends before this level
        const uint8_t* source = data ? data + offset : nullptr;
        if (level >= skip)
        {
            // Levels larger than the GPU takes are dropped and later ones move up. With a limit of
            // 2048, a size of 8192 and one skipped level, level 1 at 4096 is dropped and level 2
            // goes up as GL level 2 - 1 - 1 = 0.
            if (width > maxSize || height > maxSize)
                ++extraSkip;
            else
            {
                const uint8_t* prepared =
                    source ? pixels.Prepare(source, levelSize, format, upload, width, height) : nullptr;
                // A failed decode ends the chain here; the levels already uploaded remain.
                if (source && !prepared)
                    break;
                if (!UploadLevel(GL_TEXTURE_2D, level - skip - extraSkip, upload, width, height, colorSpace, prepared))
                    break;
            }
        }
        offset += levelSize;
        total += levelSize;
        // Each side halves on its own and stops at 1, so 8 by 2 continues as 4 by 1, 2 by 1 and 1
        // by 1. Skipped levels pass through here as well, which keeps the size in step with the
        // offset.
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
    }
    RegisterMemory(m_TextureMemory, texture, total);
}

void GfxDeviceGLES20::UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize,
                                        int size, int format, int mipCount, uint32_t, int colorSpace)
{
    const UploadFormat upload = ChooseUploadFormat(format);
    if (RefuseUnmapped(upload, format))
        return;
    BeginTextureUpload(texture, kTexDimCUBE);
    size_t total = 0;
    LevelPixels pixels;
    for (int face = 0; face < 6; ++face)
    {
        // Each face starts at a multiple of faceDataSize and not where the last one ended, so a
        // face that stops early does not shift the next.
        const size_t faceStart = size_t(face) * size_t(std::max(faceDataSize, 0));
        // A face goes up only if its data is there in full; the first one that is cut short ends
        // the upload.
        if (data && faceStart + size_t(std::max(faceDataSize, 0)) > size_t(std::max(dataSize, 0)))
            break;
        int levelSize = size;
        size_t offset = faceStart;
        for (int level = 0; level < mipCount; ++level)
        {
            const size_t bytes = CalculateImageSize(levelSize, levelSize, format);
            const uint8_t* source = data ? data + offset : nullptr;
            const uint8_t* prepared = source ? pixels.Prepare(source, bytes, format, upload, levelSize, levelSize) : nullptr;
            if (source && !prepared)
                break;
            // The six face targets have consecutive enums, so adding the face number to the
            // positive X one selects the target. A failure here leaves only this face's loop.
            if (!UploadLevel(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), level, upload, levelSize, levelSize,
                             colorSpace, prepared))
                break;
            offset += bytes;
            total += bytes;
            levelSize = std::max(levelSize / 2, 1);
        }
    }
    RegisterMemory(m_TextureMemory, texture, total);
}

void GfxDeviceGLES20::UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x,
                                             int y, int width, int height, int format, int colorSpace)
{
    // There must be an existing texture to write into: glTexSubImage2D changes storage that an
    // earlier upload set up and allocates none.
    if (TextureHandleTable::GetNativeTexture(texture) == 0 || !data)
        return;
    if (GetGLESCaps().finishBeforeTextureUpload && !m_FinishedThisFrame)
    {
        glFinish();
        m_FinishedThisFrame = true;
    }
    const UploadFormat upload = ChooseUploadFormat(format);
    if (RefuseUnmapped(upload, format) || upload.compressed || upload.decompress)
        return;  // compressed rectangles are not replaced in place
    const size_t needed = CalculateImageSize(width, height, format);
    // The whole rectangle must be in the data; a shorter block is ignored without a message.
    if (needed > size_t(std::max(dataSize, 0)))
        return;
    SetTexture(kShaderFragment, 0, 0, texture, kTexDim2D, std::numeric_limits<float>::infinity());
    SelectTextureUnit(0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    LevelPixels pixels;
    const uint8_t* prepared = pixels.Prepare(data, needed, format, upload, width, height);
    const FormatEntry entry = LookupFormat(upload.format);
    // Format and type come from the same choice the full upload makes, because OpenGL ES 2.0 wants
    // them to match the level already there. The caller should pass the format and colour space
    // the texture was uploaded with.
    const int glFormat = IsSRGB(colorSpace) ? entry.srgb : entry.linear;
    if (!prepared || glFormat <= 0)
        return;
    // The storage keeps its size, so the registered memory is not touched.
    glTexSubImage2D(GL_TEXTURE_2D, mipLevel, x, y, width, height, GLenum(glFormat), GLenum(entry.type), prepared);
}

// Logs the error and makes no GL name, so the ID stays without a texture.
void GfxDeviceGLES20::UploadTexture3D(TextureID, const uint8_t*, int, int, int, int, int, int, uint32_t)
{
    ErrorString("3D textures are not supported by OpenGLES!");
}

void GfxDeviceGLES20::DeleteTexture(TextureID texture)
{
    const GLuint name = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(texture));
    // A texture that never got a GL name has nothing to delete.
    if (name == 0)
        return;
    RegisterMemory(m_TextureMemory, texture, 0);
    glDeleteTextures(1, &name);
    const int units = std::min(GetGraphicsCaps().maxTexUnits, kGLESMaxTextureUnits);
    // GL may hand a deleted name out again. If a unit's record still held it, SetTexture would
    // take a new texture with that name as already bound and skip the bind.
    for (int unit = 0; unit < units; ++unit)
        if (m_State.units[unit].textureName == int64_t(name))
            ResetTextureUnitRecord(m_State.units[unit]);
    // Comes last, since the name was read from this entry. A later upload under the same ID then
    // generates a new name.
    TextureHandleTable::RemoveTexture(texture);
}
