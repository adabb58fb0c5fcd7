/*
 * Draws meshes and streamed geometry from GL buffers borrowed from the pool behind
 * GetBufferManagerGLES30. A mesh changes its CPU copy first, then uploads it whole into the
 * current slot of a three-slot ring, which the draws read; mapping and transform feedback step to
 * the next slot while the GPU still uses the current one. A streamed chunk goes through GetChunk,
 * ReleaseChunk and DrawChunk in that order, and lives in a mapped buffer, an uploaded buffer or
 * client memory. After a context loss, held buffers are dropped instead of going back to the pool.
 */
#include "Runtime/GraphicsDevice/GLES/VBOGLES30.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/GLES/DataBufferGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES20.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <algorithm>
#include <cstring>

using namespace gles;

namespace
{
// Chunks are requested from the pool in these steps, so buffers fit again.
constexpr size_t kChunkRounding = 64;
// Below this, a streamed chunk costs less from client memory than as a buffer.
constexpr size_t kClientChunkLimit = 1024;
// Map access of a chunk: written whole, flushed explicitly, never waited for.
constexpr GLbitfield kChunkMapAccess =
    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT | GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_UNSYNCHRONIZED_BIT;

// Rounds up to a multiple of kChunkRounding; the mask works only while that constant is a power of
// two. 100 becomes 163 and is masked to 128, 64 stays 64 and 0 stays 0.
size_t RoundChunk(size_t bytes)
{
    return (bytes + kChunkRounding - 1) & ~(kChunkRounding - 1);
}

// Gives a held buffer back to the pool and forgets it.
void GiveBack(DataBufferGLES30*& buffer)
{
    if (buffer)
        GetBufferManagerGLES30().ReleaseBuffer(buffer);
    buffer = nullptr;
}

// A held buffer whose name died with its context: deleted without GL calls.
void DropLost(DataBufferGLES30*& buffer)
{
    if (!buffer)
        return;
    // The order matters: the buffer must give up its dead name before it is deleted. It bypasses
    // the pool, which could otherwise lend that name out again.
    buffer->Disown();
    ZARVO_DELETE(buffer, kMemGfxDevice);
    buffer = nullptr;
}

} // namespace

// Both triangles of a quad end on its first vertex and keep the winding of 0,1,2 and 0,2,3. Quad 1
// gives 5,6,4 and 6,7,4. The indices are 16 bits wide, so quad 16383, ending at vertex 65535, is
// the last they can address. A negative count leaves the list empty.
void FillGLESQuadIndices(std::vector<uint16_t>& indices, int quads)
{
    static const uint16_t kOrder[6] = {1, 2, 0, 2, 3, 0};
    indices.resize(size_t(std::max(quads, 0)) * 6);
    for (int quad = 0; quad < quads; ++quad)
        for (int i = 0; i < 6; ++i)
            indices[size_t(quad) * 6 + size_t(i)] = uint16_t(kOrder[i] + 4 * quad);
}

// ---- Meshes

VBOGLES30::VBOGLES30(GfxDeviceGLES20& device) : m_Device(device)
{
}

VBOGLES30::~VBOGLES30()
{
    ReleaseGLBuffers();
}

void VBOGLES30::ReleaseGLBuffers()
{
    for (DataBufferGLES30*& buffer : m_Ring)
        GiveBack(buffer);
    GiveBack(m_IndexBuffer);
    m_Current = 0;
}

// All streams share one buffer, so the mode of stream 0 picks the usage for the whole of it.
unsigned VBOGLES30::VertexBinding() const
{
    return GetVertexStreamMode(0) == kStreamModeDynamic ? kDataBufferDynamicVertex : kDataBufferStaticVertex;
}

// Empties every slot, not just the current one, so that no slot keeps data of the previous size or
// layout. Slots 1 and 2 stay null until a mapping or transform feedback needs them. An empty mesh
// ends with no buffer at all, which makes Draw return early.
void VBOGLES30::UploadVertexCopy()
{
    for (DataBufferGLES30*& buffer : m_Ring)
        GiveBack(buffer);
    m_Current = 0;
    const int bytes = int(GetUsedSize());
    if (bytes == 0)
        return;
    m_Ring[0] = GetBufferManagerGLES30().AcquireBuffer(bytes, VertexBinding());
    m_Ring[0]->Recreate(bytes, GetCopyData());
}

void VBOGLES30::UploadIndices()
{
    const int bytes = int(m_Indices.size() * sizeof(uint16_t));
    // A buffer the GPU may still read is not rewritten: another takes its place.
    if (m_IndexBuffer && (bytes == 0 || m_IndexBuffer->IsInUse()))
        GiveBack(m_IndexBuffer);
    if (bytes == 0)
        return;
    // The buffer is still held here only if the GPU is done with it, so its storage can be
    // specified anew under the same name.
    if (!m_IndexBuffer)
        m_IndexBuffer = GetBufferManagerGLES30().AcquireBuffer(
            bytes, AreIndicesDynamic() ? kDataBufferDynamicIndex : kDataBufferStaticIndex);
    m_IndexBuffer->Recreate(bytes, m_Indices.data());
}

void VBOGLES30::UpdateVertexData(const VertexBufferData& data)
{
    // The channel layout and the copy must change together: Draw describes the uploaded bytes with
    // m_Channels and the stream offsets of the copy.
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    CopyVertexData(data, false);
    UploadVertexCopy();
}

void VBOGLES30::UpdateIndexData(const IndexBufferData& data)
{
    // The indices are kept on the CPU too: quads are converted from them at each draw, and a lost
    // context is refilled from them. Null or empty input clears them, and UploadIndices then gives
    // the buffer back.
    const uint16_t* indices = static_cast<const uint16_t*>(data.indices);
    if (indices && data.count > 0)
        m_Indices.assign(indices, indices + data.count);
    else
        m_Indices.clear();
    UploadIndices();
}

void VBOGLES30::RecreateAfterContextLoss()
{
    // Dropping must come before uploading. It nulls the slots, so the GiveBack calls in the
    // uploads find nothing and no dead buffer reaches the pool.
    for (DataBufferGLES30*& buffer : m_Ring)
        DropLost(buffer);
    DropLost(m_IndexBuffer);
    UploadVertexCopy();
    UploadIndices();
}

// Expects indexOffset in bytes and indices already in a form GL can draw, so quads must have been
// converted by the caller. vertexCount feeds the frame statistics only.
void VBOGLES30::Draw(const ChannelAssignments& channels, GfxPrimitiveType topology, uint32_t indexCount,
                     DataBufferGLES30* indices, size_t indexOffset, uint32_t vertexCount)
{
    DataBufferGLES30* vertices = m_Ring[m_Current];
    if (indexCount == 0 || !indices || !vertices)
        return;
    StreamInfo streams[kMaxVertexStreams];
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
    {
        streams[stream].offset = static_cast<uint32_t>(GetStreamOffset(stream));
        streams[stream].stride = static_cast<uint8_t>(GetStreamStride(stream));
    }
    // GL ties each attribute pointer to the array buffer bound at the moment it is set, so this
    // bind has to precede SetupVertexAttributes.
    glBindBuffer(GL_ARRAY_BUFFER, vertices->GetName());
    m_Device.SetupVertexAttributes(channels, m_Channels, streams, nullptr, GLESChannelsPresent(m_Channels));
    m_Device.GetState().primitiveType = topology;
    m_Device.BeforeDrawCall(false);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices->GetName());
    glDrawElements(GLESDrawModeOf(topology), GLsizei(indexCount), GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void*>(static_cast<uintptr_t>(indexOffset)));
    // With a buffer left bound, GL would read a later client memory pointer as an offset into it,
    // and small streamed chunks are drawn from client memory.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_Device.GetFrameStats().AddDrawCall(GetPrimitiveCount(int(indexCount), topology), int(vertexCount));
    // Recorded once the draw is issued, and before DrawThroughTemporaryIndices returns its index
    // buffer to the pool.
    vertices->RecordRender();
    indices->RecordRender();
}

void VBOGLES30::DrawThroughTemporaryIndices(const ChannelAssignments& channels, const uint16_t* indices,
                                            uint32_t count, GfxPrimitiveType topology, uint32_t vertexCount)
{
    const bool quads = topology == kPrimitiveQuads;
    // Each whole quad of 4 indices becomes 6, and leftovers are dropped: 10 indices make 2 quads
    // and 12 drawn indices. Fewer than 4 draw nothing.
    const uint32_t drawn = quads ? count / 4 * 6 : count;
    if (!indices || drawn == 0)
        return;
    const uint16_t* source = indices;
    if (quads)
    {
        m_Scratch.resize(drawn);
        GLESQuadsToTriangles(indices, count, m_Scratch.data());
        source = m_Scratch.data();
    }
    const int bytes = int(drawn * sizeof(uint16_t));
    BufferManagerGLES30& pool = GetBufferManagerGLES30();
    DataBufferGLES30* temporary = pool.AcquireBuffer(bytes, kDataBufferDynamicIndex);
    temporary->Upload(0, bytes, source);
    Draw(channels, quads ? kPrimitiveTriangles : topology, drawn, temporary, 0, vertexCount);
    pool.ReleaseBuffer(temporary);
}

void VBOGLES30::DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                        GfxPrimitiveType topology, uint32_t, uint32_t vertexCount)
{
    // A mesh that never got indices has nothing to draw them from.
    if (!HoldsIndexRange(firstIndexByte, indexCount))
        return;
    // Quads are converted from the CPU indices, where the byte offset becomes an element index:
    // byte 12 is index 6. Other topologies use the mesh's own index buffer, and GL takes the byte
    // offset as it is.
    if (topology == kPrimitiveQuads)
        DrawThroughTemporaryIndices(channels, m_Indices.data() + firstIndexByte / 2, indexCount, topology,
                                    vertexCount);
    else
        Draw(channels, topology, indexCount, m_IndexBuffer, firstIndexByte, vertexCount);
}

void VBOGLES30::DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                                  GfxPrimitiveType topology, uint32_t, uint32_t, uint32_t drawVertexCount)
{
    DrawThroughTemporaryIndices(channels, indices, indexCount, topology, drawVertexCount);
}

// Hands out memory of the CPU copy, not of a GL buffer. The slot chosen here receives the new data
// only in UnmapVertexStream, so a draw that needs it must come after the unmap. Static streams,
// and streams without data, are refused.
bool VBOGLES30::MapVertexStream(VertexStreamMapping& out, int stream)
{
    if (!IsStream(stream) || GetVertexStreamMode(stream) == kStreamModeStatic || !GetStreamDataPointer(stream))
        return false;
    // The GPU may still read the current buffer: the next of the ring takes
    // the writes, made on first use.
    if (m_Ring[m_Current] && m_Ring[m_Current]->IsInUse())
    {
        m_Current = (m_Current + 1) % 3;
        if (!m_Ring[m_Current])
            m_Ring[m_Current] = GetBufferManagerGLES30().AcquireBuffer(int(GetUsedSize()), VertexBinding());
    }
    return CpuCopyVBO::MapVertexStream(out, stream);
}

void VBOGLES30::UnmapVertexStream(int stream)
{
    CpuCopyVBO::UnmapVertexStream(stream);
    // A buffer new to the ring has none of the other streams yet: the whole copy goes.
    if (DataBufferGLES30* buffer = m_Ring[m_Current])
    {
        buffer->Recreate(int(GetUsedSize()), GetCopyData());
        buffer->RecordUpdate();
    }
}

// Returns the name of a buffer for the GPU to write stream 0 into, or 0 if that stream is empty or
// there is no copy. The buffer becomes the mesh's current one, so the next Draw reads the result.
unsigned VBOGLES30::GetTransformFeedbackBuffer()
{
    BufferManagerGLES30& pool = GetBufferManagerGLES30();
    // The draw reads every stream from this one buffer: the feedback
    // replaces stream 0, the copy supplies the rest.
    const int bytes = int(GetUsedSize());
    if (GetCopiedVertexCount() * GetStreamStride(0) <= 0 || !GetCopyData())
        return 0;
    // This is a reference to the slot, so GiveBack also nulls the ring entry. A buffer of another
    // binding is thus replaced in the same slot, and the step to the next slot happens only for a
    // feedback buffer still in use.
    DataBufferGLES30*& current = m_Ring[m_Current];
    if (current && current->GetBinding() != kDataBufferTransformFeedback)
        GiveBack(current);
    if (current && current->IsInUse())
    {
        m_Current = (m_Current + 1) % 3;
        if (m_Ring[m_Current] && m_Ring[m_Current]->GetBinding() != kDataBufferTransformFeedback)
            GiveBack(m_Ring[m_Current]);
    }
    // The slot is looked up again because m_Current may have moved; the earlier reference still
    // names the old slot.
    DataBufferGLES30*& chosen = m_Ring[m_Current];
    // A pooled buffer holds another mesh's bytes: the other streams come from the copy.
    const bool fresh = chosen == nullptr;
    if (fresh)
        chosen = pool.AcquireBuffer(bytes, kDataBufferTransformFeedback);
    if (fresh || !chosen->HasStorage() || chosen->GetSize() < bytes)
        chosen->Recreate(bytes, GetCopyData());
    chosen->RecordUpdate();
    return chosen->GetName();
}

// ---- Streamed geometry

StreamingVertexBufferGLES30::StreamingVertexBufferGLES30(GfxDeviceGLES20& device) : m_Device(device)
{
}

StreamingVertexBufferGLES30::~StreamingVertexBufferGLES30()
{
    ReleaseChunkBuffers();
    GiveBack(m_QuadIndices);
}

// A mapped buffer must be unmapped before the pool gets it back, since GL does not let a buffer
// with an ordinary mapping be used for drawing.
void StreamingVertexBufferGLES30::ReleaseChunkBuffers()
{
    if (m_VertexMapped && m_VertexBuffer)
        m_VertexBuffer->Unmap();
    if (m_IndexMapped && m_IndexBuffer)
        m_IndexBuffer->Unmap();
    m_VertexMapped = m_IndexMapped = false;
    GiveBack(m_VertexBuffer);
    GiveBack(m_IndexBuffer);
}

void StreamingVertexBufferGLES30::RecreateAfterContextLoss()
{
    // The mappings went with the context, so the flags are cleared without an unmap. Zero channels
    // make DrawChunk skip the lost chunk until GetChunk starts another.
    m_VertexMapped = m_IndexMapped = false;
    DropLost(m_VertexBuffer);
    DropLost(m_IndexBuffer);
    DropLost(m_QuadIndices);
    m_ChunkChannels = 0;
}

bool StreamingVertexBufferGLES30::GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode,
                                           void** outVertices, uint16_t** outIndices)
{
    // Starting a chunk gives up the buffers of the previous one, so that one can no longer be
    // drawn.
    ReleaseChunkBuffers();
    m_ChunkLent = true;
    m_ChunkChannels = channelMask;
    m_ChunkRenderMode = renderMode;
    m_ChunkStride = GetDefaultVertexStride(channelMask);
    m_ChunkVertices = m_ChunkIndices = 0;
    // The rounded size is what decides between buffer and client memory. At a stride of 24, 40
    // vertices take 960 bytes and stay in client memory, while 42 take 1008, round to 1024 and are
    // mapped if the device maps dynamic buffers.
    const size_t vertexBytes = RoundChunk(size_t(std::max(maxVertices, 0)) * size_t(m_ChunkStride));
    const size_t indexBytes =
        IsIndexedChunkMode(renderMode) ? RoundChunk(size_t(std::max(maxIndices, 0)) * sizeof(uint16_t)) : 0;
    const bool maps = GetGLESCaps().mapsDynamicBuffers;
    BufferManagerGLES30& pool = GetBufferManagerGLES30();
    if (maps && vertexBytes >= kClientChunkLimit)
    {
        m_VertexBuffer = pool.AcquireBuffer(int(vertexBytes), kDataBufferDynamicVertex);
        m_ChunkVertexMemory = static_cast<uint8_t*>(m_VertexBuffer->Map(0, int(vertexBytes), kChunkMapAccess));
        m_VertexMapped = m_ChunkVertexMemory != nullptr;
    }
    // Reached for small chunks, for devices that do not map, and when Map returned null; in that
    // last case the unusable buffer goes back first. The scratch only grows and holds at least one
    // byte, so the caller gets a real pointer even for zero vertices.
    if (!m_VertexMapped)
    {
        GiveBack(m_VertexBuffer);
        if (m_Vertices.size() < std::max<size_t>(vertexBytes, 1))
            m_Vertices.resize(std::max<size_t>(vertexBytes, 1));
        m_ChunkVertexMemory = m_Vertices.data();
    }
    m_ChunkIndexMemory = nullptr;
    if (indexBytes > 0)
    {
        if (maps && indexBytes >= kClientChunkLimit)
        {
            m_IndexBuffer = pool.AcquireBuffer(int(indexBytes), kDataBufferDynamicIndex);
            m_ChunkIndexMemory = static_cast<uint16_t*>(m_IndexBuffer->Map(0, int(indexBytes), kChunkMapAccess));
            m_IndexMapped = m_ChunkIndexMemory != nullptr;
        }
        if (!m_IndexMapped)
        {
            GiveBack(m_IndexBuffer);
            if (m_Indices.size() * sizeof(uint16_t) < indexBytes)
                m_Indices.resize(indexBytes / sizeof(uint16_t));
            m_ChunkIndexMemory = m_Indices.data();
        }
    }
    if (outVertices)
        *outVertices = m_ChunkVertexMemory;
    if (outIndices)
        *outIndices = m_ChunkIndexMemory;
    return true;
}

void StreamingVertexBufferGLES30::ReleaseChunk(int actualVertices, int actualIndices)
{
    // Comes first because the sizes below are computed from m_ChunkVertices and m_ChunkIndices,
    // which GetChunk set to 0.
    ClientStreamingVertexBuffer::ReleaseChunk(actualVertices, actualIndices);
    BufferManagerGLES30& pool = GetBufferManagerGLES30();
    const size_t vertexBytes = size_t(std::max(m_ChunkVertices, 0)) * size_t(m_ChunkStride);
    if (m_VertexMapped)
    {
        // With explicit flushing, GL guarantees only flushed bytes to reach the buffer. Just the
        // used part is flushed: 10 vertices of stride 24 are 240 bytes, flushed as 256. As the
        // reservation was rounded the same way, this stays inside the mapping while the actual
        // count does not exceed the requested one.
        m_VertexBuffer->FlushMappedRange(0, int(RoundChunk(vertexBytes)));
        m_VertexBuffer->Unmap();
        m_VertexMapped = false;
    }
    else if (vertexBytes >= kClientChunkLimit)
    {
        m_VertexBuffer = pool.AcquireBuffer(int(RoundChunk(vertexBytes)), kDataBufferDynamicVertex);
        m_VertexBuffer->Upload(0, int(vertexBytes), m_ChunkVertexMemory);
    }
    const size_t indexBytes = size_t(std::max(m_ChunkIndices, 0)) * sizeof(uint16_t);
    if (m_IndexMapped)
    {
        m_IndexBuffer->FlushMappedRange(0, int(RoundChunk(indexBytes)));
        m_IndexBuffer->Unmap();
        m_IndexMapped = false;
    }
    else if (indexBytes >= kClientChunkLimit)
    {
        m_IndexBuffer = pool.AcquireBuffer(int(RoundChunk(indexBytes)), kDataBufferDynamicIndex);
        m_IndexBuffer->Upload(0, int(indexBytes), m_ChunkIndexMemory);
    }
}

// The pattern for n quads is the start of the pattern for more, so a buffer that is large enough
// serves as it is. Each quad takes 12 bytes, six 16-bit indices. A buffer that is too small is
// refilled in place, or swapped for another if the GPU still reads it.
unsigned StreamingVertexBufferGLES30::EnsureQuadIndexBuffer(int quads)
{
    const int bytes = quads * 12;
    if (m_QuadIndices && m_QuadIndices->GetSize() >= bytes)
        return m_QuadIndices->GetName();
    if (m_QuadIndices && m_QuadIndices->IsInUse())
        GiveBack(m_QuadIndices);
    if (!m_QuadIndices)
        m_QuadIndices = GetBufferManagerGLES30().AcquireBuffer(bytes, kDataBufferStaticIndex);
    std::vector<uint16_t> indices;
    FillGLESQuadIndices(indices, quads);
    m_QuadIndices->Recreate(bytes, indices.data());
    return m_QuadIndices->GetName();
}

void StreamingVertexBufferGLES30::DrawChunk(const ChannelAssignments& channels)
{
    if (m_ChunkChannels == 0 || m_ChunkLent || m_ChunkVertices == 0)
        return;
    // After an unmap or upload the buffer's name is not 0 and the draw reads the buffer; the
    // memory pointer counts only where the name is 0. Nothing is released here, so a chunk can be
    // drawn repeatedly.
    const GLESChunk chunk = {m_ChunkChannels,
                             m_ChunkStride,
                             m_ChunkRenderMode,
                             m_ChunkVertices,
                             m_ChunkIndices,
                             m_VertexBuffer ? m_VertexBuffer->GetName() : 0u,
                             m_ChunkVertexMemory,
                             m_IndexBuffer ? m_IndexBuffer->GetName() : 0u,
                             m_ChunkIndexMemory};
    // The callback may replace m_QuadIndices during the draw, so the flag, not an earlier pointer,
    // tells whether the buffer now held was used.
    bool usedQuads = false;
    DrawGLESChunk(m_Device, channels, chunk, [&](int quads) {
        usedQuads = true;
        return EnsureQuadIndexBuffer(quads);
    });
    if (m_VertexBuffer)
        m_VertexBuffer->RecordRender();
    if (m_IndexBuffer)
        m_IndexBuffer->RecordRender();
    if (usedQuads && m_QuadIndices)
        m_QuadIndices->RecordRender();
}
