#pragma once
// The OpenGL ES 2.0 device (kind 8). It draws on the EGL context of
// GLESContext.h (the player window's X window, or headless a pbuffer),
// keeps a shadow of the GL state it sets, and turns passes without programs
// into generated GLSL ES programs (GLESFixedFunction.h), cached by their
// fixed-function state.
//
//   GfxDevice* device = CreateGfxDeviceGLES20();   // EGL, capabilities, device
//
// The sources follow the device's areas: GfxDeviceGLES20.cpp (creation,
// capabilities, frames, lost contexts), GfxDeviceGLES20States.cpp (render
// state, clears, texture binding, immediate mode), GfxDeviceGLES20Draw.cpp
// (draw preparation and the fixed-function programs),
// GfxDeviceGLES20Textures.cpp (uploads and formats),
// GfxDeviceGLES20RenderSurfaces.cpp (render targets, framebuffers, read-back)
// and VBOGLES20.h (meshes and streaming geometry).

#include "Runtime/GraphicsDevice/GLES/GLESFixedFunction.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <map>
#include <memory>
#include <unordered_map>

class StreamingVertexBufferGLES20;
struct DeviceCapabilities;
struct GLESCapabilities;

// A render surface: a GL texture or renderbuffer, or the back buffer.
struct RenderSurfaceGLES20 : RenderSurfaceBase
{
    unsigned renderBuffer = 0;
    // A render-texture format for colour surfaces; for depth surfaces 0 none, 1 16-bit, 2 24-bit with stencil.
    int format = 0;
    int dimension = 2;
    bool packedDepthStencil = false;
    bool discardOnUnbind = false;
    bool clearOnBind = false;
};

// The attachments one framebuffer binds.
struct GLESRenderTarget
{
    RenderSurfaceGLES20* colors[4] = {};
    RenderSurfaceGLES20* depth = nullptr;
    int colorCount = 0;
    int mipLevel = 0;
    int cubeFace = -1;

    bool operator==(const GLESRenderTarget& other) const;
    bool operator<(const GLESRenderTarget& other) const;
};

class GfxDeviceGLES20 : public GfxDeviceGLES
{
public:
    GfxDeviceGLES20();
    ~GfxDeviceGLES20() override;

    void InvalidateState() override;
    void Clear(uint32_t clearFlags, const float color[4], float depth, int stencil) override;

    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;

    void SetViewport(int x, int y, int width, int height) override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override;

    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                    float mipBias) override;
    void SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode, int anisoLevel,
                          bool hasMipMap, int colorSpace) override;

    void UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width, int height,
                         int format, int mipCount, uint32_t uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, int colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override;
    void DeleteTexture(TextureID texture) override;

    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 int dimension, int format, uint32_t createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 int dimension, int depthFormat, uint32_t createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void DiscardContents(RenderSurfaceHandle& surface) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                       int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width,
                               int height) override;
    int GetDefaultRTFormat() const override;
    int GetDefaultHDRRTFormat() const override;

    VBO* CreateVBO() override;
    StreamingVertexBuffer& GetDynamicVBO() override;

    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    // False once a present found the context lost, until it is recovered.
    bool IsValidState() override;
    bool HandleInvalidState() override;

    void ImmediateEnd() override;
    void BeforeDrawCall(bool immediateMode) override;

    void ActivateOnCurrentThread(bool isWorker) override;
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;

    int GetCurrentTargetWidth() const override;
    int GetCurrentTargetHeight() const override;
    void SetCurrentTargetSize(int width, int height) override;
    void SetCurrentWindowSize(int width, int height) override;

    // Recovery after the context was lost: a new context, every buffer made
    // again, textures and shaders reloaded, the generated programs rebuilt.
    bool RecoverLostContext();
    // What a device does first in the new context, before the 2.0 device's objects are rebuilt.
    virtual void PrepareRecoveredContext() {}
    // A unit's record after its texture was bound: the active unit count,
    // name and dimension, the texgen mode and masks.
    void RecordUnitTexture(int unit, unsigned name, int dimension);

    // Applies a pending render-target switch (draws, clears and read-back do).
    virtual void ApplyRenderTarget();
    // The texture's GL name, made (and entered in the handle table) on first use.
    unsigned GetOrCreateTextureName(TextureID texture);
    // True while the first colour target is a depth-only render texture.
    virtual bool IsDepthOnlyColorTarget() const;
    // The render-texture format of the first colour target; -1 for the back buffer.
    virtual int GetColorTargetFormat() const;

    // The generated fixed-function program of a key, compiled on first use.
    GLESFixedFunctionProgram* GetFixedFunctionProgram(const GLESFixedFunctionKey& key);
    void FlushFixedFunctionPrograms();
    size_t GetFixedFunctionProgramCount() const { return m_FixedPrograms.size(); }
    size_t GetFixedFunctionVertexShaderCount() const { return m_FixedVertexShaders.size(); }
    size_t GetFixedFunctionFragmentShaderCount() const { return m_FixedFragmentShaders.size(); }
    // The generated program the last fixed-function draw bound (null after a user program's draw).
    GLESFixedFunctionProgram* GetLastFixedFunctionProgram() const { return m_LastFixedProgram; }

    // Points the vertex attributes at the draw's data (GL buffer offsets or
    // client pointers) and records whether the colour attribute is fed.
    void SetupVertexAttributes(const VertexChannelBinding& binding, const ChannelInfo* channels,
                               const StreamInfo* streams, const uint8_t* base, uint32_t channelMask);
    // A quad list's index buffer (quads 0,1,2 and 0,2,3), made on first use.
    unsigned GetQuadIndexBuffer(int quads);

protected:
    // For the OpenGL ES 3.0 device, which draws through this device's code
    // where it has not specialised an operation.
    explicit GfxDeviceGLES20(GfxDeviceRenderer renderer);

    // Forgets every GL name the device holds after its context was lost, and
    // has its meshes and streaming buffers made anew.
    void ForgetLostContextObjects();

    // Draws count immediate-mode records of stride bytes at base (an offset
    // into the bound array buffer when it is null) as the batch's primitive
    // kind; quads read quadIndexBuffer. Both ES devices' records start with
    // position, normal, colour and the first eight coordinates.
    void DrawImmediateBatch(const uint8_t* base, int stride, int count, unsigned quadIndexBuffer);

    // The part of the image a read-back writes (its size in width and
    // height); false for formats RGBA bytes cannot be written into and for
    // a rectangle outside the image.
    static bool ClipReadbackDestination(ImageReference& image, int destX, int destY, int& width, int& height,
                                        ImageReference& destination);
    // Whether the target GL has bound is the one the device records (a frame
    // start or a state reset clears it; viewport and scissor wait for it).
    bool IsRenderTargetApplied() const { return m_TargetApplied; }
    void MarkRenderTargetApplied() { m_TargetApplied = true; }
    // The frame end drops the window's depth and stencil where GL can.
    virtual void DiscardBackBufferAtFrameEnd();

private:
    // What every texture upload does first: the texture named, bound on unit 0, its memory count reset.
    void BeginTextureUpload(TextureID texture, int dimension);
    void EnsureSpareFramebuffers();
    void FirstUseSetup();
    unsigned FindOrCreateFramebuffer(const GLESRenderTarget& target);
    void DiscardCurrentTarget(bool color, bool depth);
    void ForgetFramebuffersOf(RenderSurfaceGLES20* surface);
    void BindTarget(const GLESRenderTarget& target);
    void ReadPixelsRGBA(int x, int y, int width, int height, uint8_t* destination);
    // A resolved single-sample copy of the applied colour surface, bound for
    // reading, where it is multisampled and the APPLE resolve exists; else null.
    RenderSurfaceGLES20* ResolveAppliedForReading();
    // Destroys such a copy and binds the framebuffer read before it.
    void ReleaseResolvedCopy(RenderSurfaceGLES20* copy, int previousFramebuffer);

    StreamingVertexBufferGLES20* m_DynamicVBO = nullptr;

    // Generated fixed-function programs by key; the shaders are shared
    // between programs that differ only in the other stage.
    std::map<GLESFixedFunctionKey, std::unique_ptr<GLESFixedFunctionProgram>, GLESFixedFunctionProgramLess>
        m_FixedPrograms;
    std::map<GLESFixedFunctionKey, unsigned, GLESFixedFunctionVertexLess> m_FixedVertexShaders;
    std::map<GLESFixedFunctionKey, unsigned, GLESFixedFunctionFragmentLess> m_FixedFragmentShaders;
    GLESFixedFunctionProgram* m_LastFixedProgram = nullptr;

    // Render targets: the pending one is bound at the next draw or clear.
    RenderSurfaceGLES20 m_BackBufferColorRecord;
    RenderSurfaceGLES20 m_BackBufferDepthRecord;
    GLESRenderTarget m_DefaultTarget;
    GLESRenderTarget m_PendingTarget;
    GLESRenderTarget m_AppliedTarget;
    bool m_TargetApplied = false;
    bool m_FirstUseDone = false;
    int m_DefaultFramebuffer = 0;
    int m_BackBufferColorFormat = 0;
    std::map<GLESRenderTarget, unsigned> m_Framebuffers;
    unsigned m_ReadFramebuffer = 0;
    unsigned m_ResolveFramebuffer = 0;
    int m_TargetWidth = 0;
    int m_TargetHeight = 0;

    unsigned m_QuadIndexBuffer = 0;
    int m_QuadIndexBufferQuads = 0;
    bool m_FinishedThisFrame = false;
    std::unordered_map<TextureID, size_t> m_TextureMemory;
};

// Creates the EGL context on the screen manager's window, fills the
// capabilities and builds the device; null (logged) when the OpenGL ES
// libraries lack an entry point the device calls.
GfxDevice* CreateGfxDeviceGLES20();
// Whether the loaded libraries have every OpenGL ES 2.0 core and EGL call the
// ES devices make; when not, logs "<prefix>: the system's OpenGL ES libraries
// lack calls this device makes".
bool HasGLESDeviceCalls(const char* messagePrefix);

// The capability detection of both devices and of the 2.0 device, on the current context.
void DetectGLESCommonCapabilities(DeviceCapabilities& caps, GLESCapabilities& glesCaps);
void DetectGLES20Capabilities(DeviceCapabilities& caps, GLESCapabilities& glesCaps);
// The optional entry points of the 2.0 device, through eglGetProcAddress.
void LoadGLESExtensionEntryPoints();
// The lookup of an optional entry point; none while optional entry points are refused (tests).
void* LookupGLESExtensionEntryPoint(const char* name);
void SetGLESExtensionEntryPointsRefused(bool refused);
// For tests: an implementation's limits as GL would report them (-1: ask GL).
struct GLES20LimitOverrides
{
    int combinedTextureUnits = -1;
    int maxDrawBuffers = -1;
};
void SetGLES20LimitOverrides(const GLES20LimitOverrides& overrides);
