#pragma once
// What the OpenGL ES 3.0 device asks of a context (the capability prologue
// and the whole detection), and the format tables its render surfaces read: colour and depth internal
// formats of render-texture formats, the transfer format and type that
// allocate a texture of an internal format, and the back buffer's format.
//
//   DetectGLES30CapabilityPrologue(GetGraphicsCaps(), GetGLESCaps());  // a 3.0 context is current
//   const unsigned internal = GetRenderTextureInternalFormatGLES30(format);

struct DeviceCapabilities;
struct GLESCapabilities;

// The shared OpenGL ES code pointed at the core 3.0 functions, the renderer
// identified, and the 3.0 switches set (uniform blocks, full fragment precision).
void DetectGLES30CapabilityPrologue(DeviceCapabilities& caps, GLESCapabilities& glesCaps);
// The whole detection of the 3.0 device, the prologue first, on the current context.
void DetectGLES30Capabilities(DeviceCapabilities& caps, GLESCapabilities& glesCaps);
// For tests: an implementation's limits as GL would report them (-1: ask GL).
struct GLES30LimitOverrides
{
    int combinedTextureUnits = -1;
    int colorAttachments = -1;
};
void SetGLES30LimitOverrides(const GLES30LimitOverrides& overrides);

// 0 where the format has no colour storage (the depth formats).
unsigned GetRenderTextureInternalFormatGLES30(int renderTextureFormat);
// Depth buffer formats: 0 none, 1 16-bit, 2 24-bit with stencil. 0 for none.
unsigned GetDepthTextureFormatGLES30(int depthFormat);
unsigned GetDepthRenderbufferFormatGLES30(int depthFormat);

struct GLES30TransferFormat
{
    unsigned format = 0;
    unsigned type = 0;
};
// The format and type a texture of the internal format is allocated with ({0, 0} for none).
GLES30TransferFormat GetTransferFormatGLES30(unsigned internalFormat);
// The back buffer's internal format from its bit depths; 0 for a combination without one.
unsigned GetBackBufferFormatGLES30(int redBits, int greenBits, int blueBits, int alphaBits);
// The same, read from the current framebuffer.
unsigned GetBackBufferFormatGLES30();
