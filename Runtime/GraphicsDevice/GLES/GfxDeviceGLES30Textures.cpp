// The OpenGL ES 3.0 device's texture uploads. A fixed table says per format
// whether ES 3.0 takes it as it is, compressed, or converted into another
// format first; compressed formats the GPU lacks are decoded to RGBA8 in
// software, with a console warning per upload.

#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES30.h"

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
// The ways a table row can be uploaded. kFormatNone is zero, so the value-initialized row of a
// fresh GLES30Upload reads as unsupported until the lookup fills it.
enum FormatKind
{
    kFormatNone = 0,
    kFormatUncompressed = 1,
    kFormatConvert = 2,
    kFormatCompressed = 3,
};

// One table row, with only the fields its kind needs. Compressed rows leave pixelFormat and
// pixelType at 0, convert rows carry nothing but convertTo, and a zero srgbInternalFormat means
// there is no sRGB form to choose.
struct GLES30TextureFormat
{
    int kind;
    GLenum internalFormat;
    GLenum srgbInternalFormat;
    GLenum pixelFormat;
    GLenum pixelType;
    int convertTo;
};

// Maps a format number to its row without asking what the GPU supports; PrepareGLES30Upload
// decides that. The target of a convert row is looked up through this same function, so it has to
// be a plain row itself: a target that needed converting in turn would hand GL a zero format.
GLES30TextureFormat LookupGLES30TextureFormat(int format)
{
    const GLES30TextureFormat none = {kFormatNone, 0, 0, 0, 0, 0};
    auto compressed = [](GLenum internal, GLenum srgb = 0) {
        return GLES30TextureFormat{kFormatCompressed, internal, srgb, 0, 0, 0};
    };
    auto plain = [](GLenum internal, GLenum srgb, GLenum pixelFormat, GLenum type) {
        return GLES30TextureFormat{kFormatUncompressed, internal, srgb, pixelFormat, type, 0};
    };
    static const GLenum kASTC[6] = {GL_COMPRESSED_RGBA_ASTC_4x4_KHR, 0x93B2, 0x93B4, 0x93B7, 0x93BB, 0x93BD};
    switch (format)
    {
    case 1: return plain(GL_ALPHA, 0, GL_ALPHA, GL_UNSIGNED_BYTE);
    case 2: return plain(GL_RGBA4, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4);
    case 3: return plain(GL_RGB8, GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE);
    case 4: return plain(GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE);
    case 5: return {kFormatConvert, 0, 0, 0, 0, kTexFormatRGBA32};
    case 6: return plain(GL_RGBA16F, 0, GL_RGBA, GL_FLOAT);
    case 7: return plain(GL_RGB565, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
    case 8: return {kFormatConvert, 0, 0, 0, 0, kTexFormatRGB24};
    case 9: return plain(GL_LUMINANCE_ALPHA, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE);
    case 10: return compressed(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT);
    case 11: return compressed(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT);
    case 12: return compressed(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT);
    case 13: return plain(GL_RGBA4, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4);
    // BGRA32 has no ES 3.0 format of its own: converted as ARGB32 is, never
    // handed to GL without one.
    case 14: return {kFormatConvert, 0, 0, 0, 0, kTexFormatRGBA32};
    case 30: return compressed(GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG);
    case 31: return compressed(GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG);
    case 32: return compressed(GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG);
    case 33: return compressed(GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG);
    // ETC1 data is valid ETC2.
    case 34: return compressed(GL_COMPRESSED_RGB8_ETC2);
    case 35: return compressed(GL_ATC_RGB_AMD);
    case 36: return compressed(GL_ATC_RGBA_INTERPOLATED_ALPHA_AMD);
    case 37: return plain(GL_BGRA_EXT, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE);
    case 41: return compressed(GL_COMPRESSED_R11_EAC);
    case 42: return compressed(GL_COMPRESSED_SIGNED_R11_EAC);
    case 43: return compressed(GL_COMPRESSED_RG11_EAC);
    case 44: return compressed(GL_COMPRESSED_SIGNED_RG11_EAC);
    case 45: return compressed(GL_COMPRESSED_RGB8_ETC2);
    case 46: return compressed(GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2);
    case 47: return compressed(GL_COMPRESSED_RGBA8_ETC2_EAC);
    default:
        // Formats 48 to 59 are two runs of six sharing one list: 49 and 55 both give index 1.
        // These rows have no sRGB form, so they use the same internal format in either color
        // space.
        if (format >= 48 && format <= 59)
            return compressed(kASTC[(format - 48) % 6]);
        return none;
    }
}

// Serves only the text of the decompression warning; no upload choice depends on it.
const char* CompressedFamilyName(int format)
{
    if (format >= 10 && format <= 12)
        return "DXT";
    if (format >= 30 && format <= 33)
        return "PVRTC";
    if (format == 34)
        return "ETC1";
    if (format == 35 || format == 36)
        return "ATC";
    if (format >= 41 && format <= 44)
        return "EAC";
    if (format >= 45 && format <= 47)
        return "ETC2";
    return "UNKNOWN";
}

struct GLES30Upload
{
    int format = 0;
    GLES30TextureFormat row = {};
    bool decompress = false;
    bool convert = false;
    bool srgb = false;
};

// What an upload of the format does, with its console warning; null row kind
// when the format has no ES 3.0 form at all (logged).
GLES30Upload PrepareGLES30Upload(int format, int colorSpace)
{
    GLES30Upload upload;
    upload.format = format;
    upload.row = LookupGLES30TextureFormat(format);
    // Both values ask for an sRGB internal format. Whether the upload gets one depends on the row,
    // see InternalFormat.
    upload.srgb = colorSpace == 1 || colorSpace == 2;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // The range test comes first because format indexes the capability array directly. A number
    // outside the array counts as unsupported.
    const bool supported = format >= 0 && format < kTextureFormatCapsCount && caps.supportsTextureFormat[format];
    // Only compressed rows depend on the capability. Uncompressed rows go to GL as they are, and
    // convert rows are converted whatever the array says.
    if (upload.row.kind == kFormatCompressed && !supported)
    {
        upload.decompress = true;
        PrintConsole("WARNING: %s compressed texture format not supported, decompressing!\n",
                     CompressedFamilyName(format));
    }
    else if (upload.row.kind == kFormatConvert)
    {
        upload.convert = true;
        PrintConsole("WARNING: no native support for texture format %d, converting to %d!\n", format,
                     upload.row.convertTo);
    }
    else if (upload.row.kind == kFormatNone)
        ErrorString(Format("Format not supported: %u!", static_cast<unsigned>(format)));
    return upload;
}

// Uploads the levels of one target from one scratch buffer, sized for the
// first level and reused.
class GLES30LevelUploader
{
public:
    // Keeps a reference and no copy, so the GLES30Upload must outlive the uploader. The callers
    // hold both as locals, the upload declared first.
    explicit GLES30LevelUploader(const GLES30Upload& upload) : m_Upload(upload) {}

    // Uploads level of width x height from source (null: storage only);
    // the bytes it counts.
    size_t Upload(GLenum target, int level, int width, int height, const uint8_t* source, size_t sourceSize)
    {
        const GLES30TextureFormat& row = m_Upload.row;
        // Tested before the row's kind: a row to be decoded is still kFormatCompressed and would
        // otherwise reach glCompressedTexImage2D in a format the GPU lacks.
        if (m_Upload.decompress)
            return UploadDecompressed(target, level, width, height, source, sourceSize);
        if (m_Upload.convert)
        {
            // The target's row supplies the GL formats, since the convert row holds zeros there.
            // Going through InternalFormat keeps an sRGB request alive when the target has an sRGB
            // form.
            const GLES30TextureFormat to = LookupGLES30TextureFormat(row.convertTo);
            const uint8_t* pixels = source ? Convert(source, width, height) : nullptr;
            glTexImage2D(target, level, GLint(InternalFormat(to)), width, height, 0, to.pixelFormat, to.pixelType,
                         pixels);
            return CalculateImageSize(width, height, row.convertTo);
        }
        if (row.kind == kFormatCompressed)
        {
            // GL rejects a byte count that does not match the size and format, so sourceSize must
            // be exactly this level's size and not what remains of the data.
            glCompressedTexImage2D(target, level, InternalFormat(row), width, height, 0, GLsizei(sourceSize), source);
            return sourceSize;
        }
        glTexImage2D(target, level, GLint(InternalFormat(row)), width, height, 0, row.pixelFormat, row.pixelType,
                     source);
        return sourceSize;
    }

    // The level's pixels in the convert-to format.
    const uint8_t* Convert(const uint8_t* source, int width, int height)
    {
        const int to = m_Upload.row.convertTo;
        const int rowBytes = GetRowBytesFromWidthAndFormat(width, to);
        // The scratch only grows, so smaller levels reuse the first one's memory. The returned
        // pointer holds only until the next Convert or Decompress on this uploader.
        if (m_Scratch.size() < size_t(rowBytes) * size_t(height))
            m_Scratch.resize(size_t(rowBytes) * size_t(height));
        ImageReference from(width, height, GetRowBytesFromWidthAndFormat(width, m_Upload.format), m_Upload.format,
                            const_cast<uint8_t*>(source));
        ImageReference into(width, height, rowBytes, to, m_Scratch.data());
        into.BlitImage(from);
        return m_Scratch.data();
    }

    // Decodes into whole blocks, then crops the rows to the level's width:
    // GL reads the level at its real width with no row length, so rows of
    // the raised width would skew every level narrower than a block.
    const uint8_t* Decompress(int width, int height, const uint8_t* source, size_t sourceSize, bool* decoded)
    {
        // Rounds up to a multiple of 4: a 5x3 level becomes 8x4, so bytes is 8 * 4 * 4 = 128. Even
        // a 1x1 level gets one whole block of 64 bytes.
        const int raisedWidth = (width + 3) & ~3;
        const int raisedHeight = (height + 3) & ~3;
        const size_t bytes = size_t(raisedWidth) * size_t(raisedHeight) * 4;
        if (m_Scratch.size() < bytes)
            m_Scratch.resize(bytes);
        // Clears just the part this level uses; the buffer may be larger and still hold an earlier
        // level's pixels.
        std::fill(m_Scratch.begin(), m_Scratch.begin() + bytes, uint8_t(0));
        *decoded = source && TextureImageServices::Get().Decompress(m_Upload.format, width, height, source, sourceSize,
                                                                    raisedWidth, raisedHeight, m_Scratch.data(), bytes);
        // A decoder that fails may already have written some output. Clearing again gives plain
        // transparent black instead of part of a picture.
        if (!*decoded)
            std::fill(m_Scratch.begin(), m_Scratch.begin() + bytes, uint8_t(0));
        // For 5x3 the stride shrinks from 32 bytes to 20: row 1 moves from offset 32 to 20, row 2
        // from 64 to 40. Source and destination can overlap, hence memmove, and the rows must go
        // in rising order so that none is overwritten before it has moved. Row 0 is already in
        // place.
        if (raisedWidth != width)
            for (int y = 1; y < height; ++y)
                std::memmove(m_Scratch.data() + size_t(y) * size_t(width) * 4,
                             m_Scratch.data() + size_t(y) * size_t(raisedWidth) * 4, size_t(width) * 4);
        return m_Scratch.data();
    }

private:
    GLenum InternalFormat(const GLES30TextureFormat& row) const
    {
        // A row without an sRGB form falls back to its linear internal format, so a zero from the
        // sRGB column never reaches GL.
        return m_Upload.srgb && row.srgbInternalFormat ? row.srgbInternalFormat : row.internalFormat;
    }

    size_t UploadDecompressed(GLenum target, int level, int width, int height, const uint8_t* source, size_t sourceSize)
    {
        bool decoded = false;
        const uint8_t* pixels = Decompress(width, height, source, sourceSize, &decoded);
        if (!decoded)
            LogMessage(Format("Decompressing level %d failed!", level).c_str(), 0, __FILE__, __LINE__, kLogModeError,
                       0, 0);
        // A level that failed to decode is still uploaded, as the zeros Decompress leaves, so the
        // mip chain has no gap.
        glTexImage2D(target, level, m_Upload.srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, width, height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels);
        // Counts whole decoded blocks: 128 bytes for a 5x3 level, of which GL reads 60.
        return size_t((width + 3) & ~3) * size_t((height + 3) & ~3) * 4;
    }

    const GLES30Upload& m_Upload;
    std::vector<uint8_t> m_Scratch;
};

size_t ClampedSize(int size)
{
    // A negative size becomes 0. Cast straight to size_t it would turn into a huge number and let
    // the callers' bounds checks pass.
    return size_t(std::max(size, 0));
}
} // namespace

// Replaces the byte count recorded for the texture; 0 just forgets it. The old registration has to
// go before the erase, because it is keyed by the address of the value that the erase destroys.
void GfxDeviceGLES30::TrackTextureMemory(TextureID texture, size_t bytes)
{
    auto found = m_TextureBytes.find(texture);
    if (found != m_TextureBytes.end())
    {
        UnregisterExternalAllocation(&found->second);
        m_TextureBytes.erase(found);
    }
    if (bytes == 0)
        return;
    // The map's node never moves, so its value's address keys the registration.
    size_t& entry = m_TextureBytes[texture];
    entry = bytes;
    RegisterExternalAllocation(&entry, bytes, nullptr, __FILE__, __LINE__);
}

// Common start of the uploads. The glTex calls that follow act on whatever texture is bound, so
// nothing may bind another one between this call and the last of them.
void GfxDeviceGLES30::BeginGLES30TextureUpload(TextureID texture, int dimension)
{
    GetOrCreateTextureName(texture);
    SetTexture(kShaderFragment, 0, 0, texture, dimension, std::numeric_limits<float>::infinity());
    // Rows are handed over tightly packed. Under GL's default alignment of 4, a row of three RGB24
    // pixels, 9 bytes, would be read as 12 and the image would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

void GfxDeviceGLES30::UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width,
                                      int height, int format, int mipCount, uint32_t, int skipMipLevels, int,
                                      int colorSpace)
{
    if (dimension != kTexDim2D)
    {
        ErrorString(Format("Incorrect texture dimension! (dimension = %d)", dimension));
        return;
    }
    // The format is settled before the texture is touched, so an unsupported one leaves the old
    // contents and the memory count as they were.
    const GLES30Upload upload = PrepareGLES30Upload(format, colorSpace);
    if (upload.row.kind == kFormatNone)
        return;
    BeginGLES30TextureUpload(texture, kTexDim2D);

    // The skipped levels' bytes come first in the data.
    const int skip = std::clamp(skipMipLevels, 0, std::max(mipCount - 1, 0));
    size_t offset = 0;
    // Halves the size along with the offset: with two levels skipped, a 256x64 texture starts at
    // 64x16. The clamp above leaves at least one level, so a skip of 9 out of 5 levels drops only
    // 4.
    for (int level = 0; level < skip; ++level)
    {
        offset += CalculateImageSize(width, height, format);
        width = std::max(width >> 1, 1);
        height = std::max(height >> 1, 1);
    }
    const int levels = mipCount - skip;
    GLES30LevelUploader uploader(upload);
    size_t total = 0;
    int uploaded = 0;
    // The first kept level becomes GL level 0, however many were skipped. The counter is declared
    // outside the loop because GL_TEXTURE_MAX_LEVEL is derived from it afterwards.
    for (; uploaded < levels; ++uploaded)
    {
        const size_t levelSize = CalculateImageSize(width, height, format);
        if (data && offset + levelSize > ClampedSize(dataSize))
            break;  // the data ends before this level
        total += uploader.Upload(GL_TEXTURE_2D, uploaded, width, height, data ? data + offset : nullptr, levelSize);
        offset += levelSize;
        width = std::max(width >> 1, 1);
        height = std::max(height >> 1, 1);
    }
    // GL's default maximum level is 1000, and a mipmapped texture is incomplete while a level it
    // expects is missing. Ending the range at the last level uploaded keeps a chain cut short by
    // its data usable.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, std::max(uploaded - 1, 0));
    TrackTextureMemory(texture, total);
}

void GfxDeviceGLES30::UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize,
                                        int size, int format, int mipCount, uint32_t, int colorSpace)
{
    const GLES30Upload upload = PrepareGLES30Upload(format, colorSpace);
    if (upload.row.kind == kFormatNone)
        return;
    BeginGLES30TextureUpload(texture, kTexDimCUBE);
    GLES30LevelUploader uploader(upload);
    size_t total = 0;
    // The data holds six faces in a row, each with its own mip chain in faceDataSize bytes, in the
    // order of GL's consecutive face targets.
    for (int face = 0; face < 6; ++face)
    {
        const size_t faceStart = size_t(face) * ClampedSize(faceDataSize);
        // A face is taken only if all of it lies inside the data: with faceDataSize 1000 and
        // dataSize 2500, faces 0 and 1 are uploaded, and face 2, which would end at 3000, stops
        // the loop.
        if (data && faceStart + ClampedSize(faceDataSize) > ClampedSize(dataSize))
            break;
        size_t offset = faceStart;
        int levelSize = size;
        for (int level = 0; level < mipCount; ++level)
        {
            const size_t bytes = CalculateImageSize(levelSize, levelSize, format);
            // The limit is the end of this face, not of the data, so a chain that is too long
            // cannot read the next face's bytes as its own.
            if (data && offset + bytes > faceStart + ClampedSize(faceDataSize))
                break;
            total += uploader.Upload(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), level, levelSize, levelSize,
                                     data ? data + offset : nullptr, bytes);
            offset += bytes;
            levelSize = std::max(levelSize >> 1, 1);
        }
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, std::max(mipCount - 1, 0));
    TrackTextureMemory(texture, total);
}

void GfxDeviceGLES30::UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height,
                                      int depth, int format, int mipCount, uint32_t)
{
    // Color space 0 means no sRGB; the glTexImage3D call below therefore uses the row's linear
    // format directly.
    const GLES30Upload upload = PrepareGLES30Upload(format, 0);
    if (upload.row.kind == kFormatNone)
        return;
    BeginGLES30TextureUpload(texture, kTexDim3D);
    // The test is on the row's kind, so a compressed format the GPU lacks stops here too instead
    // of being decoded. The texture's previous byte count is dropped.
    if (upload.row.kind == kFormatCompressed)
    {
        LogMessage("Compressed 3D textures are not supported!", 0, __FILE__, __LINE__, kLogModeError, 0, 0);
        TrackTextureMemory(texture, 0);
        return;
    }
    // For an uncompressed format the target is the format itself, which lets one glTexImage3D call
    // serve both cases.
    const int targetFormat = upload.convert ? upload.row.convertTo : format;
    const GLES30TextureFormat row = LookupGLES30TextureFormat(targetFormat);
    GLES30LevelUploader uploader(upload);
    std::vector<uint8_t> volume;
    size_t offset = 0, total = 0;
    for (int level = 0; level < mipCount; ++level)
    {
        // A level is depth slices of packed rows. Counting by rows works because block formats
        // have already returned above.
        const size_t slice = size_t(GetRowBytesFromWidthAndFormat(width, format)) * size_t(height);
        const size_t bytes = slice * size_t(depth);
        if (data && offset + bytes > ClampedSize(dataSize))
            break;
        const uint8_t* pixels = data ? data + offset : nullptr;
        size_t uploadedBytes = bytes;
        if (pixels && upload.convert)
        {
            // Each slice converted on its own into the scratch volume.
            const size_t convertedSlice = size_t(GetRowBytesFromWidthAndFormat(width, targetFormat)) * size_t(height);
            // Resized to exactly this level, smaller ones included, because the vector's size is
            // also what gets added to the total.
            volume.resize(convertedSlice * size_t(depth));
            // Each Convert overwrites the same scratch memory, so a slice must be copied out
            // before the next one is converted.
            for (int z = 0; z < depth; ++z)
                std::memcpy(volume.data() + convertedSlice * size_t(z),
                            uploader.Convert(pixels + slice * size_t(z), width, height), convertedSlice);
            pixels = volume.data();
            uploadedBytes = volume.size();
        }
        glTexImage3D(GL_TEXTURE_3D, level, GLint(row.internalFormat), width, height, depth, 0, row.pixelFormat,
                     row.pixelType, pixels);
        offset += bytes;
        total += uploadedBytes;
        // Depth halves along with the other two and each stops at 1: 16x16x4, 8x8x2, 4x4x1, 2x2x1.
        width = std::max(width >> 1, 1);
        height = std::max(height >> 1, 1);
        depth = std::max(depth >> 1, 1);
    }
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, std::max(mipCount - 1, 0));
    TrackTextureMemory(texture, total);
}

// Replaces a rectangle of an existing level. It makes the same format decision as the full upload
// so that the pixels suit the storage: a texture that was decoded to RGBA8 has its updates decoded
// too. No storage is allocated, so the memory count stays as it is.
void GfxDeviceGLES30::UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x,
                                             int y, int width, int height, int format, int)
{
    if (!data)
        return;
    const GLES30Upload upload = PrepareGLES30Upload(format, 0);
    if (upload.row.kind == kFormatNone)
        return;
    const size_t needed = CalculateImageSize(width, height, format);
    // GL gets only a pointer for uncompressed data and would read past its end, so data that is
    // too short is turned away before anything is bound.
    if (needed > ClampedSize(dataSize))
        return;
    BeginGLES30TextureUpload(texture, kTexDim2D);
    GLES30LevelUploader uploader(upload);
    const GLES30TextureFormat& row = upload.row;
    if (upload.decompress)
    {
        bool decoded = false;
        // The pixels come back cropped to the rectangle's width. After a failed decode they are
        // zeros, which still overwrite the rectangle.
        const uint8_t* pixels = uploader.Decompress(width, height, data, needed, &decoded);
        if (!decoded)
            LogMessage("Decompressing texture data failed!", 0, __FILE__, __LINE__, kLogModeError, 0, 0);
        glTexSubImage2D(GL_TEXTURE_2D, mipLevel, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    else if (upload.convert)
    {
        const GLES30TextureFormat to = LookupGLES30TextureFormat(row.convertTo);
        glTexSubImage2D(GL_TEXTURE_2D, mipLevel, x, y, width, height, to.pixelFormat, to.pixelType,
                        uploader.Convert(data, width, height));
    }
    else if (row.kind == kFormatCompressed)
        glCompressedTexSubImage2D(GL_TEXTURE_2D, mipLevel, x, y, width, height, row.internalFormat, GLsizei(needed),
                                  data);
    else
        glTexSubImage2D(GL_TEXTURE_2D, mipLevel, x, y, width, height, row.pixelFormat, row.pixelType, data);
}

void GfxDeviceGLES30::DeleteTexture(TextureID texture)
{
    const GLuint name = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(texture));
    if (name == 0)
        return;
    TrackTextureMemory(texture, 0);
    glDeleteTextures(1, &name);
    // The emulator hands a deleted name out again at once; one spare name
    // keeps it from matching a stale record.
    if (GetGLESCaps().isMaliEmulator)
    {
        GLuint spare = 0;
        glGenTextures(1, &spare);
    }
    // GL unbinds a deleted texture from the current context, so a unit record that still held the
    // name would be out of date: a new texture given the same name would look bound already.
    const int units = std::min(GetGraphicsCaps().maxTexUnits, kGLESMaxTextureUnits);
    for (int unit = 0; unit < units; ++unit)
        if (m_State.units[unit].textureName == int64_t(name))
            ResetTextureUnitRecord(m_State.units[unit]);
    TextureHandleTable::RemoveTexture(texture);
}
