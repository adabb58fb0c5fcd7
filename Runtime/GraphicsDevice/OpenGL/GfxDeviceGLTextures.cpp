#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"

#include <algorithm>
#include <limits>

namespace
{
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
    GetGLTextureName(texture);
    SetTexture(kShaderFragment, 0, 0, texture, dimension, std::numeric_limits<float>::infinity());

    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (caps.hasAnisoFilter && target != GL_TEXTURE_3D)
        g_GL.TexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(caps.maxAnisoLevel, anisoLevel));

    const GLint wrap = wrapMode == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    g_GL.TexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    g_GL.TexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    if (target == GL_TEXTURE_3D || target == GL_TEXTURE_CUBE_MAP)
        g_GL.TexParameteri(target, GL_TEXTURE_WRAP_R, wrap);

    if (!hasMipMap && filterMode == 2)
        filterMode = 1;
    const GLint magnification = filterMode == 0 ? GL_NEAREST : GL_LINEAR;
    GLint minification = magnification;
    if (hasMipMap)
        minification = filterMode == 0   ? GL_NEAREST_MIPMAP_NEAREST
                       : filterMode == 1 ? GL_LINEAR_MIPMAP_NEAREST
                                         : GL_LINEAR_MIPMAP_LINEAR;
    g_GL.TexParameteri(target, GL_TEXTURE_MAG_FILTER, magnification);
    g_GL.TexParameteri(target, GL_TEXTURE_MIN_FILTER, minification);
}

void GfxDeviceGL::DeleteTexture(TextureID texture)
{
    const intptr_t name = TextureHandleTable::GetNativeTexture(texture);
    if (name == 0)
        return;
    const GLuint glName = static_cast<GLuint>(name);
    g_GL.DeleteTextures(1, &glName);
    TextureHandleTable::RemoveTexture(texture);
    // A deleted name may come back from the driver for another texture.
    for (TextureUnit& unit : m_Shadow.units)
        if (unit.name == static_cast<int>(glName))
            unit.name = -1;
}
