/*
 * Two constant tables turn engine format numbers into the internal formats, pixel formats and
 * types that GL calls take, and two lookups guard access to them. The format number is itself the
 * row index, so rows must keep their order and an unsupported format keeps an empty row. The
 * lookups return pointers into static storage, so callers must not free them.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLTextureFormats.h"

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"

#include <iterator>

namespace
{
// Indexed by TextureFormat; rows without an internal format have no GL form.
const GLTextureFormat kTextureFormats[] = {
    {},
    {GL_ALPHA, GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 1},
    {GL_RGBA4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2},
    {GL_RGB8, GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, 3},
    {GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, 4},
    {},
    {GL_RGB5, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2},
    {GL_RGB8, GL_SRGB8, GL_BGR, GL_UNSIGNED_BYTE, 3},
    {GL_ALPHA16, GL_ALPHA16, GL_ALPHA, GL_UNSIGNED_SHORT, 2},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 0, 0, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, 0, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0, 0},
    {GL_RGBA4, GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2},
    {GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 4},
};

// Indexed by RenderTextureFormat; the depth formats have no colour storage.
// Sized formats throughout: a kernel can bind only those as images.
const GLRenderTextureFormat kRenderTextureFormats[] = {
    {GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE},
    {},
    {GL_RGBA16F_ARB, GL_RGBA16F_ARB, GL_BGRA, GL_HALF_FLOAT_ARB},
    {},
    {GL_RGB5, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {GL_RGBA4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGB5_A1, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_5_5_5_1},
    {},
    {},
    {},
    {},
    {GL_RGBA32F_ARB, GL_RGBA32F_ARB, GL_BGRA, GL_FLOAT},
    {GL_RG32F, GL_RG32F, GL_RG, GL_FLOAT},
    {GL_RG16F, GL_RG16F, GL_RG, GL_HALF_FLOAT_ARB},
    {GL_R32F, GL_R32F, GL_RED, GL_FLOAT},
    {GL_R16F, GL_R16F, GL_RED, GL_HALF_FLOAT_ARB},
    {GL_R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
};
} // namespace

const GLTextureFormat* FindGLTextureFormat(int textureFormat)
{
    // The range tests come first because || stops there, before the table is indexed. With 15
    // rows, format 15 fails the range test, while format 6 is in range but meets an empty row;
    // both give null.
    if (textureFormat < 0 || textureFormat >= static_cast<int>(std::size(kTextureFormats)) ||
        kTextureFormats[textureFormat].linearInternal == 0)
        return nullptr;
    return &kTextureFormats[textureFormat];
}

const GLRenderTextureFormat* FindGLRenderTextureFormat(int renderTextureFormat)
{
    // An empty row reads as internalFormat 0, which no usable row has. Of the 17 rows, format 16
    // finds GL_R8, format 1 finds an empty row and format 17 is out of range; the last two give
    // null.
    if (renderTextureFormat < 0 || renderTextureFormat >= static_cast<int>(std::size(kRenderTextureFormats)) ||
        kRenderTextureFormats[renderTextureFormat].internalFormat == 0)
        return nullptr;
    return &kRenderTextureFormats[renderTextureFormat];
}
