/*
 * Keeps vertices and 16-bit indices in GL buffer objects and draws them. Uploading vertices
 * records their channel and stream layout, and a draw uses that copy to point the shared vertex
 * input at the buffer before issuing indices, either from the element buffer or from caller
 * memory. Both draw paths meet in one splitter that breaks long index lists into pieces. A single
 * stream can also be mapped for writing, and must be unmapped before the buffer is drawn from.
 */
#include "Runtime/GraphicsDevice/OpenGL/VBOGL.h"

#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GLVertexInput.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include <algorithm>
#include <cstring>

namespace
{
// 63000 divides by 2, 3 and 4, so a cut never falls inside a line, triangle or quad of a list.
constexpr uint32_t kMaxIndicesPerDraw = 63000;

void CountUpload(GfxDeviceStats& stats, bool indices, size_t bytes)
{
    if (!stats.IsActive())
        return;
    GfxDeviceStats::DrawStats& draw = stats.GetWritableDrawStats();
    ++(indices ? draw.ibUploads : draw.vboUploads);
    (indices ? draw.ibUploadBytes : draw.vboUploadBytes) += static_cast<int32_t>(bytes);
}

const void* BufferOffset(size_t offset)
{
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
}
} // namespace

void DrawGLElementsInChunks(unsigned mode, uint32_t indexCount, const uint8_t* indices)
{
    // A strip's next piece repeats the vertices its first primitive shares with the previous piece.
    const uint32_t overlap = mode == GL_TRIANGLE_STRIP ? 2 : mode == GL_LINE_STRIP ? 1 : 0;
    uint32_t first = 0;
    for (;;)
    {
        const uint32_t count = std::min(indexCount - first, kMaxIndicesPerDraw);
        g_GL.DrawElements(mode, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT,
                          indices + size_t(first) * sizeof(uint16_t));
        if (first + count >= indexCount)
            return;
        // A triangle strip of 100000 indices goes out as 63000 from index 0, then 37002 from index
        // 62998. That step is even, so the next piece starts with the same winding as the first.
        first += count - overlap;
    }
}

VBOGL::VBOGL(GfxDeviceGL& device) : m_Device(device)
{
}

VBOGL::~VBOGL()
{
    GLVertexInput& input = m_Device.GetVertexInput();
    for (GLuint* buffer : {&m_ArrayBuffer, &m_ElementBuffer})
        if (*buffer)
        {
            // GL can hand out a deleted name again, so the vertex input drops it before it is
            // freed.
            input.ForgetBuffer(*buffer);
            g_GL.DeleteBuffersARB(1, buffer);
        }
}

void VBOGL::UpdateVertexData(const VertexBufferData& data)
{
    SetStreamChannels(data);
    // Copied because later draws and maps read the layout after this call has returned.
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    std::memcpy(m_Streams, data.streams, sizeof(m_Streams));
    const int mode = GetVertexStreamMode(0);
    // Chosen before the buffer is created, so a zero name still marks the first upload. Static
    // data uploaded a second time is treated as changing from then on.
    const GLenum usage = mode == kStreamModeDynamic || (mode == kStreamModeStatic && m_ArrayBuffer) ? GL_DYNAMIC_DRAW_ARB
                                                                                                  : GL_STATIC_DRAW_ARB;
    if (!m_ArrayBuffer)
        g_GL.GenBuffersARB(1, &m_ArrayBuffer);
    m_Device.GetVertexInput().BindArrayBuffer(m_ArrayBuffer);
    g_GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(data.bufferSize), data.buffer, usage);
    CountUpload(m_Device.GetFrameStats(), false, data.bufferSize);
    m_ArrayBufferSize = data.bufferSize;
    m_VertexCount = data.vertexCount;
}

void VBOGL::UpdateIndexData(const IndexBufferData& data)
{
    const size_t size = data.indices && data.count > 0 ? size_t(data.count) * sizeof(uint16_t) : 0;
    // Empty input keeps whatever indices were uploaded before.
    if (size == 0)
        return;
    GLenum usage = GL_DYNAMIC_DRAW_ARB;
    if (!m_ElementBuffer)
    {
        g_GL.GenBuffersARB(1, &m_ElementBuffer);
        usage = GL_STATIC_DRAW_ARB;
    }
    m_Device.GetVertexInput().BindElementBuffer(m_ElementBuffer);
    // The storage is sized first without data, then filled through a mapping; when the driver
    // refuses to map, a sub-data upload fills it instead.
    g_GL.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(size), nullptr, usage);
    CountUpload(m_Device.GetFrameStats(), true, size);
    if (void* mapped = g_GL.MapBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB))
    {
        std::memcpy(mapped, data.indices, size);
        g_GL.UnmapBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB);
    }
    else
        g_GL.BufferSubDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0, static_cast<GLsizeiptrARB>(size), data.indices);
    m_ElementBufferSize = size;
}

// Returns false when the vertex input refuses a slot, and the callers then skip the draw. A slot
// whose channel has no data is merely left cleared and does not stop it.
bool VBOGL::SetupVertexInput(const VertexChannelBinding& binding)
{
    GLVertexInput& input = m_Device.GetVertexInput();
    input.BindArrayBuffer(m_ArrayBuffer);
    input.ClearSlots();
    const uint32_t targets = binding.GetTargetMask();
    for (int slot = 0; slot < kVertexInputSlotCount; ++slot)
    {
        if (!(targets & (1u << slot)))
            continue;
        const int source = binding.GetSourceForSlot(slot);
        if (source < 0 || source >= kShaderChannelCount || m_Channels[source].dimension == 0)
            continue;
        const ChannelInfo& channel = m_Channels[source];
        if (channel.stream >= kMaxVertexStreams)
            continue;
        const StreamInfo& stream = m_Streams[channel.stream];
        // The offset counts from the buffer's start: a stream at byte 1200 with a channel at 12
        // gives 1212.
        if (!input.SetSlot(slot, channel.format, channel.dimension, stream.stride,
                           BufferOffset(size_t(stream.offset) + channel.offset)))
            return false;
    }
    input.Apply();
    m_Device.BeforeDrawCall(false);
    return true;
}

void VBOGL::Draw(GfxPrimitiveType topology, uint32_t indexCount, const uint8_t* indices, uint32_t vertexCount)
{
    const GLenum mode = GetGLPrimitiveMode(topology);
    DrawGLElementsInChunks(mode, indexCount, indices);
    // The stats get one draw for the whole list, even when it went out in several pieces.
    m_Device.GetFrameStats().AddDrawCall(CountGLPrimitives(topology, static_cast<int>(indexCount)),
                                         static_cast<int>(vertexCount));
}

// The start is given in bytes, not indices: index 300 is byte 600.
void VBOGL::DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                    GfxPrimitiveType topology, uint32_t, uint32_t vertexCount)
{
    if (!m_ElementBuffer || indexCount == 0 || !SetupVertexInput(channels))
        return;
    m_Device.GetVertexInput().BindElementBuffer(m_ElementBuffer);
    // With an element buffer bound, GL takes the "pointer" as a byte offset into it.
    Draw(topology, indexCount, static_cast<const uint8_t*>(BufferOffset(firstIndexByte)), vertexCount);
}

void VBOGL::DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                              GfxPrimitiveType topology, uint32_t, uint32_t, uint32_t drawVertexCount)
{
    if (!indices || indexCount == 0 || !SetupVertexInput(channels))
        return;
    // Unbinding the element buffer makes GL read the indices from the caller's memory.
    m_Device.GetVertexInput().BindElementBuffer(0);
    Draw(topology, indexCount, reinterpret_cast<const uint8_t*>(indices), drawVertexCount);
}

bool VBOGL::MapVertexStream(VertexStreamMapping& out, int stream)
{
    if (!IsStream(stream) || !m_ArrayBuffer)
        return false;
    const StreamInfo& info = m_Streams[stream];
    const size_t bytes = size_t(info.stride) * size_t(m_VertexCount);
    // The stream must lie within the storage last uploaded; an empty one is refused too.
    if (bytes == 0 || info.offset + bytes > m_ArrayBufferSize)
        return false;
    m_StreamMapped[stream] = true;
    m_Device.GetVertexInput().BindArrayBuffer(m_ArrayBuffer);
    // Streams share this buffer, so its whole contents may be dropped only when no other stream
    // has channels.
    bool onlyStream = true;
    for (int other = 0; other < kMaxVertexStreams; ++other)
        if (other != stream && m_Streams[other].channelMask != 0)
            onlyStream = false;
    const bool dynamic = GetVertexStreamMode(stream) == kStreamModeDynamic;
    void* pointer = nullptr;
    if (g_GL.MapBufferRange)
    {
        // Unless the stream is dynamic, its old contents are discarded here, so the writer has to
        // fill the whole range.
        GLbitfield access = GL_MAP_WRITE_BIT;
        if (!dynamic)
            access |= onlyStream ? GL_MAP_INVALIDATE_BUFFER_BIT : GL_MAP_INVALIDATE_RANGE_BIT;
        pointer = g_GL.MapBufferRange(GL_ARRAY_BUFFER_ARB, info.offset, static_cast<GLsizeiptr>(bytes), access);
    }
    else
    {
        // Giving the driver new storage spares it waiting for draws still reading the old.
        if (!dynamic && onlyStream)
            g_GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(m_ArrayBufferSize), nullptr,
                               GL_DYNAMIC_DRAW_ARB);
        // This call maps from the buffer's start, so the stream's offset is added by hand.
        if (uint8_t* whole = static_cast<uint8_t*>(g_GL.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB)))
            pointer = whole + info.offset;
    }
    if (!pointer)
    {
        m_StreamMapped[stream] = false;
        return false;
    }
    out.data = pointer;
    out.channelMask = info.channelMask;
    out.stride = info.stride;
    out.vertexCount = m_VertexCount;
    CountUpload(m_Device.GetFrameStats(), false, bytes);
    return true;
}

void VBOGL::UnmapVertexStream(int stream)
{
    if (!IsVertexStreamMapped(stream))
        return;
    m_StreamMapped[stream] = false;
    // Unmapping acts on the bound buffer, and another may have been bound since the map.
    m_Device.GetVertexInput().BindArrayBuffer(m_ArrayBuffer);
    g_GL.UnmapBufferARB(GL_ARRAY_BUFFER_ARB);
}
