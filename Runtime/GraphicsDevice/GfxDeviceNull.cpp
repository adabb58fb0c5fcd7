/*
 * Implements a graphics device that draws nothing but still gives callers usable answers. State
 * objects and render surfaces come from file-level statics shared by all null devices, so creation
 * calls ignore their descriptions and return the same addresses. Dynamic geometry is the
 * exception: it needs real memory to write into, so GetChunk lends scratch blocks that grow on
 * demand and ReleaseChunk ends the loan. The device creates that dynamic buffer on first use and
 * deletes it in its destructor.
 */
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"

#include <algorithm>
#include <limits>

namespace
{
// Shared by every null device: the back buffer has no size and no texture.
RenderSurfaceBase s_BackBufferColor = RenderSurfaceBase::BackBuffer(true);
RenderSurfaceBase s_BackBufferDepth = RenderSurfaceBase::BackBuffer(false);
DeviceBlendState s_BlendState;
DeviceDepthState s_DepthState;
DeviceStencilState s_StencilState;
DeviceRasterState s_RasterState;
// These are all zeros, not identity, so code that inverts or divides by a matrix from this device
// must cope with that.
const float s_WorldMatrix[16] = {};
const float s_ViewMatrix[16] = {};
const float s_ProjectionMatrix[16] = {};

// Grows a scratch block to at least bytes; false (block unchanged) when the
// size cannot be had.
bool GrowScratch(void*& block, size_t& capacity, uint64_t bytes)
{
    // Blocks never shrink. A request for zero bytes also succeeds here, even while the block is
    // still null.
    if (bytes <= capacity)
        return true;
    // Rejecting sizes above half the size_t range keeps the casts below lossless where size_t is
    // 32 bits: 3,000,000,000 bytes fails there instead of being truncated.
    if (bytes > std::numeric_limits<size_t>::max() / 2)
        return false;
    // The result stays in a local until it is checked, so a failure leaves block and capacity
    // describing the old allocation.
    void* grown = ZARVO_REALLOC_NULL(kMemDynamicGeometry, block, static_cast<size_t>(bytes));
    if (!grown)
        return false;
    block = grown;
    capacity = static_cast<size_t>(bytes);
    return true;
}
} // namespace

NullDynamicVBO::~NullDynamicVBO()
{
    ZARVO_FREE(m_Vertices, kMemDynamicGeometry);
    ZARVO_FREE(m_Indices, kMemDynamicGeometry);
}

bool NullDynamicVBO::GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode,
                              void** outVertices, uint16_t** outIndices)
{
    // Only one chunk may be out at a time, because a second request could move the memory the
    // first caller is still writing to.
    if (m_ChunkLent)
    {
        ErrorString("GetChunk: the previous chunk was not released");
        return false;
    }
    if (maxVertices < 0 || maxIndices < 0)
    {
        ErrorString(Format("GetChunk: negative size (%d vertices, %d indices)", maxVertices, maxIndices));
        return false;
    }
    // The stride follows from the channel mask alone. A request for zero vertices is sized as
    // eight, so a stride of 24 would reserve 192 bytes.
    const int stride = GetDefaultVertexStride(channelMask);
    // Counts come from callers: the product is taken in 64 bits so a large
    // count fails the allocation instead of wrapping to a small block.
    const uint64_t vertexBytes = static_cast<uint64_t>(maxVertices == 0 ? 8 : maxVertices) * stride;
    const bool wantsIndices = maxIndices != 0 && IsIndexedChunkMode(renderMode);
    const uint64_t indexBytes = static_cast<uint64_t>(maxIndices) * sizeof(uint16_t);
    // GrowScratch takes a void*&, which a uint16_t* member cannot bind to, so the index block
    // travels through this local. It must be stored back after growing, since reallocation may
    // have freed the old address.
    void* indexBlock = m_Indices;
    // Vertices grow first. If the indices then fail, the larger vertex block and its capacity are
    // kept for the next call.
    if (!GrowScratch(m_Vertices, m_VertexCapacity, vertexBytes) ||
        (wantsIndices && !GrowScratch(indexBlock, m_IndexCapacity, indexBytes)))
    {
        m_Indices = static_cast<uint16_t*>(indexBlock);
        ErrorString(Format("GetChunk: cannot allocate a chunk of %llu vertex bytes",
                           static_cast<unsigned long long>(vertexBytes)));
        return false;
    }
    m_Indices = static_cast<uint16_t*>(indexBlock);

    // Chunk state changes only once both blocks are ready, so a failed call leaves the previous
    // chunk's values in place.
    m_ChunkLent = true;
    m_ChunkChannels = channelMask;
    m_ChunkStride = stride;
    m_ChunkRenderMode = renderMode;
    if (outVertices)
        *outVertices = m_Vertices;
    // When no indices are wanted, *outIndices is not written, so the caller cannot rely on it
    // becoming null.
    if (wantsIndices && outIndices)
        *outIndices = m_Indices;
    return true;
}

void NullDynamicVBO::ReleaseChunk(int actualVertices, int actualIndices)
{
    // Permits the next GetChunk. The memory stays allocated for reuse, but that call may move it,
    // so pointers from this chunk must not be kept.
    m_ChunkLent = false;
    m_ChunkVertices = actualVertices;
    m_ChunkIndices = actualIndices;
    // Nothing to draw: a later DrawChunk sees no channels.
    if (actualVertices == 0 || (IsIndexedChunkMode(m_ChunkRenderMode) && actualIndices == 0))
        m_ChunkChannels = 0;
}

void FillNullDeviceCaps(DeviceCapabilities& caps)
{
    caps.rendererString = "Null Device";
    caps.vendorString = "Zarvo Technologies";
    caps.driverString = "1.0";
    caps.fixedVersionString = "NULL 1.0 [1.0]";
    caps.driverVersionString = "(null)";
    caps.videoMemoryMB = 64.0f;
    caps.vendorID = 0;
    caps.rendererID = 0;
    caps.shaderCaps = 20;
    caps.maxLights = 8;
    caps.maxTextureSize = 1024;
    caps.maxTexImageUnits = 2;
    caps.maxTexCoords = 2;
    caps.maxTexUnits = 2;
    // Zero sizes here go with the disabled features below.
    caps.maxCubeMapSize = 0;
    caps.maxRenderTextureSize = 0;
    caps.maxAnisoLevel = 0;
    caps.npot = kNPOTNone;
    caps.npotRT = kNPOTNone;
    caps.hasAnisoFilter = false;
    caps.hasMultiSample = false;
    caps.hasBlendSquare = false;
    caps.hasSeparateAlphaBlend = false;
    caps.hasS3TCCompression = false;
    caps.hasAutoMipMapGeneration = false;
    std::fill(std::begin(caps.supportsRenderTextureFormat), std::end(caps.supportsRenderTextureFormat), false);
    caps.has3DTextures = false;
    caps.hasRenderToTexture = false;
    caps.hasRenderTargetStencil = false;
    caps.hasNativeDepthTexture = false;
    caps.hasStencilInDepthTexture = false;
    caps.hasNativeShadowMap = false;
    caps.hasTwoSidedStencil = false;
    caps.needsFlagC = false;
    caps.needsToSwizzleVertexColors = false;

    // Printed last because it reads the strings assigned above.
    PrintConsole("NullGfxDevice:\n");
    PrintConsole("    Version:  %s\n", caps.fixedVersionString.c_str());
    PrintConsole("    Renderer: %s\n", caps.rendererString.c_str());
    PrintConsole("    Vendor:   %s\n", caps.vendorString.c_str());
}

GfxDeviceNull::GfxDeviceNull()
{
    ResetBaseState();
    m_Renderer = kGfxRendererNull;
    m_UsesOpenGLTextureCoords = false;
    m_UsesHalfTexelOffset = false;
    m_MaxBufferedFrames = -1;
    // The device only borrows these statics, which is why its destructor does not release them.
    SetBackBufferColorSurface(&s_BackBufferColor);
    SetBackBufferDepthSurface(&s_BackBufferDepth);
}

GfxDeviceNull::~GfxDeviceNull()
{
    // The label matches the one Ensure allocates with.
    ZARVO_DELETE(m_DynamicVBO, kMemGfxDevice);
}

const DeviceBlendState* GfxDeviceNull::CreateBlendState(const GfxBlendState&)
{
    // Different descriptions yield the same pointer, so callers cannot tell states apart by
    // address and must not free it.
    return &s_BlendState;
}

const DeviceDepthState* GfxDeviceNull::CreateDepthState(const GfxDepthState&)
{
    return &s_DepthState;
}

const DeviceStencilState* GfxDeviceNull::CreateStencilState(const GfxStencilState&)
{
    return &s_StencilState;
}

const DeviceRasterState* GfxDeviceNull::CreateRasterState(const GfxRasterState&)
{
    return &s_RasterState;
}

void GfxDeviceNull::GetWorldViewMatrix(float outMatrix[16])
{
    std::fill(outMatrix, outMatrix + 16, 0.0f);
}

const float* GfxDeviceNull::GetWorldMatrix() const
{
    return s_WorldMatrix;
}

const float* GfxDeviceNull::GetViewMatrix() const
{
    return s_ViewMatrix;
}

const float* GfxDeviceNull::GetProjectionMatrix() const
{
    return s_ProjectionMatrix;
}

void GfxDeviceNull::GetViewport(int outRect[4]) const
{
    outRect[0] = 0;
    outRect[1] = 0;
    outRect[2] = 1;
    outRect[3] = 1;
}

void GfxDeviceNull::GetScissorRect(int outRect[4]) const
{
    GetViewport(outRect);
}

TextureCombinersHandle GfxDeviceNull::CreateTextureCombiners(int, const TextureCombinerStage*, uint32_t)
{
    TextureCombinersHandle handle;
    // The device's own address serves as a non-null token. Nothing is allocated, and every handle
    // from one device holds the same object.
    handle.object = this;
    return handle;
}

void GfxDeviceNull::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    // Only the caller's handle is cleared; deleting its object would destroy the device itself.
    combiners = TextureCombinersHandle();
}

VBO* GfxDeviceNull::CreateVBO()
{
    VBO* vbo = new NullVBO();
    OnCreateVBO(vbo);
    return vbo;
}

StreamingVertexBuffer& GfxDeviceNull::GetDynamicVBO()
{
    return NullDynamicVBO::Ensure(m_DynamicVBO);
}

NullDynamicVBO& NullDynamicVBO::Ensure(NullDynamicVBO*& slot)
{
    // The slot is taken by reference, so the first call fills the caller's pointer and later calls
    // return that same object. The slot's owner must delete it.
    if (!slot)
        slot = ZARVO_NEW(NullDynamicVBO, kMemGfxDevice)();
    return *slot;
}

RenderSurfaceHandle GfxDeviceNull::CreateRenderColorSurface(TextureID, int, int, int, int, int, int, uint32_t)
{
    // The texture and size arguments are ignored: the caller gets the shared back buffer record,
    // which it does not own.
    return RenderSurfaceHandle(&s_BackBufferColor);
}

RenderSurfaceHandle GfxDeviceNull::CreateRenderDepthSurface(TextureID, int, int, int, int, int, uint32_t)
{
    return RenderSurfaceHandle(&s_BackBufferDepth);
}
