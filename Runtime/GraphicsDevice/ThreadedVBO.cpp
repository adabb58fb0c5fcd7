/*
 * Carries out vertex buffer work either directly on the real buffer or as commands in the client's
 * stream, chosen per call by whether the client is serializing. Both sides share one
 * heap-allocated cell: its realVBO is set at once when this thread drives the device, and
 * otherwise the cell travels with a create command that precedes the buffer's other commands.
 * Serialized mappings write into the CPU copy inherited from CpuCopyVBO, and unmapping sends the
 * bytes. The dynamic buffer expects GetChunk, ReleaseChunk and DrawChunk in that order. A command
 * is written before its payload bytes.
 */
#include "Runtime/GraphicsDevice/ThreadedVBO.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceWorker.h"

#include <cstring>

namespace
{
// Takes sizeof(GfxCmdChannels) bytes from the start of the assignments, so the two types must keep
// the same layout, and a member added to one needs its counterpart in the other.
GfxCmdChannels CopyChannels(const ChannelAssignments& channels)
{
    GfxCmdChannels block;
    std::memcpy(&block, &channels, sizeof(block));
    return block;
}
} // namespace

ThreadedVBO::ThreadedVBO(GfxDeviceClient& client) : m_Client(client), m_Cell(new ThreadedVBOCell())
{
    if (!client.WorkerOwnsDevice())
    {
        m_Cell->realVBO = client.GetRealDevice()->CreateVBO();
        return;
    }
    // Creation and deletion test WorkerOwnsDevice() and write to stream 0, unlike the other
    // operations, which test Serialize() and ask GetWriter() for the stream.
    GfxCommandWriter& writer = *client.m_Streams[0].writer;
    writer.Write<kGfxCmd_CreateVBO>(m_Cell);
    writer.Submit();
}

ThreadedVBO::~ThreadedVBO()
{
    if (m_Client.WorkerOwnsDevice())
    {
        // The worker deletes the real buffer and the cell after the commands before this one.
        GfxCommandWriter& writer = *m_Client.m_Streams[0].writer;
        writer.Write<kGfxCmd_DeleteVBO>(m_Cell);
        return;
    }
    // The real buffer may be null here, but the cell was allocated unconditionally and is freed
    // either way.
    if (m_Cell->realVBO)
        m_Client.GetRealDevice()->DeleteVBO(m_Cell->realVBO);
    delete m_Cell;
}

bool ThreadedVBO::Serialize() const
{
    return m_Client.IsSerializing();
}

void ThreadedVBO::UpdateVertexData(const VertexBufferData& data)
{
    // The masks, size and lost mark are updated on both paths, because this object answers for
    // them itself and does not read them back from the real buffer.
    SetStreamChannels(data);
    m_VertexDataSize = static_cast<int>(data.bufferSize);
    m_VertexBufferLost = false;
    if (!Serialize())
    {
        if (VBO* real = GetRealVBO())
            real->UpdateVertexData(data);
        return;
    }
    GfxCommandWriter& writer = m_Client.GetWriter();
    writer.Write<kGfxCmd_VBOUpdateVertexData>(GfxCmdVBOUpdateVertexData{m_Cell, data});
    // Bulk bytes follow the command only when there is a source buffer, so their presence in the
    // stream depends on data.buffer in the command just written.
    if (data.buffer)
    {
        writer.WriteBulkData(data.buffer, static_cast<uint32_t>(data.bufferSize));
        writer.Submit();
    }
    // Only non-static streams are copied, since only those can be mapped later. With the copy
    // skipped, the old one is freed as well, and serialized mappings fail until another update
    // makes one.
    if (m_SkipClientCopy)
        UnloadSourceData();
    else
        CopyVertexData(data, true);
}

void ThreadedVBO::UpdateIndexData(const IndexBufferData& data)
{
    // A null pointer or a count below 1 becomes an empty index buffer, so nothing is read from the
    // caller. With 36 indices the size is 72 bytes, two for each.
    const int count = data.count > 0 && data.indices ? data.count : 0;
    m_IndexDataSize = count * 2;
    m_IndexBufferLost = false;
    if (!Serialize())
    {
        if (VBO* real = GetRealVBO())
            real->UpdateIndexData(data);
        return;
    }
    GfxCommandWriter& writer = m_Client.GetWriter();
    writer.Write<kGfxCmd_VBOUpdateIndexData>(GfxCmdVBOUpdateIndexData{m_Cell, count, data.hasTopologies});
    writer.WriteBulkData(data.indices, static_cast<uint32_t>(count) * 2u);
    writer.Submit();
}

void ThreadedVBO::DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                          GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount)
{
    // Comes before the branch so that both paths run it, and before the draw is written, so that
    // anything it puts in the stream precedes the draw.
    m_Client.BeforeDrawCall(false);
    if (!Serialize())
    {
        if (VBO* real = GetRealVBO())
            real->DrawVBO(channels, firstIndexByte, indexCount, topology, firstVertex, vertexCount);
        return;
    }
    GfxCommandWriter& writer = m_Client.GetWriter();
    writer.Write<kGfxCmd_VBODrawVBO>(
        GfxCmdVBODraw{m_Cell, CopyChannels(channels), firstIndexByte, indexCount, topology, firstVertex, vertexCount});
    writer.Submit();
}

void ThreadedVBO::DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                                    GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                                    uint32_t drawVertexCount)
{
    m_Client.BeforeDrawCall(false);
    if (!Serialize())
    {
        if (VBO* real = GetRealVBO())
            real->DrawCustomIndexed(channels, indices, indexCount, topology, vertexRangeBegin, vertexRangeEnd,
                                         drawVertexCount);
        return;
    }
    GfxCommandWriter& writer = m_Client.GetWriter();
    writer.Write<kGfxCmd_VBODrawCustomIndexed>({m_Cell, CopyChannels(channels), indexCount, topology, vertexRangeBegin,
                                                vertexRangeEnd, drawVertexCount});
    // The payload length is not sent on its own: it follows from the command's indexCount, so 300
    // indices mean 600 bytes.
    writer.WriteStreamedData(indices, indexCount * 2u);
    writer.Submit();
}

bool ThreadedVBO::MapVertexStream(VertexStreamMapping& out, int stream)
{
    if (Serialize())
        return CpuCopyVBO::MapVertexStream(out, stream);
    // The real buffer's answer is recorded here too, so that IsVertexStreamMapped on this object
    // agrees with it.
    VBO* real = GetRealVBO();
    const bool mapped = real && real->MapVertexStream(out, stream);
    if (IsStream(stream))
        m_StreamMapped[stream] = mapped;
    return mapped;
}

void ThreadedVBO::UnmapVertexStream(int stream)
{
    if (Serialize())
    {
        // Only a stream still marked as mapped is sent, so a second unmap writes no command.
        if (IsStream(stream) && m_StreamMapped[stream])
        {
            m_StreamMapped[stream] = false;
            // A copy dropped while mapped sends nothing, but the command still keeps the stream in step.
            const uint8_t* bytes = GetStreamDataPointer(stream);
            // The whole stream travels however little of it was written: a stride of 32 with 100
            // vertices sends 3200 bytes.
            const uint32_t size = bytes ? static_cast<uint32_t>(GetStreamStride(stream)) * GetCopiedVertexCount() : 0;
            GfxCommandWriter& writer = m_Client.GetWriter();
            writer.Write<kGfxCmd_VBOUnmapVertexStream>(GfxCmdVBOStream{m_Cell, stream, size});
            writer.WriteStreamedData(bytes, size);
            writer.Submit();
        }
    }
    else if (VBO* real = GetRealVBO())
    {
        real->UnmapVertexStream(stream);
    }
    if (IsStream(stream))
        m_StreamMapped[stream] = false;
}

bool ThreadedVBO::IsVertexBufferLost() const
{
    // Threaded, the real buffer belongs to the worker: the client's marks answer.
    if (!m_Client.IsThreaded() && m_Cell->realVBO)
        return m_Cell->realVBO->IsVertexBufferLost();
    // Set by ReleaseDynamicStreams or RecreateAfterContextLoss, and cleared by the next
    // UpdateVertexData.
    return m_VertexBufferLost;
}

bool ThreadedVBO::IsIndexBufferLost() const
{
    if (!m_Client.IsThreaded() && m_Cell->realVBO)
        return m_Cell->realVBO->IsIndexBufferLost();
    return m_IndexBufferLost;
}

// The id must name a command whose whole payload is the cell pointer. The call runs only on the
// direct path and only when a real buffer exists; the command path does not submit.
template <GfxCommand id, typename Call>
void ThreadedVBO::ForwardCellCommand(Call&& call)
{
    if (!Serialize())
    {
        if (VBO* real = GetRealVBO())
            call(*real);
        return;
    }
    m_Client.GetWriter().Write<id>(m_Cell);
}

void ThreadedVBO::ReservedOperation()
{
    ForwardCellCommand<kGfxCmd_VBOReservedOperation>([](VBO& real) { real.ReservedOperation(); });
}

void ThreadedVBO::UseAsStreamOutput()
{
    ForwardCellCommand<kGfxCmd_VBOUseAsStreamOutput>([](VBO& real) { real.UseAsStreamOutput(); });
}

void ThreadedVBO::SetVertexStreamMode(int stream, int mode)
{
    // Repeating the current mode sends nothing. Streams start out static, so asking for static on
    // a new buffer ends here.
    if (!IsStream(stream) || GetVertexStreamMode(stream) == mode)
        return;
    // The client keeps its own mode as well, because MapVertexStream, CopyVertexData and
    // ReleaseDynamicStreams decide by it.
    VBO::SetVertexStreamMode(stream, mode);
    if (!Serialize())
    {
        if (VBO* real = GetRealVBO())
            real->SetVertexStreamMode(stream, mode);
        return;
    }
    GfxCommandWriter& writer = m_Client.GetWriter();
    // The mode travels in the field that the unmap command uses for its byte count.
    writer.Write<kGfxCmd_VBOSetVertexStreamMode>(GfxCmdVBOStream{m_Cell, stream, static_cast<uint32_t>(mode)});
}

void ThreadedVBO::SetIndicesDynamic(bool dynamic)
{
    if (AreIndicesDynamic() == dynamic)
        return;
    VBO::SetIndicesDynamic(dynamic);
    if (!Serialize())
    {
        if (VBO* real = GetRealVBO())
            real->SetIndicesDynamic(dynamic);
        return;
    }
    GfxCommandWriter& writer = m_Client.GetWriter();
    writer.Write<kGfxCmd_VBOSetIndicesDynamic>(GfxCmdVBOIndicesDynamic{m_Cell, static_cast<uint8_t>(dynamic)});
}

int ThreadedVBO::GetRuntimeMemorySize() const
{
    // The worker's buffer is not asked from this thread: what was sent is the size.
    if (!m_Client.IsThreaded() && m_Cell->realVBO)
        return m_Cell->realVBO->GetRuntimeMemorySize();
    // For example, 128 bytes of vertices and 6 indices give 128 + 12 = 140.
    return m_VertexDataSize + m_IndexDataSize;
}

// One dynamic stream is enough to mark the vertex data as a whole lost; the index mark is left
// alone.
void ThreadedVBO::ReleaseDynamicStreams()
{
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (GetVertexStreamMode(stream) == kStreamModeDynamic)
            m_VertexBufferLost = true;
}

bool ThreadedDynamicVBO::GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode,
                                  void** outVertices, uint16_t** outIndices)
{
    // Inside an ownership section the worker must not touch the device: the
    // chunk is the real buffer's own.
    m_Direct = m_Client.WorkerOwnsDevice() ? nullptr : &m_Client.GetRealDevice()->GetDynamicVBO();
    if (m_Direct)
        return m_Direct->GetChunk(channelMask, maxVertices, maxIndices, renderMode, outVertices, outIndices);
    // Negative counts must stop here, as the casts to size_t below would turn them into huge
    // sizes.
    if (maxVertices < 0 || maxIndices < 0)
        return false;
    m_ChunkLent = true;
    m_ChunkChannels = channelMask;
    m_ChunkRenderMode = renderMode;
    m_ChunkStride = GetDefaultVertexStride(channelMask);
    m_MaxIndices = maxIndices;
    // The vectors are reused from chunk to chunk. The lent pointers hold only until the next
    // GetChunk, whose resize may move the storage.
    m_Vertices.resize(static_cast<size_t>(maxVertices) * m_ChunkStride);
    m_Indices.resize(static_cast<size_t>(maxIndices));
    *outVertices = m_Vertices.data();
    if (outIndices)
        *outIndices = m_Indices.data();
    return true;
}

void ThreadedDynamicVBO::ReleaseChunk(int actualVertices, int actualIndices)
{
    if (m_Direct)
    {
        m_HasChunk = false;
        return m_Direct->ReleaseChunk(actualVertices, actualIndices);
    }
    m_ChunkLent = false;
    m_ChunkVertices = actualVertices;
    m_ChunkIndices = actualIndices;
    // A chunk lent without indices needs only vertices, while one lent with room for indices needs
    // both: 4 vertices and 0 indices out of a possible 6 leave nothing to draw.
    m_HasChunk = actualVertices > 0 && (m_MaxIndices == 0 || actualIndices > 0);
    if (!m_HasChunk)
        return;
    // A chunk never grows past what was lent.
    const size_t vertexBytes = static_cast<size_t>(actualVertices) * m_ChunkStride;
    if (vertexBytes > m_Vertices.size() || static_cast<size_t>(actualIndices) > m_Indices.size() || actualIndices < 0)
    {
        ErrorString("ReleaseChunk: more vertices or indices than the chunk holds");
        m_HasChunk = false;
        return;
    }
    GfxCommandWriter& writer = m_Client.GetWriter();
    writer.Write<kGfxCmd_DynamicVBOReleaseChunk>(
        {m_ChunkChannels, static_cast<uint32_t>(m_ChunkStride), actualVertices, actualIndices, m_ChunkRenderMode});
    writer.WriteStreamedData(m_Vertices.data(), static_cast<uint32_t>(vertexBytes));
    // The index payload is left out when the count is 0; the command already carries that count.
    if (actualIndices)
        writer.WriteStreamedData(m_Indices.data(), static_cast<uint32_t>(actualIndices) * 2u);
    writer.Submit();
}

void ThreadedDynamicVBO::DrawChunk(const ChannelAssignments& channels)
{
    if (m_Direct)
        return m_Direct->DrawChunk(channels);
    // Drawing leaves the mark set, so one released chunk can be drawn several times with different
    // channels.
    if (!m_HasChunk)
        return;
    m_Client.BeforeDrawCall(false);
    GfxCommandWriter& writer = m_Client.GetWriter();
    writer.Write<kGfxCmd_DynamicVBODrawChunk>(CopyChannels(channels));
    writer.Submit();
}
