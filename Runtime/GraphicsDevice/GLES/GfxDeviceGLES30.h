#pragma once
// The OpenGL ES 3.0 device (kind 11). It runs behind the threaded client:
// it is made, detects its capabilities and takes every call on the device
// worker thread, and moves its EGL context (GLES30Context.h) to whichever
// thread owns it. Its context, capabilities, format tables, buffer pool and
// frame hooks, texture binding, uploads, render surfaces and meshes are its
// own; the operations it has not specialised (the rest of the render state,
// draw preparation) run
// the OpenGL ES 2.0 device's code, which an ES 3 context accepts as it is.
//
//   GfxDevice* device = CreateGfxDeviceGLES30();   // on the thread that will own it

#include "Runtime/GraphicsDevice/GLES/GLESState.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"

#include <unordered_map>
#include <vector>

class DataBufferGLES30;
class FramebufferCacheGLES30;
class ImageReference;
class StreamingVertexBufferGLES30;
struct FramebufferGLES30;
struct RenderSurfaceDummyGLES30;
struct RenderSurfaceGLES30;

// The 3.0 device's immediate-mode record: position, normal, colour bytes and
// 32 texture coordinates, of which the first eight reach a draw.
struct GLES30ImmediateVertex
{
    float position[3];
    float normal[3];
    uint8_t color[4];
    float texCoords[32][3];
};
static_assert(sizeof(GLES30ImmediateVertex) == 412);

class GfxDeviceGLES30 : public GfxDeviceGLES20, private GLESUniformBufferProvider
{
public:
    GfxDeviceGLES30();
    ~GfxDeviceGLES30() override;

    // 3D textures bind too; a dimension without a target or a texture
    // without a GL name makes no GL call at all.
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                    float mipBias) override;

    // Immediate mode keeps its own records; normal, colour and the first
    // eight coordinates are the shared current vertex's.
    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateTexCoordAll(float x, float y, float z) override;
    // Under five vertices from client memory, else from a pooled buffer;
    // quads through the pooled quad index buffer.
    void ImmediateEnd() override;
    const GLES30ImmediateVertex& GetImmediateVertex() const { return m_ImmediateVertex; }
    const DataBufferGLES30* GetImmediateQuadIndexBuffer() const { return m_ImmediateQuadIndices; }

    // Uploads through the 3.0 format table: as they are, compressed, or
    // converted; compressed formats the GPU lacks decoded to RGBA8.
    void UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width, int height,
                         int format, int mipCount, uint32_t uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, int colorSpace) override;
    // Compressed 3D textures are refused.
    void UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override;
    void DeleteTexture(TextureID texture) override;

    // Render surfaces (GfxDeviceGLES30RenderSurfaces.cpp): textures when
    // sampled and single-sampled, else renderbuffers with samples capped at
    // the GPU's; targets bound at once through framebuffers cached by their
    // attachment set; resolves, depth copies, read-back and grabs by blits.
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 int dimension, int format, uint32_t createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 int dimension, int depthFormat, uint32_t createFlags) override;
    // A surface of the active target sends the device to the back buffer first.
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    // Invalidated at once when bound, else when next bound.
    void DiscardContents(RenderSurfaceHandle& surface) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    // Read-back takes 8-bit colour (or 10-bit RGB) targets only: others log
    // "Active FBO is not compatible with screenshots" and give false.
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                       int destY) override;
    // A grab needs a colour source: one from a depth-only target is refused
    // (logged) and changes nothing.
    void GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width,
                               int height) override;
    void SetCurrentWindowSize(int width, int height) override;
    void ApplyRenderTarget() override;
    bool IsDepthOnlyColorTarget() const override;
    int GetColorTargetFormat() const override;
    // For tests: the framebuffers made so far.
    size_t GetFramebufferCount() const;

    // Meshes and streamed geometry in pooled buffers (VBOGLES30.h).
    VBO* CreateVBO() override;
    StreamingVertexBuffer& GetDynamicVBO() override;

    // GPU skinning through transform feedback (GPUSkinningGLES30.h), behind
    // the interface's slots; the influences are the mesh's records for the
    // skin's bones per vertex (one index, two or four weights and indices).
    GPUSkinningInfo* CreateGPUSkinningInfo() override { return CreateGPUSkin(); }
    void DeleteGPUSkinningInfo(GPUSkinningInfo* info) override { DestroyGPUSkin(info); }
    void SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame) override { QueueGPUSkinPass(info, lastThisFrame); }
    void UpdateSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices,
                              const BoneInfluence* influences, bool dirty) override
    {
        UpdateGPUSkinSourceData(info, vertices, influences, dirty);
    }
    void UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const float* boneMatrices) override
    {
        SetGPUSkinBoneMatrices(info, boneCount, boneMatrices);
    }
    // None unless the capabilities allow transform-feedback skinning.
    GPUSkinningInfo* CreateGPUSkin();
    void DestroyGPUSkin(GPUSkinningInfo* info);
    void UpdateGPUSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices, const void* influences,
                                 bool force);
    void SetGPUSkinBoneMatrices(GPUSkinningInfo* info, int boneCount, const float* matrices);
    // With flush, every queued pass runs now, in one batch.
    void QueueGPUSkinPass(GPUSkinningInfo* info, bool flush);

    // The threaded client keeps window sizes to itself, so the device takes
    // the screen manager's size at the start of each frame.
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;

    void ActivateOnCurrentThread(bool isWorker) override;
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;

    // Before the 2.0 device's recovery (meshes rebuilt, resources reloaded,
    // generated programs and framebuffers forgotten): the pooled buffers
    // disowned, their names died with the old context, and the capabilities
    // detected again on the new one.
    void PrepareRecoveredContext() override;

private:
    void DiscardBackBufferAtFrameEnd() override;
    FramebufferCacheGLES30& GetFramebufferCache();
    // All framebuffers deleted (or, after a lost context, forgotten).
    void DestroyFramebufferCache(bool contextLost);
    RenderSurfaceGLES30* CreateTextureSurface(TextureID texture, int width, int height, int dimension,
                                              unsigned internalFormat, bool shadowMap);
    RenderSurfaceGLES30* CreateRenderbufferSurface(int width, int height, int samples, int dimension,
                                                   unsigned internalFormat);
    FramebufferGLES30* GetSingleColorFramebuffer(RenderSurfaceGLES30* color);
    void BindFramebufferGLES30(FramebufferGLES30& framebuffer);
    void BindBackBufferGLES30();
    void RebindActiveFramebuffer(unsigned readBuffer);
    // A render texture asking for automatic mip levels gets them when left.
    void LeaveActiveTarget(const FramebufferGLES30* next);
    // The first colour slot with GL storage of the active framebuffer; -1 for none or the back buffer.
    int FindActiveColorAttachment() const;

    // The buffers of the uniform blocks program discovery finds.
    void EnsureUniformBuffer(int blockNameID, int byteSize) override;
    void ResetBindings() override;
    void WriteUniformBlockMember(int blockNameID, int bindIndex, int byteSize, int offset, const void* data,
                                 int bytes) override;

    // The texture named and bound on unit 0, rows unpacked unaligned.
    void BeginGLES30TextureUpload(TextureID texture, int dimension);
    // The texture's registered memory replaced by bytes (none: 0).
    void TrackTextureMemory(TextureID texture, size_t bytes);

    std::unordered_map<TextureID, size_t> m_TextureBytes;
    StreamingVertexBufferGLES30* m_StreamingBuffer = nullptr;
    int m_WindowWidth = 0;
    int m_WindowHeight = 0;
    GLES30ImmediateVertex m_ImmediateVertex = {};
    std::vector<GLES30ImmediateVertex> m_ImmediateVertices;
    DataBufferGLES30* m_ImmediateQuadIndices = nullptr;

    RenderSurfaceDummyGLES30* m_BackBufferColorSurface = nullptr;
    RenderSurfaceDummyGLES30* m_BackBufferDepthSurface = nullptr;
    FramebufferCacheGLES30* m_FramebufferCache = nullptr;
    // Null while the back buffer is the target.
    FramebufferGLES30* m_ActiveFramebuffer = nullptr;
};

// The EGL context on the screen manager's window with the 3.0 configuration,
// the capabilities and the device; null (logged) when the libraries lack a
// call the device makes or EGL gives no OpenGL ES 3 context.
GfxDevice* CreateGfxDeviceGLES30();
