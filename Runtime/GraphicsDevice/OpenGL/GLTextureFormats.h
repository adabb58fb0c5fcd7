#pragma once
// The GL forms of the engine's texture and render-texture formats.

#include <cstdint>

struct GLTextureFormat
{
    unsigned linearInternal = 0;
    unsigned srgbInternal = 0;
    unsigned format = 0; // 0 for the block formats, which have no pixel transfer form
    unsigned type = 0;
    uint32_t bytesPerPixel = 0;
};

// Null for a TextureFormat desktop GL cannot take as stored.
const GLTextureFormat* FindGLTextureFormat(int textureFormat);

struct GLRenderTextureFormat
{
    unsigned internalFormat = 0;
    unsigned srgbInternalFormat = 0;
    unsigned format = 0;
    unsigned type = 0;
};

// Null for a RenderTextureFormat without colour storage on this device.
const GLRenderTextureFormat* FindGLRenderTextureFormat(int renderTextureFormat);
