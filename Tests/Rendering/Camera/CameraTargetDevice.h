/*
 * Stands in for a real graphics device so that a test can check, in plain vectors, what rendering
 * code sent to it. Streamed geometry takes three calls in order: GetChunk lends memory,
 * ReleaseChunk fixes the counts and DrawChunk copies the data out. Render surfaces are bare
 * descriptions without pixels, owned by the device, and the active-surface getters return the pair
 * last bound. The records grow until a test clears them, so a test that looks at one step empties
 * them first.
 */
#pragma once
// A recording device for the camera's target, sky and depth-texture tests: it
// makes render surfaces with sizes, lends a streaming buffer that keeps what
// was written into it, and records clears, colours, texture coordinates,
// target changes and stereo eyes. Render textures are enabled while it is
// the device (the capabilities are put back afterwards).

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"

#include <algorithm>
#include <cstring>

#include <memory>
#include <vector>

// Lends the same two vectors for every chunk, so a lent pointer holds only until the next
// GetChunk, while the drawn lists keep copies.
class RecordingStreamBuffer : public StreamingVertexBuffer
{
public:
    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override
    {
        m_ChunkChannels = channelMask;
        m_ChunkStride = GetDefaultVertexStride(channelMask);
        m_ChunkRenderMode = renderMode;
        m_ChunkLent = true;
        // Zero-filled, so floats the caller leaves unwritten read as 0 and not as data of the
        // previous chunk.
        m_Bytes.assign(size_t(m_ChunkStride) * size_t(maxVertices), 0);
        *outVertices = m_Bytes.data();
        // A count of zero or less lends no index memory and hands back a null pointer.
        m_Indices.assign(size_t(maxIndices > 0 ? maxIndices : 0), 0);
        *outIndices = maxIndices > 0 ? m_Indices.data() : nullptr;
        return true;
    }
    void ReleaseChunk(int vertices, int indices) override
    {
        m_ChunkLent = false;
        m_ChunkVertices = vertices;
        m_ChunkIndices = indices;
    }
    void DrawChunk(const ChannelAssignments&) override
    {
        const float* floats = reinterpret_cast<const float*>(m_Bytes.data());
        // The length comes from the released vertex count, not the lent maximum: 4 vertices of 20
        // bytes give 80 / 4 = 20 floats.
        drawn.emplace_back(floats, floats + size_t(m_ChunkVertices) * size_t(m_ChunkStride) / sizeof(float));
        // Clamped to 0 at the low end and to the lent size at the high end, so the end iterator
        // stays inside m_Indices.
        drawnIndices.emplace_back(m_Indices.begin(), m_Indices.begin() + std::min<size_t>(size_t(std::max(m_ChunkIndices, 0)), m_Indices.size()));
        drawnStrides.push_back(m_ChunkStride);
    }

    // The floats of every drawn chunk, in draw order; their indices and vertex sizes.
    std::vector<std::vector<float>> drawn;
    std::vector<std::vector<uint16_t>> drawnIndices;
    std::vector<int> drawnStrides;

private:
    std::vector<uint8_t> m_Bytes;
    std::vector<uint16_t> m_Indices;
};

class CameraTargetDevice : public RecordingGfxDevice
{
public:
    struct ClearRecord
    {
        uint32_t mask;
        float color[4];
    };
    struct TargetRecord
    {
        int count;
        RenderSurfaceHandle color;
        RenderSurfaceHandle depth;
        int cubeFace;
    };

    CameraTargetDevice()
    {
        // Copied before the lines below change the shared capabilities through the reference.
        m_SavedCaps = GetGraphicsCaps();
        DeviceCapabilities& caps = GetGraphicsCaps();
        caps.hasRenderToTexture = caps.hasRenderToCubemap = true;
        caps.maxRenderTextureSize = 4096;
        caps.npotRT = kNPOTFull;
        caps.shaderCaps = 30;
        for (int format : {0, 1, 2, 7})
            caps.supportsRenderTextureFormat[format] = true;
        m_BackColor = RenderSurfaceBase::BackBuffer(true);
        m_BackDepth = RenderSurfaceBase::BackBuffer(false);
        m_BackColor.width = m_BackDepth.width = 640;
        m_BackColor.height = m_BackDepth.height = 480;
        SetBackBufferColorSurface(&m_BackColor);
        SetBackBufferDepthSurface(&m_BackDepth);
    }
    // A device made while another one lives saves the values that one enabled, so nested devices
    // must go in reverse order of creation.
    ~CameraTargetDevice() override { GetGraphicsCaps() = m_SavedCaps; }

    void Clear(uint32_t mask, const float* color, float, int) override
    {
        clears.push_back(ClearRecord{mask, {color[0], color[1], color[2], color[3]}});
    }
    // Keeps red alone, which is enough because the test shaders' passes differ in red.
    void SetColor(const float* color) override { colors.push_back(color[0]); }
    void ImmediateTexCoordAll(float x, float y, float z) override { texCoords.insert(texCoords.end(), {x, y, z}); }
    StreamingVertexBuffer& GetDynamicVBO() override { return stream; }
    void SetStereoTarget(int eye) override { eyes.push_back(eye); }
    void SetViewMatrix(const float matrix[16]) override
    {
        views.emplace_back(matrix);
        RecordingGfxDevice::SetViewMatrix(matrix);
    }
    void SetUserBackfaceMode(bool enable) override { userBackface = enable; }
    // Each read fills its rectangle with the count of reads so far (1 for the first).
    bool ReadbackImage(ImageReference& image, int, int, int width, int height, int destinationX,
                       int destinationY) override
    {
        ++readbacks;
        // Bytes per pixel from the row size: 64 bytes over 16 pixels give 4. The max avoids a
        // division by zero for an empty image.
        const int bytes = image.GetRowBytes() / std::max(image.GetWidth(), 1);
        for (int y = destinationY; y < destinationY + height && y < image.GetHeight(); ++y)
            std::memset(image.GetImageData() + size_t(y) * size_t(image.GetRowBytes()) + size_t(destinationX) * size_t(bytes),
                        readbacks, size_t(width) * size_t(bytes));
        return true;
    }

    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int, int,
                                                 int, uint32_t) override
    {
        return MakeSurface(texture, width, height, samples, true);
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples, int, int,
                                                 uint32_t) override
    {
        return MakeSurface(texture, width, height, samples, false);
    }
    // Resets the caller's handle and nothing else; the surface itself stays in m_Surfaces.
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override { surface.Reset(); }
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override
    {
        // Keeps the first colour surface and the count, so colors must have an entry 0.
        targets.push_back(TargetRecord{count, colors[0], depth, cubeFace});
        m_ActiveColor = colors[0];
        m_ActiveDepth = depth;
        RecordingGfxDevice::SetRenderTargets(count, colors, depth, mipLevel, cubeFace);
    }
    RenderSurfaceHandle GetActiveRenderColorSurface(int) override { return m_ActiveColor; }
    RenderSurfaceHandle GetActiveRenderDepthSurface() override { return m_ActiveDepth; }

    RecordingStreamBuffer stream;
    std::vector<ClearRecord> clears;
    std::vector<float> colors;
    std::vector<float> texCoords;
    std::vector<int> eyes;
    std::vector<Matrix4x4f> views;
    std::vector<TargetRecord> targets;
    bool userBackface = false;
    int readbacks = 0;

private:
    RenderSurfaceHandle MakeSurface(TextureID texture, int width, int height, int samples, bool color)
    {
        auto surface = std::make_unique<RenderSurfaceBase>();
        surface->textureID = texture;
        surface->width = width;
        surface->height = height;
        surface->samples = samples;
        surface->colorSurface = color;
        m_Surfaces.push_back(std::move(surface));
        // The surface sits on the heap behind a unique_ptr, so the pointer in the handle stays
        // good when the vector grows and moves its elements.
        return RenderSurfaceHandle(m_Surfaces.back().get());
    }

    DeviceCapabilities m_SavedCaps;
    RenderSurfaceBase m_BackColor;
    RenderSurfaceBase m_BackDepth;
    RenderSurfaceHandle m_ActiveColor;
    RenderSurfaceHandle m_ActiveDepth;
    // Kept until the device goes: handles of destroyed textures may still be compared.
    std::vector<std::unique_ptr<RenderSurfaceBase>> m_Surfaces;
};
