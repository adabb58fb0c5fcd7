/*
 * Creates, configures, fills and deletes the OpenGL textures that stand behind texture handles.
 * TextureHandleTable maps a handle to its GL name, which GetGLTextureName makes on first demand,
 * and the upload methods bind the texture through BindForUpload before they pass pixels. A 2D,
 * cube or 3D upload first drops the texture's memory record, then walks the mip levels through the
 * source bytes and registers a new byte count at the end. Sparse textures go another way:
 * CreateSparseTexture reserves storage and keeps a record, without which UploadSparseTextureTile
 * does nothing.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLTextureFormats.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Runtime/GraphicsDevice/TextureImageServices.h"
#include "Runtime/GraphicsDevice/TextureUploadHelpers.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace
{
// Returns 0 for a dimension that has no GL target here, and SetTextureParams takes that as its
// sign to stop before it touches any GL state.
GLenum TextureTarget(int dimension)
{
    switch (dimension)
    {
    case kTexDim2D: return GL_TEXTURE_2D;
    case kTexDim3D: return GL_TEXTURE_3D;
    case kTexDimCUBE: return GL_TEXTURE_CUBE_MAP;
    default: return dimension == 1 ? GL_TEXTURE_1D : 0;
    }
}
} // namespace

// The name is made lazily and kept in the handle table, so repeated calls for one handle give the
// same name. Zero can mean "none yet" because GL never generates 0 as a texture name. GenTextures
// only reserves the name; the texture object itself comes into being at its first bind, which
// UploadTexture2D relies on.
unsigned GfxDeviceGL::GetGLTextureName(TextureID texture)
{
    const intptr_t existing = TextureHandleTable::GetNativeTexture(texture);
    if (existing != 0)
        return static_cast<unsigned>(existing);
    GLuint name = 0;
    g_GL.GenTextures(1, &name);
    TextureHandleTable::UpdateTexture(texture, static_cast<intptr_t>(name));
    return name;
}

void GfxDeviceGL::SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode, int anisoLevel,
                                   bool hasMipMap, int)
{
    const GLenum target = TextureTarget(dimension);
    if (target == 0)
        return;
    // Called for its side effect, not its result: the handle must have a GL name before SetTexture
    // is asked to bind it, since TexParameteri acts on whatever texture is bound to the target.
    GetGLTextureName(texture);
    SetTexture(kShaderFragment, 0, 0, texture, dimension, std::numeric_limits<float>::infinity());

    const DeviceCapabilities& caps = GetGraphicsCaps();
    // The requested level is capped by what the device supports, so a request of 16 on a device
    // with a maximum of 8 sets 8. Volume textures keep GL's default.
    if (caps.hasAnisoFilter && target != GL_TEXTURE_3D)
        g_GL.TexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(caps.maxAnisoLevel, anisoLevel));

    // Only wrap mode 1 clamps; every other value repeats. The R axis is set just for volume and
    // cube textures, the ones addressed with a third coordinate.
    const GLint wrap = wrapMode == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    g_GL.TexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    g_GL.TexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    if (target == GL_TEXTURE_3D || target == GL_TEXTURE_CUBE_MAP)
        g_GL.TexParameteri(target, GL_TEXTURE_WRAP_R, wrap);

    if (!hasMipMap && filterMode == 2)
        filterMode = 1;
    // GL accepts only the two plain filters for magnification, so mip selection goes into the
    // minification filter alone. Filter mode 1 with mipmaps gives GL_LINEAR and
    // GL_LINEAR_MIPMAP_NEAREST, mode 2 gives GL_LINEAR and GL_LINEAR_MIPMAP_LINEAR. Without
    // mipmaps both filters are the same, because a mipmapped minification filter on a texture that
    // lacks its mip chain leaves it incomplete.
    const GLint magnification = filterMode == 0 ? GL_NEAREST : GL_LINEAR;
    GLint minification = magnification;
    if (hasMipMap)
        minification = filterMode == 0   ? GL_NEAREST_MIPMAP_NEAREST
                       : filterMode == 1 ? GL_LINEAR_MIPMAP_NEAREST
                                         : GL_LINEAR_MIPMAP_LINEAR;
    g_GL.TexParameteri(target, GL_TEXTURE_MAG_FILTER, magnification);
    g_GL.TexParameteri(target, GL_TEXTURE_MIN_FILTER, minification);
}

// Does nothing for a handle that never got a GL name. Otherwise the sparse record and the memory
// record go first, then the GL object and its traces in the shadow state. The table entry goes
// last, after the name read from it has been used.
void GfxDeviceGL::DeleteTexture(TextureID texture)
{
    const intptr_t name = TextureHandleTable::GetNativeTexture(texture);
    if (name == 0)
        return;
    m_SparseTextures.erase(texture);
    RegisterTextureMemory(texture, 0);
    const GLuint glName = static_cast<GLuint>(name);
    g_GL.DeleteTextures(1, &glName);
    // A deleted name may come back from the driver for another texture, and
    // deleting unbinds it: nothing the shadow knew of that unit holds.
    for (TextureUnit& unit : m_Shadow.units)
        if (unit.name == static_cast<int>(glName))
            unit = TextureUnit();
    TextureHandleTable::RemoveTexture(texture);
}

// Replaces the texture's recorded size instead of adding to it, so calling it again for the same
// texture doesn't count it twice: after 100 bytes, a call with 40 takes 100 off the total and adds
// 40. A size of 0 only removes the record, which is how uploads and DeleteTexture reset it.
void GfxDeviceGL::RegisterTextureMemory(TextureID texture, size_t bytes)
{
    auto found = m_TextureMemory.find(texture);
    if (found != m_TextureMemory.end())
    {
        m_TextureMemoryTotal -= found->second;
        // Must come before the erase: the registration is keyed by the address of the value inside
        // the map node, and erasing the node ends that value's life.
        UnregisterExternalAllocation(&found->second);
        m_TextureMemory.erase(found);
    }
    if (bytes == 0)
        return;
    // The map's node never moves, so its value's address keys the registration.
    size_t& entry = m_TextureMemory[texture];
    entry = bytes;
    m_TextureMemoryTotal += bytes;
    RegisterExternalAllocation(&entry, bytes, this, __FILE__, __LINE__);
}

// Shared first step of the uploads. The GL image calls name a target, not a texture, so the
// texture has to be bound first. The unpack state is global to the context and is therefore set
// anew each time: row length 0 means rows as wide as the uploaded image, and alignment 1 means no
// padding. With GL's default alignment of 4, a 9-byte row would be read as if it took 12 bytes.
void GfxDeviceGL::BindForUpload(TextureID texture, int dimension)
{
    SetTexture(kShaderFragment, 0, 0, texture, dimension, std::numeric_limits<float>::infinity());
    g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

namespace
{
bool IsDXTFormat(int format)
{
    return IsDXTTextureFormat(format);
}

// Compressed formats desktop GL cannot sample: always decoded on the CPU.
bool IsUnsampledCompressedFormat(int format)
{
    return IsCPUDecodedTextureFormat(format);
}

void LogNoGLFormat(int format)
{
    ErrorString(Format("Texture format %d cannot be uploaded on OpenGL", format));
}

// Bytes DXT blocks of a level take; the 4 x 4 rule of the block formats.
size_t CompressedImageSize(int width, int height, int format)
{
    // Partial blocks count as whole ones, so each side is rounded up to a multiple of 4. A 5 x 5
    // level takes 2 x 2 blocks, which is 32 bytes at 8 bytes a block or 64 at 16, and a 1 x 1
    // level still takes one block.
    const size_t blocks = size_t((width + 3) / 4) * size_t((height + 3) / 4);
    return blocks * (format == 10 || format == 34 || format == 35 ? 8 : 16);
}

using DecodedLevel = DecodedTextureLevel;

bool DecodeLevel(int format, int width, int height, const uint8_t* source, size_t sourceSize, DecodedLevel& decoded)
{
    return DecompressTextureLevel(format, width, height, source, sourceSize, false, decoded);
}
} // namespace

// Hands the level choice the memory now in use, in whole kilobytes, so the levels picked can
// depend on how much texture memory is already taken.
bool GfxDeviceGL::ComputeTextureUploadSize(int skip, int sourceFormat, int uploadFormat, int mipCount,
                                           bool compressed, GLTextureUploadSize& size) const
{
    return ChooseTextureUploadLevels(skip, sourceFormat, uploadFormat, mipCount, compressed,
                                     static_cast<int>(GetUsedTextureMemory() / 1024), size);
}

// Uploads a mip chain, level by level, into a 2D texture. Each level may pass through up to three
// CPU steps before GL sees it: decoding of a compressed source, RGBM decoding when usageMode is 2,
// and scaling when the upload size differs from the source size. The locals pixels, pitch and
// pixelFormat describe the current result of these steps, so a new step has to keep all three in
// agreement.
void GfxDeviceGL::UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width,
                                  int height, int format, int mipCount, uint32_t uploadFlags, int skipMipLevels,
                                  int usageMode, int colorSpace)
{
    if (dimension != kTexDim2D)
    {
        ErrorString("Incorrect texture dimension!");
        return;
    }
    if (!data || width <= 0 || height <= 0 || mipCount <= 0)
        return;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    TextureImageServices& images = TextureImageServices::Get();

    bool sourceCompressed = false, decompress = false;
    DecideTextureDecompression(format, usageMode, colorSpace, caps.hasRGBMLightmapDecoding, sourceCompressed,
                               decompress);
    // Decoded levels come out in format 4, so the GL format is looked up for what will be uploaded
    // and not for what the caller delivered. The source format is still needed to measure and step
    // through the data.
    const int uploadFormat = decompress ? 4 : format;
    const bool compressed = sourceCompressed && !decompress;
    const GLTextureFormat* glFormat = FindGLTextureFormat(uploadFormat);
    if (!glFormat || (!decompress && !sourceCompressed && IsUnsampledCompressedFormat(format)))
    {
        LogNoGLFormat(format);
        return;
    }

    GLTextureUploadSize size;
    size.width = width;
    size.height = height;
    ComputeTextureUploadSize(skipMipLevels, format, uploadFormat, mipCount, compressed, size);

    RegisterTextureMemory(texture, 0);
    const GLuint name = GetGLTextureName(texture);
    // IsTexture has to be asked before BindForUpload. A name that was only generated is not yet a
    // texture to GL, but the first bind makes it one, and after that the test could no longer tell
    // a new texture from an old one. A new texture needs TexImage2D to create its storage;
    // TexSubImage2D can only overwrite existing storage.
    bool allocate = (uploadFlags & 1) != 0 || !g_GL.IsTexture(name);
    BindForUpload(texture, kTexDim2D);
    const GLenum internalFormat = colorSpace == 1 || colorSpace == 2 ? glFormat->srgbInternal : glFormat->linearInternal;

    size_t offset = size.dataOffset;
    int sourceWidth = size.width, sourceHeight = size.height;
    int uploadWidth = size.uploadWidth, uploadHeight = size.uploadHeight;
    size_t total = 0;
    DecodedLevel decoded;
    std::vector<uint8_t> converted;
    for (int level = 0; size.baseLevel + level <= size.maxLevel; ++level)
    {
        const size_t sourceSize = images.ImageSize(sourceWidth, sourceHeight, format);
        // The loop ends at the first level that has no size or that reaches past the data. Only
        // the second case is reported. Levels already sent stay in the texture, and the total
        // registered below covers just those.
        if (sourceSize == 0 || offset + sourceSize > static_cast<size_t>(dataSize))
        {
            if (sourceSize != 0)
                ErrorString(Format("Texture data of %d bytes ends inside mip level %d", dataSize, size.baseLevel + level));
            break;
        }
        const uint8_t* pixels = data + offset;
        int pitch = sourceWidth;
        int pixelFormat = format;
        if (decompress)
        {
            if (!DecodeLevel(format, sourceWidth, sourceHeight, pixels, sourceSize, decoded))
            {
                ErrorString(Format("Texture format %d could not be decoded for OpenGL", format));
                break;
            }
            pixels = decoded.pixels.data();
            // The decoder's pitch is counted in pixels and can exceed the level's width, for
            // instance 4 for a level 2 pixels wide. It becomes the row length at upload, and times
            // 4 the row size in bytes.
            pitch = decoded.pitch;
            pixelFormat = 4;
            if (usageMode == 2)
                images.DecodeRGBM({sourceWidth, sourceHeight, pitch * 4, 4, decoded.pixels.data()});
        }
        else if (usageMode != 0)
        {
            converted.assign(images.ImageSize(sourceWidth, sourceHeight, uploadFormat), 0);
            const int rowBytes = static_cast<int>(converted.size()) / sourceHeight;
            images.Blit({sourceWidth, sourceHeight, static_cast<int>(sourceSize) / sourceHeight, format,
                         const_cast<uint8_t*>(pixels)},
                        {sourceWidth, sourceHeight, rowBytes, uploadFormat, converted.data()});
            if (usageMode == 2)
                images.DecodeRGBM({sourceWidth, sourceHeight, rowBytes, uploadFormat, converted.data()});
            pixels = converted.data();
            pixelFormat = uploadFormat;
        }
        // A level narrower or lower than one 4 x 4 block is specified whole instead of being
        // updated in place. The flag is not reset, so the levels after it are specified whole too.
        if (compressed && (uploadWidth < 4 || uploadHeight < 4))
            allocate = true;
        if (!compressed && (sourceWidth != uploadWidth || sourceHeight != uploadHeight))
        {
            // Smaller than the stored mip chain reaches: scaled on the CPU.
            std::vector<uint8_t> scaled(images.ImageSize(uploadWidth, uploadHeight, uploadFormat));
            images.Blit({sourceWidth, sourceHeight, pitch * static_cast<int>(glFormat->bytesPerPixel), pixelFormat,
                         const_cast<uint8_t*>(pixels)},
                        {uploadWidth, uploadHeight, uploadWidth * static_cast<int>(glFormat->bytesPerPixel),
                         uploadFormat, scaled.data()});
            // The source of the scaling may itself lie in converted, so the result is built in a
            // buffer of its own and swapped in only after the blit has read everything. From here
            // on rows are tightly packed, hence the new pitch.
            converted.swap(scaled);
            pixels = converted.data();
            pitch = uploadWidth;
        }

        // GL has to skip the extra pixels at the end of each source row. The row length goes back
        // to 0 after the upload, or it would still apply to the next level, whose pitch may be
        // different.
        if (!compressed && pitch != uploadWidth)
            g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, pitch);
        if (compressed)
        {
            const GLsizei imageSize = static_cast<GLsizei>(CompressedImageSize(uploadWidth, uploadHeight, uploadFormat));
            if (allocate)
                g_GL.CompressedTexImage2DARB(GL_TEXTURE_2D, level, internalFormat, uploadWidth, uploadHeight, 0,
                                             imageSize, pixels);
            else
                g_GL.CompressedTexSubImage2DARB(GL_TEXTURE_2D, level, 0, 0, uploadWidth, uploadHeight,
                                                internalFormat, imageSize, pixels);
        }
        else if (allocate)
            g_GL.TexImage2D(GL_TEXTURE_2D, level, internalFormat, uploadWidth, uploadHeight, 0, glFormat->format,
                            glFormat->type, pixels);
        else
            g_GL.TexSubImage2D(GL_TEXTURE_2D, level, 0, 0, uploadWidth, uploadHeight, glFormat->format,
                               glFormat->type, pixels);
        if (!compressed && pitch != uploadWidth)
            g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);

        // Counts the level as uploaded, not as delivered: a 16 x 16 level decoded to format 4
        // counts 1024 bytes, whatever its compressed size was.
        total += images.ImageSize(uploadWidth, uploadHeight, uploadFormat);
        AdvanceTextureLevel(format, offset, sourceWidth, sourceHeight, uploadWidth, uploadHeight);
    }
    RegisterTextureMemory(texture, total);
}

// Overwrites a rectangle of a level that already exists, so a handle without a GL name is ignored
// and the memory record stays as it is.
void GfxDeviceGL::UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x,
                                         int y, int width, int height, int format, int)
{
    if (TextureHandleTable::GetNativeTexture(texture) == 0)
        return;
    // Block formats have no pixel transfer format: GL would refuse the call.
    const GLTextureFormat* glFormat = FindGLTextureFormat(format);
    if (!glFormat || glFormat->format == 0)
    {
        LogNoGLFormat(format);
        return;
    }
    // The source rows must be tightly packed: a 10 x 10 rectangle at 4 bytes a pixel needs 400
    // bytes, and 399 are refused. The sides are widened to size_t before they are multiplied, so
    // that the product isn't computed in int.
    if (!data || width <= 0 || height <= 0 ||
        size_t(width) * size_t(height) * glFormat->bytesPerPixel > static_cast<size_t>(dataSize))
    {
        ErrorString(Format("Texture rectangle %dx%d does not fit the %d bytes given", width, height, dataSize));
        return;
    }
    BindForUpload(texture, kTexDim2D);
    g_GL.TexSubImage2D(GL_TEXTURE_2D, mipLevel, x, y, width, height, glFormat->format, glFormat->type, data);
}

void GfxDeviceGL::UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                                    int format, int mipCount, uint32_t, int colorSpace)
{
    if (!data || size <= 0 || mipCount <= 0)
        return;
    TextureImageServices& images = TextureImageServices::Get();
    const bool blockFormat = IsDXTFormat(format) || IsUnsampledCompressedFormat(format) || (format >= 41 && format <= 44);
    // Block formats other than DXT are decoded in every case, DXT only when the device lacks S3TC
    // support. Decoded faces go up as format 4.
    const bool decompress = blockFormat && (!GetGraphicsCaps().hasS3TCCompression || !IsDXTFormat(format));
    const int uploadFormat = decompress ? 4 : format;
    const GLTextureFormat* glFormat = FindGLTextureFormat(uploadFormat);
    if (!glFormat)
    {
        LogNoGLFormat(format);
        return;
    }
    RegisterTextureMemory(texture, 0);
    GetGLTextureName(texture);
    BindForUpload(texture, kTexDimCUBE);
    const GLenum internalFormat = colorSpace == 1 || colorSpace == 2 ? glFormat->srgbInternal : glFormat->linearInternal;
    // A pixel transfer format of 0 in the format table marks a block format, which has to go
    // through the compressed entry point.
    const bool compressed = glFormat->format == 0;

    size_t total = 0;
    DecodedLevel decoded;
    for (int face = 0; face < 6; ++face)
    {
        // Each face starts at its own multiple of faceDataSize and holds a full mip chain: with
        // 1000 bytes a face, face 2 starts at 2000. Any padding behind a face's last level is
        // skipped this way.
        size_t offset = size_t(face) * size_t(std::max(faceDataSize, 0));
        int levelSize = size;
        for (int level = 0; level < mipCount; ++level)
        {
            const size_t sourceSize = images.ImageSize(levelSize, levelSize, format);
            if (sourceSize == 0 || offset + sourceSize > static_cast<size_t>(dataSize))
            {
                if (sourceSize != 0)
                    ErrorString(Format("Cube map data of %d bytes ends inside face %d", dataSize, face));
                RegisterTextureMemory(texture, total);
                return;
            }
            const uint8_t* pixels = data + offset;
            // GL numbers the six face targets consecutively, in the order +X, -X, +Y, -Y, +Z, -Z,
            // so the source data must hold its faces in that order.
            const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
            if (decompress)
            {
                if (!DecodeLevel(format, levelSize, levelSize, pixels, sourceSize, decoded))
                {
                    ErrorString(Format("Texture format %d could not be decoded for OpenGL", format));
                    RegisterTextureMemory(texture, total);
                    return;
                }
                if (decoded.pitch != levelSize)
                    g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, decoded.pitch);
                g_GL.TexImage2D(target, level, internalFormat, levelSize, levelSize, 0, glFormat->format,
                                glFormat->type, decoded.pixels.data());
                if (decoded.pitch != levelSize)
                    g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            }
            else if (compressed)
                g_GL.CompressedTexImage2DARB(target, level, internalFormat, levelSize, levelSize, 0,
                                             static_cast<GLsizei>(sourceSize), pixels);
            else
                g_GL.TexImage2D(target, level, internalFormat, levelSize, levelSize, 0, glFormat->format,
                                glFormat->type, pixels);
            total += sourceSize;
            offset += sourceSize;
            levelSize = std::max(levelSize / 2, 1);
        }
    }
    RegisterTextureMemory(texture, total);
}

// Needs both the capability and the entry point, and takes no block formats. Unlike the 2D path it
// has no CPU decoding or scaling: the data goes to GL as it is, always with the linear internal
// format.
void GfxDeviceGL::UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height,
                                  int depth, int format, int mipCount, uint32_t)
{
    if (!GetGraphicsCaps().has3DTextures || !g_GL.TexImage3D)
        return;
    const GLTextureFormat* glFormat = FindGLTextureFormat(format);
    if (!glFormat || glFormat->format == 0)
    {
        LogNoGLFormat(format);
        return;
    }
    if (!data || width <= 0 || height <= 0 || depth <= 0)
        return;
    TextureImageServices& images = TextureImageServices::Get();
    RegisterTextureMemory(texture, 0);
    GetGLTextureName(texture);
    BindForUpload(texture, kTexDim3D);
    size_t total = 0;
    size_t offset = 0;
    for (int level = 0; level < mipCount; ++level)
    {
        // A level is stored as depth slices, each the size of a 2D image. The three sides halve
        // independently and stop at 1, so 8 x 4 x 2 is followed by 4 x 2 x 1 and then 2 x 1 x 1.
        const size_t levelSize = size_t(depth) * images.ImageSize(width, height, format);
        if (levelSize == 0 || offset + levelSize > static_cast<size_t>(dataSize))
        {
            if (levelSize != 0)
                ErrorString(Format("3D texture data of %d bytes ends inside mip level %d", dataSize, level));
            break;
        }
        g_GL.TexImage3D(GL_TEXTURE_3D, level, glFormat->linearInternal, width, height, depth, 0, glFormat->format,
                        glFormat->type, data + offset);
        total += size_t(width) * height * depth * glFormat->bytesPerPixel;
        offset += levelSize;
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        depth = std::max(depth / 2, 1);
    }
    RegisterTextureMemory(texture, total);
}

// Returns a default SparseTextureInfo on failure and the tile size on success. The old record is
// erased before anything can fail, so after a failed call UploadSparseTextureTile ignores the
// texture instead of using outdated sizes.
SparseTextureInfo GfxDeviceGL::CreateSparseTexture(TextureID texture, int width, int height, int format,
                                                   int mipCount, int colorSpace)
{
    SparseTextureInfo none;
    m_SparseTextures.erase(texture);
    // Without the extension the driver has no page commitment to call.
    if (!GetGLCaps().hasSparseTextures || !g_GL.TexPageCommitmentARB || !g_GL.TexStorage2D ||
        !g_GL.GetInternalformativ)
        return none;
    GetGLTextureName(texture);
    BindForUpload(texture, kTexDim2D);
    if (format == 1)
    {
        ErrorString("Sparse textures on OpenGL can't use Alpha8 format");
        return none;
    }
    const GLTextureFormat* glFormat = FindGLTextureFormat(format);
    if (!glFormat || glFormat->format == 0)
    {
        LogNoGLFormat(format);
        return none;
    }
    const GLenum internalFormat = colorSpace == 1 || colorSpace == 2 ? glFormat->srgbInternal : glFormat->linearInternal;
    GLint tileWidth = 1, tileHeight = 1;
    g_GL.GetInternalformativ(GL_TEXTURE_2D, internalFormat, GL_VIRTUAL_PAGE_SIZE_X_ARB, 1, &tileWidth);
    g_GL.GetInternalformativ(GL_TEXTURE_2D, internalFormat, GL_VIRTUAL_PAGE_SIZE_Y_ARB, 1, &tileHeight);
    // A reported page size of 0 would make the remainder below divide by zero. With 128 x 128
    // tiles a width of 300 leaves 44 over and is refused, while 256 passes.
    tileWidth = std::max(tileWidth, 1);
    tileHeight = std::max(tileHeight, 1);
    if (width % tileWidth != 0 || height % tileHeight != 0)
    {
        ErrorString(Format("Sparse textures on OpenGL must be multiple of tile size. Tile size for this format is "
                           "%ix%i; trying to create texture of size %ix%i",
                           tileWidth, tileHeight, width, height));
        return none;
    }
    // The sparse flag has to be set before TexStorage2D, which fixes the storage for good; it
    // can't be turned on for a texture that already has its storage.
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SPARSE_ARB, 1);
    g_GL.TexStorage2D(GL_TEXTURE_2D, mipCount, internalFormat, width, height);
    GLint sparseLevels = 0;
    g_GL.GetIntegerv(GL_NUM_SPARSE_LEVELS_ARB, &sparseLevels);
    // When the chain goes past sparseLevels, the level at that index is committed here over its
    // whole extent, clamped to at least 1 texel a side. UploadSparseTextureTile therefore makes
    // commitment calls only for levels below sparseLevels.
    if (sparseLevels < mipCount)
        g_GL.TexPageCommitmentARB(GL_TEXTURE_2D, sparseLevels, 0, 0, 0, std::max(width >> sparseLevels, 1),
                                  std::max(height >> sparseLevels, 1), 1, GL_TRUE);
    SparseTextureGL& record = m_SparseTextures[texture];
    record = {width, height, tileWidth, tileHeight, sparseLevels, glFormat->format, glFormat->type};
    return SparseTextureInfo{tileWidth, tileHeight};
}

// Tile coordinates count tiles, not texels: tile 2 with a tile width of 128 starts at x = 256.
// Null data gives the tile's pages back to the driver; on levels from sparseLevels on it has no
// effect.
void GfxDeviceGL::UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mipLevel, const uint8_t* data,
                                          int, int)
{
    auto found = m_SparseTextures.find(texture);
    if (found == m_SparseTextures.end())
        return;
    const SparseTextureGL& record = found->second;
    BindForUpload(texture, kTexDim2D);
    const int x = tileX * record.tileWidth;
    const int y = tileY * record.tileHeight;
    const bool sparseLevel = mipLevel < record.sparseLevels;
    if (!data)
    {
        if (sparseLevel)
            g_GL.TexPageCommitmentARB(GL_TEXTURE_2D, mipLevel, x, y, 0, record.tileWidth, record.tileHeight, 1,
                                      GL_FALSE);
        return;
    }
    // Commitment comes before the write, because texels written to uncommitted pages are lost.
    if (sparseLevel)
        g_GL.TexPageCommitmentARB(GL_TEXTURE_2D, mipLevel, x, y, 0, record.tileWidth, record.tileHeight, 1, GL_TRUE);
    // A small level can be narrower than a tile, so the rectangle is cut to the level's own size:
    // a 1024-wide texture is 64 wide at level 4, and a 128-wide tile writes only 64 columns there.
    const int width = std::min(record.tileWidth, std::max(record.width >> mipLevel, 1));
    const int height = std::min(record.tileHeight, std::max(record.height >> mipLevel, 1));
    g_GL.TexSubImage2D(GL_TEXTURE_2D, mipLevel, x, y, width, height, record.format, record.type, data);
}
