/*
 * Draws meshes and streamed geometry on OpenGL ES from GL buffers or straight from client memory,
 * with 16-bit indices. A mesh keeps a CPU copy of its data, uploads it on each update, and can
 * rebuild its buffers from that copy after a lost context. Streamed geometry is lent as a chunk,
 * written by the caller, committed into a ring of buffers on release and then drawn. Index lists
 * supplied with a mesh draw borrow the same rings through the device's dynamic buffer. The draw
 * functions leave both buffer targets unbound.
 */
#include "Runtime/GraphicsDevice/GLES/VBOGLES20.h"

#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"

#include <algorithm>
#include <cstring>

using namespace gles;

namespace
{
// Dynamic data this small stays in client memory on GPUs that read it well.
constexpr size_t kClientMemoryLimit = 1024;
} // namespace

// Quads fall into the default: OpenGL ES has no quad mode, and their indices are turned into
// triangles before the draw.
unsigned GLESDrawModeOf(GfxPrimitiveType topology)
{
    switch (topology)
    {
    case kPrimitiveTriangleStripDeprecated: return GL_TRIANGLE_STRIP;
    case kPrimitiveLines: return GL_LINES;
    case kPrimitiveLineStrip: return GL_LINE_STRIP;
    case kPrimitivePoints: return GL_POINTS;
    default: return GL_TRIANGLES;
    }
}

namespace
{
void CountUpload(GfxDeviceStats& stats, bool indices, size_t bytes)
{
    if (!stats.IsActive())
        return;
    GfxDeviceStats::DrawStats& draw = stats.GetWritableDrawStats();
    ++(indices ? draw.ibUploads : draw.vboUploads);
    (indices ? draw.ibUploadBytes : draw.vboUploadBytes) += static_cast<int32_t>(bytes);
}
} // namespace

// Splits each quad along its first and third corner, so 0 1 2 3 becomes 0 1 2 and 0 2 3. The
// output needs room for quadIndexCount / 4 * 6 indices and must not overlap the input. Indices
// beyond the last whole quad are ignored: 10 in give 12 out.
void GLESQuadsToTriangles(const uint16_t* quads, uint32_t quadIndexCount, uint16_t* out)
{
    const uint32_t quadCount = quadIndexCount / 4;
    for (uint32_t q = 0; q < quadCount; ++q)
    {
        const uint16_t* in = quads + q * 4;
        uint16_t* triangles = out + size_t(q) * 6;
        triangles[0] = in[0], triangles[1] = in[1], triangles[2] = in[2];
        triangles[3] = in[0], triangles[4] = in[2], triangles[5] = in[3];
    }
}

// Bit n stands for channel n, and a dimension of 0 means that the mesh lacks the channel. Channels
// 0 and 3 alone give 9.
uint32_t GLESChannelsPresent(const ChannelInfo* channels)
{
    uint32_t mask = 0;
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if (channels[channel].dimension != 0)
            mask |= 1u << channel;
    return mask;
}

namespace
{
// Registers a GL buffer's bytes under the address of its size record.
void RegisterBufferMemory(size_t& record, size_t bytes)
{
    // The record's own address is the registration key, so the variable must not move while it is
    // non-zero. An old size is taken off first, and passing 0 bytes just unregisters.
    if (record)
        UnregisterExternalAllocation(&record);
    record = bytes;
    if (bytes)
        RegisterExternalAllocation(&record, bytes, nullptr, __FILE__, __LINE__);
}

bool StaysInClientMemory(bool dynamic, size_t bytes)
{
    const GLESCapabilities& glesCaps = GetGLESCaps();
    // The result can change from one upload to the next, as a mesh grows past the limit or stops
    // being dynamic. The upload functions therefore delete buffers that are no longer wanted.
    return dynamic && GetGfxThreadingMode() != kGfxThreadingModeThreaded && glesCaps.prefersClientMemoryBuffers &&
           !glesCaps.keepsSmallBuffersInClientMemory && bytes <= kClientMemoryLimit;
}

// Uses glUnmapBuffer where it was loaded, else the OES extension's entry point, and reports
// GL_FALSE when there is neither.
GLboolean UnmapArrayBuffer()
{
    const GLESExtensionFunctions& f = GetGLESExtensionFunctions();
    if (f.glUnmapBuffer)
        return f.glUnmapBuffer(GL_ARRAY_BUFFER);
    return glUnmapBufferOES ? glUnmapBufferOES(GL_ARRAY_BUFFER) : GLboolean(GL_FALSE);
}

// The cast is unchecked: the device's dynamic VBO has to be a StreamingVertexBufferGLES20.
StreamingVertexBufferGLES20& DynamicBufferOf(GfxDeviceGLES20& device)
{
    return static_cast<StreamingVertexBufferGLES20&>(device.GetDynamicVBO());
}
} // namespace

VBOGLES20::VBOGLES20(GfxDeviceGLES20& device) : m_Device(device)
{
}

VBOGLES20::~VBOGLES20()
{
    ReleaseGLBuffers();
}

// Names and size records go back to zero, so a later upload generates buffers afresh and a second
// call deletes nothing.
void VBOGLES20::ReleaseGLBuffers()
{
    for (int i = 0; i < 3; ++i)
    {
        if (m_VertexBuffers[i])
            glDeleteBuffers(1, &m_VertexBuffers[i]);
        m_VertexBuffers[i] = 0;
        RegisterBufferMemory(m_VertexBufferBytes[i], 0);
    }
    if (m_IndexBuffer)
        glDeleteBuffers(1, &m_IndexBuffer);
    m_IndexBuffer = 0;
    RegisterBufferMemory(m_IndexBufferBytes, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Brings the GL buffers in line with the CPU copy. A dynamic mesh has three buffers, so that
// mapping can write one while the GPU may still read another; a static mesh has one.
void VBOGLES20::UploadVertexStreams(bool recreate)
{
    const bool dynamic = GetVertexStreamMode(0) == kStreamModeDynamic;
    const int count = dynamic ? 3 : 1;
    // A mesh that became static reads only its first buffer.
    for (int i = count; i < 3; ++i)
        if (m_VertexBuffers[i])
        {
            glDeleteBuffers(1, &m_VertexBuffers[i]);
            m_VertexBuffers[i] = 0;
            RegisterBufferMemory(m_VertexBufferBytes[i], 0);
        }
    // Every buffer in use receives the whole block below, so starting again at buffer 0 loses
    // nothing.
    m_BufferCount = count;
    m_CurrentBuffer = 0;
    const size_t bytes = GetUsedSize();
    m_VertexUsesBuffer = bytes > 0 && !StaysInClientMemory(dynamic, bytes);
    // A mesh that is empty, or small enough for client memory, gives up its buffers here. Draws
    // then read the CPU copy directly.
    if (!m_VertexUsesBuffer)
    {
        for (int i = 0; i < 3; ++i)
            if (m_VertexBuffers[i])
            {
                glDeleteBuffers(1, &m_VertexBuffers[i]);
                m_VertexBuffers[i] = 0;
                RegisterBufferMemory(m_VertexBufferBytes[i], 0);
            }
        return;
    }
    const GLenum usage = dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW;
    for (int i = 0; i < count; ++i)
    {
        if (!m_VertexBuffers[i])
            glGenBuffers(1, &m_VertexBuffers[i]);
        glBindBuffer(GL_ARRAY_BUFFER, m_VertexBuffers[i]);
        // Storage is made anew only when the data outgrew it.
        if (recreate || m_VertexBufferBytes[i] < bytes)
        {
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), GetCopyData(), usage);
            RegisterBufferMemory(m_VertexBufferBytes[i], bytes);
        }
        else
            glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), GetCopyData());
        // Counted once per buffer, so updating a dynamic mesh of 4000 bytes shows as three uploads
        // and 12000 bytes.
        CountUpload(m_Device.GetFrameStats(), false, bytes);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Indices have a single buffer whose storage is specified whole each time, so unlike the vertex
// streams there is no rotation and no size comparison. With client memory chosen, m_IndexBuffer is
// 0 and DrawVBO passes pointers into m_Indices.
void VBOGLES20::UploadIndices()
{
    const size_t bytes = m_Indices.size() * sizeof(uint16_t);
    const bool dynamic = AreIndicesDynamic();
    if (StaysInClientMemory(dynamic, bytes))
    {
        if (m_IndexBuffer)
            glDeleteBuffers(1, &m_IndexBuffer);
        m_IndexBuffer = 0;
        RegisterBufferMemory(m_IndexBufferBytes, 0);
        return;
    }
    if (!m_IndexBuffer)
        glGenBuffers(1, &m_IndexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_IndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(bytes), m_Indices.empty() ? nullptr : m_Indices.data(),
                 dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    RegisterBufferMemory(m_IndexBufferBytes, bytes);
    CountUpload(m_Device.GetFrameStats(), true, bytes);
}

void VBOGLES20::UpdateVertexData(const VertexBufferData& data)
{
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    // Taken before CopyVertexData replaces the block, since a larger size afterwards is what
    // forces new storage.
    const size_t before = GetUsedSize();
    CopyVertexData(data, false);
    UploadVertexStreams(GetUsedSize() > before);
}

void VBOGLES20::UpdateIndexData(const IndexBufferData& data)
{
    // The indices are read as 16-bit values and copied, so the caller's array is not needed after
    // the call. A null pointer or a count of 0 leaves the mesh without indices.
    const uint16_t* indices = static_cast<const uint16_t*>(data.indices);
    if (indices && data.count > 0)
        m_Indices.assign(indices, indices + data.count);
    else
        m_Indices.clear();
    UploadIndices();
}

// The old names died with the context and are zeroed, not deleted, because the new context may
// already use the same numbers for other buffers. Both uploads then refill from the CPU copies.
void VBOGLES20::RestoreAfterContextLoss()
{
    for (int i = 0; i < 3; ++i)
    {
        m_VertexBuffers[i] = 0;
        RegisterBufferMemory(m_VertexBufferBytes[i], 0);
    }
    m_IndexBuffer = 0;
    RegisterBufferMemory(m_IndexBufferBytes, 0);
    UploadVertexStreams(true);
    UploadIndices();
}

// Common end of the mesh draws. The caller must have bound the element buffer that goes with its
// arguments: 0 with clientIndices, or the buffer that indexOffset counts bytes into. Quads must
// arrive already converted to triangle indices.
void VBOGLES20::Draw(const ChannelAssignments& channels, GfxPrimitiveType topology, uint32_t indexCount,
                     const uint16_t* clientIndices, size_t indexOffset, uint32_t vertexCount)
{
    if (indexCount == 0 || !GetCopyData())
        return;
    // The copy's layout: each stream at its offset in the block.
    StreamInfo streams[kMaxVertexStreams];
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
    {
        streams[stream].offset = static_cast<uint32_t>(GetStreamOffset(stream));
        streams[stream].stride = static_cast<uint8_t>(GetStreamStride(stream));
    }
    // A name of 0 selects client memory. The attributes are then set up against the CPU copy,
    // while with a buffer bound the base is null and the stream offsets count from the buffer's
    // start.
    const unsigned vertexBuffer = GetCurrentVertexBuffer();
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    m_Device.SetupVertexAttributes(channels, m_Channels, streams, vertexBuffer ? nullptr : GetCopyData(),
                                   GLESChannelsPresent(m_Channels));
    // Set before BeforeDrawCall, so that the state it works from already names the primitive about
    // to be drawn.
    m_Device.GetState().primitiveType = topology == kPrimitiveQuads ? kPrimitiveTriangles : topology;
    m_Device.BeforeDrawCall(false);
    // With an element buffer bound, glDrawElements takes its last argument as a byte offset into
    // that buffer, hence the cast from an integer.
    const void* indices = clientIndices ? static_cast<const void*>(clientIndices)
                                        : reinterpret_cast<const void*>(static_cast<uintptr_t>(indexOffset));
    glDrawElements(GLESDrawModeOf(topology), GLsizei(indexCount), GL_UNSIGNED_SHORT, indices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_Device.GetFrameStats().AddDrawCall(
        GetPrimitiveCount(int(indexCount), topology == kPrimitiveQuads ? kPrimitiveTriangles : topology),
        int(vertexCount));
}

void VBOGLES20::DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                        GfxPrimitiveType topology, uint32_t, uint32_t vertexCount)
{
    // A mesh that never got indices has nothing to draw them from.
    if (!HoldsIndexRange(firstIndexByte, indexCount))
        return;
    // firstIndexByte counts bytes and an index takes two, so byte 12 is index 6. The buffer path
    // below passes the byte offset on unchanged.
    const uint16_t* first = m_Indices.data() + firstIndexByte / 2;
    // The stored index buffer holds four indices a quad, which GL cannot draw, so quads take the
    // converting path from the CPU copy.
    if (topology == kPrimitiveQuads)
    {
        DrawCustomIndexed(channels, first, indexCount, topology, 0, 0, vertexCount);
        return;
    }
    if (m_IndexBuffer)
    {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_IndexBuffer);
        Draw(channels, topology, indexCount, nullptr, firstIndexByte, vertexCount);
    }
    else
    {
        // With a buffer still bound, GL would read the client pointer as an offset into it.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        Draw(channels, topology, indexCount, first, 0, vertexCount);
    }
}

void VBOGLES20::DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                                  GfxPrimitiveType topology, uint32_t, uint32_t, uint32_t drawVertexCount)
{
    if (!indices || indexCount == 0)
        return;
    // The division comes first, so an incomplete quad is dropped: 8 indices give 12 and 7 give 6.
    // Fewer than 4 give 0, and nothing is drawn.
    const uint32_t count = topology == kPrimitiveQuads ? indexCount / 4 * 6 : indexCount;
    if (count == 0)
        return;
    const size_t bytes = size_t(count) * sizeof(uint16_t);
    // Mali reads client indices well; elsewhere they go through a ring buffer.
    if (GetGLESCaps().prefersClientIndexMemory)
    {
        const uint16_t* source = indices;
        if (topology == kPrimitiveQuads)
        {
            // The scratch array is a member, so its memory is reused from draw to draw. It must
            // stay untouched until Draw returns, since GL reads it during the call.
            m_QuadScratch.resize(count);
            GLESQuadsToTriangles(indices, indexCount, m_QuadScratch.data());
            source = m_QuadScratch.data();
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        Draw(channels, topology, count, source, 0, drawVertexCount);
        return;
    }
    StreamingVertexBufferGLES20& dynamic = DynamicBufferOf(m_Device);
    // Asks for memory that ends up in a GL buffer. Without an index ring the answer is null and
    // the draw is skipped.
    uint16_t* chunk = static_cast<uint16_t*>(dynamic.AcquireDynamicChunk(true, bytes, true));
    if (!chunk)
        return;
    if (topology == kPrimitiveQuads)
        GLESQuadsToTriangles(indices, indexCount, chunk);
    else
        std::memcpy(chunk, indices, bytes);
    // The commit has to come before the bind: it uploads or unmaps the data, and it alone tells
    // which buffer of the ring received it.
    const unsigned buffer = dynamic.CommitDynamicChunk(true, bytes, true);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    Draw(channels, topology, count, nullptr, 0, drawVertexCount);
}

// Lends memory for writing one stream: the GL buffer itself where the driver can map the needed
// range, else the CPU copy, which UnmapVertexStream then uploads. m_MappedOnGPU records which of
// the two happened. Static streams and streams without data are refused.
bool VBOGLES20::MapVertexStream(VertexStreamMapping& out, int stream)
{
    if (!IsStream(stream) || GetVertexStreamMode(stream) == kStreamModeStatic || !GetStreamDataPointer(stream))
        return false;
    // Moves on to the buffer used longest ago, 0, 1, 2 and back to 0, so that the write is less
    // likely to wait for a draw that still reads the last one.
    if (GetVertexStreamMode(0) == kStreamModeDynamic && m_VertexUsesBuffer)
        m_CurrentBuffer = (m_CurrentBuffer + 1) % m_BufferCount;
    const GLESCapabilities& glesCaps = GetGLESCaps();
    const size_t offset = GetStreamOffset(stream);
    const size_t bytes = size_t(GetStreamStride(stream)) * size_t(GetCopiedVertexCount());
    // True when this stream fills the whole block. glMapBufferOES can map nothing smaller than the
    // buffer, so without range mapping the other cases go through the CPU copy.
    const bool whole = offset == 0 && bytes >= GetUsedSize();
    m_MappedOnGPU = false;
    if (!m_VertexUsesBuffer || !(glesCaps.hasMapBufferRange || (glesCaps.hasMapBuffer && whole)))
        return CpuCopyVBO::MapVertexStream(out, stream);

    const GLESExtensionFunctions& f = GetGLESExtensionFunctions();
    glBindBuffer(GL_ARRAY_BUFFER, m_VertexBuffers[m_CurrentBuffer]);
    void* mapped = nullptr;
    // Both flags let the driver throw away the old bytes of the mapped range instead of waiting
    // for them. The caller must therefore write the complete stream, as what it leaves out is
    // undefined.
    if (glesCaps.hasMapBufferRange)
        mapped = f.glMapBufferRange(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(bytes),
                                    GL_MAP_WRITE_BIT |
                                        (whole ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_INVALIDATE_RANGE_BIT));
    else
    {
        mapped = f.glMapBufferOES(GL_ARRAY_BUFFER, GL_WRITE_ONLY_OES);
        if (mapped)
            mapped = static_cast<uint8_t*>(mapped) + offset;
    }
    // A mapping belongs to the buffer object, so it survives the unbinding.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (!mapped)
        return false;
    m_MappedOnGPU = true;
    m_StreamMapped[stream] = true;
    out.data = mapped;
    out.channelMask = m_StreamChannels[stream];
    out.stride = GetStreamStride(stream);
    out.vertexCount = GetCopiedVertexCount();
    return true;
}

void VBOGLES20::UnmapVertexStream(int stream)
{
    if (!IsVertexStreamMapped(stream))
        return;
    CpuCopyVBO::UnmapVertexStream(stream);
    if (!m_VertexUsesBuffer)
        return;
    // This must be the buffer that MapVertexStream chose, so m_CurrentBuffer may not change while
    // a stream is mapped.
    glBindBuffer(GL_ARRAY_BUFFER, m_VertexBuffers[m_CurrentBuffer]);
    if (m_MappedOnGPU)
        UnmapArrayBuffer();
    else
    {
        // The whole block is sent, not just this stream, because the buffer now current may hold
        // older data for the others than the CPU copy does.
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(GetUsedSize()), GetCopyData());
        CountUpload(m_Device.GetFrameStats(), false, GetUsedSize());
    }
    m_MappedOnGPU = false;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---- Buffer rings

void GLESBufferRing::Create(unsigned target, int count, size_t capacity, bool mapped)
{
    // Releases what an earlier Create made, so a ring can be set up again with other parameters.
    Destroy();
    m_Target = target;
    m_Mapped = mapped;
    // Rounded up to a multiple of 8, so 10 becomes 16 and 8096 stays as it is. Recreate goes back
    // to this size, even if buffers have grown since.
    m_InitialCapacity = (capacity + 7) & ~size_t(7);
    m_Buffers.assign(size_t(std::max(count, 1)), 0);
    m_Capacities.assign(m_Buffers.size(), 0);
    glGenBuffers(GLsizei(m_Buffers.size()), m_Buffers.data());
    for (size_t i = 0; i < m_Buffers.size(); ++i)
    {
        glBindBuffer(m_Target, m_Buffers[i]);
        glBufferData(m_Target, GLsizeiptr(m_InitialCapacity), nullptr, GL_STREAM_DRAW);
        m_Capacities[i] = m_InitialCapacity;
    }
    glBindBuffer(m_Target, 0);
    // A mapped ring writes the buffer itself where the driver maps buffers.
    if (!(m_Mapped && GetGLESCaps().hasMapBuffer))
        m_Staging.assign(m_InitialCapacity, 0);
    // m_Current is the buffer the next commit writes, and m_Last is the one the last commit wrote,
    // -1 before the first.
    m_Current = 0;
    m_Last = -1;
}

void GLESBufferRing::Destroy()
{
    // The entry point is tested as well, so a ring can be destroyed when the GL functions are not
    // loaded.
    if (!m_Buffers.empty() && glDeleteBuffers)
        glDeleteBuffers(GLsizei(m_Buffers.size()), m_Buffers.data());
    m_Buffers.clear();
    m_Capacities.clear();
    m_Staging.clear();
    m_Current = 0;
    m_Last = -1;
    m_MappedPointer = nullptr;
}

void GLESBufferRing::Recreate()
{
    if (m_Buffers.empty())
        return;
    const int count = int(m_Buffers.size());
    // The names belonged to the lost context: nothing to delete.
    m_Buffers.clear();
    // Target, count, initial size and mapping mode are those of the first Create. The list is
    // already empty here, so the Destroy inside Create deletes no names.
    Create(m_Target, count, m_InitialCapacity, m_Mapped);
}

// Returns memory for at least size bytes, to be filled before Commit. One request can be open per
// ring: the next Acquire returns the same staging memory, possibly moved by the resize, or orphans
// the mapped buffer. Null means that the ring does not exist or that the driver could not map.
void* GLESBufferRing::Acquire(size_t size)
{
    if (m_Buffers.empty())
        return nullptr;
    size = (size + 7) & ~size_t(7);
    if (m_Mapped && GetGLESCaps().hasMapBuffer)
    {
        // Orphaned first, so that the map does not wait for the last draw.
        glBindBuffer(m_Target, m_Buffers[0]);
        // The capacity can grow but does not shrink, so after one large request later ones orphan
        // at that size as well.
        m_Capacities[0] = std::max(m_Capacities[0], size);
        glBufferData(m_Target, GLsizeiptr(m_Capacities[0]), nullptr, GL_STREAM_DRAW);
        m_MappedPointer = GetGLESExtensionFunctions().glMapBufferOES(m_Target, GL_WRITE_ONLY_OES);
        glBindBuffer(m_Target, 0);
        return m_MappedPointer;
    }
    if (m_Staging.size() < size)
        m_Staging.resize(size);
    return m_Staging.data();
}

// Makes the written bytes visible to GL and returns the buffer to draw from, 0 for a ring that
// does not exist. The size may be smaller than the one acquired.
unsigned GLESBufferRing::Commit(size_t size)
{
    if (m_Buffers.empty())
        return 0;
    if (m_Mapped)
    {
        glBindBuffer(m_Target, m_Buffers[0]);
        const GLESExtensionFunctions& f = GetGLESExtensionFunctions();
        // A buffer must be unmapped before GL may draw from it. When there was no mapping, the
        // staging memory is uploaded in its place.
        if (GetGLESCaps().hasMapBuffer && m_MappedPointer)
            f.glUnmapBuffer ? f.glUnmapBuffer(m_Target) : glUnmapBufferOES(m_Target);
        else if (!m_Staging.empty())
            glBufferData(m_Target, GLsizeiptr(std::min(size, m_Staging.size())), m_Staging.data(), GL_STREAM_DRAW);
        glBindBuffer(m_Target, 0);
        m_MappedPointer = nullptr;
        m_Current = 0;
        m_Last = 0;
        return m_Buffers[0];
    }
    // Limits the upload to what the staging memory holds, so the copy cannot read past its end.
    size = std::min(size, m_Staging.size());
    m_Last = m_Current;
    // Advancing with every commit means that, in a ring of 32, a buffer is written again after 31
    // other commits, when the GPU has probably finished reading it.
    m_Current = (m_Current + 1) % int(m_Buffers.size());
    const size_t last = size_t(m_Last);
    glBindBuffer(m_Target, m_Buffers[last]);
    // Storage is specified anew only when this buffer is too small. The buffers of a ring grow one
    // by one, so their capacities may differ.
    if (m_Capacities[last] < size)
    {
        glBufferData(m_Target, GLsizeiptr(size), m_Staging.data(), GL_STREAM_DRAW);
        m_Capacities[last] = size;
    }
    else if (size > 0)
        glBufferSubData(m_Target, 0, GLsizeiptr(size), m_Staging.data());
    glBindBuffer(m_Target, 0);
    return m_Buffers[last];
}

// When neither ring exists the small one is returned, and its Acquire then gives null.
GLESBufferRing& SelectGLESBufferRing(GLESBufferRing& small, GLESBufferRing& large, size_t size)
{
    if (!large.Exists())
        return small;
    if (!small.Exists())
        return large;
    // What does not fit the small buffers, or a small ring grown to a
    // quarter of the large one, takes the large ring.
    const size_t smallCapacity = small.GetCurrentCapacity();
    // With vertex rings of 8096 and 32768 bytes, 8096 * 2 = 16192 lies below 16384, so a request
    // of 7168 bytes stays in the small ring. One of 8192 exceeds 8096 and goes to the large ring.
    if (smallCapacity < size || smallCapacity * 2 >= large.GetCurrentCapacity() / 2)
        return large;
    return small;
}

// ---- Streamed geometry

StreamingVertexBufferGLES20::StreamingVertexBufferGLES20(GfxDeviceGLES20& device) : m_Device(device)
{
    CreateRings();
}

StreamingVertexBufferGLES20::~StreamingVertexBufferGLES20() = default;

void StreamingVertexBufferGLES20::CreateRings()
{
    const GLESCapabilities& glesCaps = GetGLESCaps();
    // Without a context (or on Mali, which reads client memory best) everything streams from client memory.
    if (!HasEGLContext() || (glesCaps.prefersClientMemoryBuffers && glesCaps.prefersClientIndexMemory))
        return;
    // A mapped ring orphans its single buffer at each use, so it needs neither further buffers nor
    // a large companion.
    if (glesCaps.usesMappedBufferRings)
    {
        m_SmallVertices.Create(GL_ARRAY_BUFFER, 1, 32768, true);
        m_SmallIndices.Create(GL_ELEMENT_ARRAY_BUFFER, 1, 8096, true);
        return;
    }
    m_SmallVertices.Create(GL_ARRAY_BUFFER, 32, 8096, false);
    m_SmallIndices.Create(GL_ELEMENT_ARRAY_BUFFER, 16, 4096, false);
    m_LargeVertices.Create(GL_ARRAY_BUFFER, 32, 32768, false);
    m_LargeIndices.Create(GL_ELEMENT_ARRAY_BUFFER, 32, 16384, false);
}

void StreamingVertexBufferGLES20::RecreateAfterContextLoss()
{
    // No rings may simply mean that there was no context at construction, so creation is tried
    // again. Otherwise the existing ones are rebuilt, and Recreate passes over those that were
    // never made.
    if (!UsesRings() && !m_SmallIndices.Exists())
    {
        CreateRings();
        return;
    }
    for (GLESBufferRing* ring : {&m_SmallVertices, &m_LargeVertices, &m_SmallIndices, &m_LargeIndices})
        ring->Recreate();
}

bool StreamingVertexBufferGLES20::UsesClientVertices() const
{
    return GetGLESCaps().prefersClientMemoryBuffers || !UsesRings();
}

bool StreamingVertexBufferGLES20::UsesClientIndices() const
{
    return GetGLESCaps().prefersClientMemoryBuffers || !m_SmallIndices.Exists();
}

// Lends memory for up to maxVertices vertices and maxIndices indices, either client memory or a
// ring's. The caller writes it, calls ReleaseChunk with the counts really used, and may then call
// DrawChunk. The index pointer is null for modes without indices.
bool StreamingVertexBufferGLES20::GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode,
                                           void** outVertices, uint16_t** outIndices)
{
    m_ChunkLent = true;
    m_ChunkChannels = channelMask;
    m_ChunkRenderMode = renderMode;
    m_ChunkStride = GetDefaultVertexStride(channelMask);
    m_ChunkVertexRing = m_ChunkIndexRing = nullptr;
    // Whole kilobytes, so that a ring's buffers grow seldom.
    const size_t vertexBytes = (size_t(maxVertices > 0 ? maxVertices : 8) * size_t(m_ChunkStride) + 1023) & ~size_t(1023);
    m_ReservedVertexBytes = vertexBytes;
    if (UsesClientVertices())
    {
        // A new vector is made instead of resizing, which avoids copying old contents that the
        // caller will overwrite anyway.
        if (m_Vertices.size() < vertexBytes)
            m_Vertices = std::vector<uint8_t>(vertexBytes);
        m_ChunkVertexMemory = m_Vertices.data();
    }
    else
    {
        m_ChunkVertexRing = &SelectGLESBufferRing(m_SmallVertices, m_LargeVertices, vertexBytes);
        m_ChunkVertexMemory = static_cast<uint8_t*>(m_ChunkVertexRing->Acquire(vertexBytes));
    }
    m_ChunkIndexMemory = nullptr;
    if (maxIndices > 0 && IsIndexedChunkMode(renderMode))
    {
        // The same rounding as for vertices: 100 indices are 200 bytes and reserve 1024.
        const size_t indexBytes = (size_t(maxIndices) * sizeof(uint16_t) + 1023) & ~size_t(1023);
        if (UsesClientIndices())
        {
            if (m_Indices.size() * sizeof(uint16_t) < indexBytes)
                m_Indices = std::vector<uint16_t>(indexBytes / sizeof(uint16_t));
            m_ChunkIndexMemory = m_Indices.data();
        }
        else
        {
            m_ChunkIndexRing = &SelectGLESBufferRing(m_SmallIndices, m_LargeIndices, indexBytes);
            m_ChunkIndexMemory = static_cast<uint16_t*>(m_ChunkIndexRing->Acquire(indexBytes));
        }
    }
    if (outVertices)
        *outVertices = m_ChunkVertexMemory;
    if (outIndices)
        *outIndices = m_ChunkIndexMemory;
    // Happens when a ring could not map its buffer. Clearing the channel mask makes a following
    // DrawChunk do nothing.
    if (!m_ChunkVertexMemory)
    {
        m_ChunkLent = false;
        m_ChunkChannels = 0;
        return false;
    }
    return true;
}

void StreamingVertexBufferGLES20::ReleaseChunk(int actualVertices, int actualIndices)
{
    // The base class runs first, because the commits below take their sizes from m_ChunkVertices
    // and m_ChunkIndices and not from the arguments.
    ClientStreamingVertexBuffer::ReleaseChunk(actualVertices, actualIndices);
    m_ChunkVertexBuffer = m_ChunkVertexRing
                              ? m_ChunkVertexRing->Commit(size_t(m_ChunkVertices) * size_t(m_ChunkStride))
                              : 0;
    // A buffer name of 0 tells the draw to read the chunk's client memory instead.
    m_ChunkIndexBuffer =
        m_ChunkIndexRing ? m_ChunkIndexRing->Commit(size_t(m_ChunkIndices) * sizeof(uint16_t)) : 0;
}

// Lends raw memory outside the chunk protocol, to be followed by CommitDynamicChunk with the same
// indices flag. With needsBuffer set the data must end up in a GL buffer, so null is returned when
// no ring can provide one.
void* StreamingVertexBufferGLES20::AcquireDynamicChunk(bool indices, size_t size, bool needsBuffer)
{
    GLESBufferRing*& ring = m_DynamicRings[indices ? 1 : 0];
    // Cleared first, so that a commit after a client-memory request finds no ring and returns 0.
    ring = nullptr;
    if ((GetGLESCaps().prefersClientMemoryBuffers && !needsBuffer) ||
        !(indices ? m_SmallIndices.Exists() : UsesRings()))
    {
        if (indices)
        {
            // The size is in bytes and may be odd: 5 bytes give (5 + 1) / 2 = 3 indices.
            if (m_Indices.size() * sizeof(uint16_t) < size)
                m_Indices = std::vector<uint16_t>((size + 1) / sizeof(uint16_t));
            return needsBuffer ? nullptr : m_Indices.data();
        }
        if (m_Vertices.size() < size)
            m_Vertices = std::vector<uint8_t>(size);
        return needsBuffer ? nullptr : m_Vertices.data();
    }
    ring = indices ? &SelectGLESBufferRing(m_SmallIndices, m_LargeIndices, size)
                   : &SelectGLESBufferRing(m_SmallVertices, m_LargeVertices, size);
    return ring->Acquire(size);
}

unsigned StreamingVertexBufferGLES20::CommitDynamicChunk(bool indices, size_t size, bool)
{
    // Vertices and indices have a slot each, so one request of either kind can be open at the same
    // time. Emptying the slot afterwards makes a second commit return 0 without advancing the
    // ring.
    GLESBufferRing*& ring = m_DynamicRings[indices ? 1 : 0];
    const unsigned buffer = ring ? ring->Commit(size) : 0;
    ring = nullptr;
    return buffer;
}

// Draws one chunk from the description alone, without touching the streaming buffer that produced
// it. quadIndexBuffer is called just for quad chunks and must return an element buffer with six
// indices for each of the quads asked for.
void DrawGLESChunk(GfxDeviceGLES20& device, const ChannelAssignments& channels, const GLESChunk& chunk,
                   const std::function<unsigned(int quads)>& quadIndexBuffer)
{
    // The default layout: each channel of the mask in order, interleaved.
    ChannelInfo layout[kShaderChannelCount];
    StreamInfo streams[kMaxVertexStreams];
    streams[0].channelMask = chunk.channels;
    streams[0].stride = static_cast<uint8_t>(chunk.stride);
    int offset = 0;
    // Offsets add up over the channels present: if the first takes 12 bytes, the next one starts
    // at 12, whatever its number. The writer must have packed the vertices in the same order and
    // with the given stride.
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if (chunk.channels & (1u << channel))
        {
            layout[channel].offset = static_cast<uint8_t>(offset);
            layout[channel].format = static_cast<uint8_t>(GetDefaultChannelFormat(channel));
            layout[channel].dimension = static_cast<uint8_t>(GetDefaultChannelDimension(channel));
            offset += GetDefaultChannelByteSize(channel);
        }
    GLESDeviceState& state = device.GetState();
    // Both quad modes count as triangles here, since that is what is handed to GL.
    state.primitiveType = chunk.renderMode == kChunkIndexedPoints ? kPrimitivePoints
                          : chunk.renderMode == kChunkIndexedLines ? kPrimitiveLines
                          : (chunk.renderMode == kChunkTriangleStrip || chunk.renderMode == kChunkIndexedTriangleStrip)
                              ? kPrimitiveTriangleStripDeprecated
                              : kPrimitiveTriangles;
    // Bound before the attribute setup, because GL ties each attribute pointer to the array buffer
    // bound at that moment.
    glBindBuffer(GL_ARRAY_BUFFER, chunk.vertexBuffer);
    device.SetupVertexAttributes(channels, layout, streams, chunk.vertexBuffer ? nullptr : chunk.vertexMemory,
                                   chunk.channels);
    device.BeforeDrawCall(false);

    GfxDeviceStats& stats = device.GetFrameStats();
    const void* indices = chunk.indexBuffer ? nullptr : static_cast<const void*>(chunk.indexMemory);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, chunk.indexBuffer);
    switch (chunk.renderMode)
    {
    case kChunkTriangleStrip:
        glDrawArrays(GL_TRIANGLE_STRIP, 0, chunk.vertices);
        // A strip of n vertices makes n - 2 triangles, the first three vertices giving the first
        // one.
        stats.AddDrawCall(chunk.vertices - 2, chunk.vertices);
        break;
    case kChunkQuads:
        // Replaces the chunk's own index buffer. Eight vertices are 2 quads, so 12 indices are
        // drawn and 4 triangles are counted, which is vertices / 2.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndexBuffer(chunk.vertices / 4));
        glDrawElements(GL_TRIANGLES, (chunk.vertices / 4) * 6, GL_UNSIGNED_SHORT, nullptr);
        stats.AddDrawCall(chunk.vertices / 2, chunk.vertices);
        break;
    case kChunkIndexedTriangleStrip:
        glDrawElements(GL_TRIANGLE_STRIP, chunk.indices, GL_UNSIGNED_SHORT, indices);
        stats.AddDrawCall(chunk.indices - 2, chunk.vertices);
        break;
    case kChunkIndexedLines:
        glDrawElements(GL_LINES, chunk.indices, GL_UNSIGNED_SHORT, indices);
        stats.AddDrawCall(chunk.indices / 2, chunk.vertices);
        break;
    case kChunkIndexedPoints:
        glDrawElements(GL_POINTS, chunk.indices, GL_UNSIGNED_SHORT, indices);
        stats.AddDrawCall(chunk.indices, chunk.vertices);
        break;
    case kChunkIndexedTriangles:
    // These chunks already carry triangle indices, so they share the plain triangle draw and count
    // a primitive for every three indices.
    case kChunkQuadsAsTriangles:
        glDrawElements(GL_TRIANGLES, chunk.indices, GL_UNSIGNED_SHORT, indices);
        stats.AddDrawCall(chunk.indices / 3, chunk.vertices);
        break;
    default: break;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void StreamingVertexBufferGLES20::DrawChunk(const ChannelAssignments& channels)
{
    // Nothing is drawn while the chunk is still lent, when its data is not yet committed, or after
    // GetChunk failed. Drawing does not use the chunk up, so it can be drawn again with other
    // channel assignments.
    if (m_ChunkChannels == 0 || m_ChunkLent)
        return;
    const GLESChunk chunk = {m_ChunkChannels,    m_ChunkStride,      m_ChunkRenderMode,  m_ChunkVertices,
                             m_ChunkIndices,     m_ChunkVertexBuffer, m_ChunkVertexMemory, m_ChunkIndexBuffer,
                             m_ChunkIndexMemory};
    // Passed as a function so that the device is asked for its quad indices only when the chunk
    // really holds quads.
    DrawGLESChunk(m_Device, channels, chunk, [this](int quads) { return m_Device.GetQuadIndexBuffer(quads); });
}
