/*
 * Keeps vertex streams in one aligned CPU block and answers mappings and pointer queries from it,
 * beside small bookkeeping shared by the buffer classes. CopyVertexData lays out and fills the
 * block and must run before a stream can be mapped. UnloadSourceData frees the block but leaves
 * the stream table as it was, which is why the functions returning pointers test m_Copy first.
 */
#include "Runtime/GraphicsDevice/VBO.h"

#include "Runtime/GraphicsDevice/GfxDeviceStats.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstring>

namespace
{
constexpr size_t kStreamAlignment = 16;

// Rounds up to the next multiple of 16: 40 becomes 55, and clearing the low four bits gives 48,
// while 48 stays 48. The mask works only for a power of two.
size_t AlignStream(size_t size)
{
    return (size + kStreamAlignment - 1) & ~(kStreamAlignment - 1);
}
} // namespace

bool VBO::HasStreamWithMode(int mode) const
{
    // Modes can be set on streams without channels, so those are passed over.
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (m_StreamChannels[stream] != 0 && m_StreamModes[stream] == mode)
            return true;
    return false;
}

void VBO::UnlinkFromDevice(VBO* vbo)
{
    if (vbo)
        vbo->m_LiveListNode.RemoveFromList();
}

void VBO::SetStreamChannels(const VertexBufferData& data)
{
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        m_StreamChannels[stream] = data.streams[stream].channelMask;
}

CpuCopyVBO::~CpuCopyVBO()
{
    ZARVO_FREE(m_Copy, kMemVertexData);
}

void CpuCopyVBO::CopyVertexData(const VertexBufferData& data, bool writableStreamsOnly)
{
    SetStreamChannels(data);
    std::memcpy(m_Channels, data.channels, sizeof(m_Channels));
    const int vertexCount = data.vertexCount > 0 ? data.vertexCount : 0;
    StreamInfo streams[kMaxVertexStreams];
    size_t total = 0;
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
    {
        const StreamInfo& source = data.streams[stream];
        const bool selected = !writableStreamsOnly || m_StreamModes[stream] != kStreamModeStatic;
        if (!source.channelMask || !selected)
            continue;
        // Computed in 64 bits so that a large stride times the vertex count cannot wrap and slip
        // past the bounds check.
        const uint64_t bytes = static_cast<uint64_t>(source.stride) * vertexCount;
        // The mesh must hold every byte the copy reads.
        if (!data.buffer || source.offset + bytes > data.bufferSize)
        {
            ErrorString("UpdateVertexData: a vertex stream lies outside the mesh's data");
            continue;
        }
        // Skipped streams keep a zero channel mask in this table, which later marks them as absent
        // from the copy.
        streams[stream].channelMask = source.channelMask;
        streams[stream].stride = source.stride;
        // Offsets are packed anew rather than taken from the mesh: selected streams of 40 and 100
        // bytes land at 0 and 48, and the total becomes 48 + 112 = 160.
        streams[stream].offset = static_cast<uint32_t>(total);
        total += AlignStream(static_cast<size_t>(bytes));
    }

    // The block is reallocated only when its size changes. The extra 16 bytes keep the request
    // above zero even when no stream was selected.
    if (total + kStreamAlignment != m_AllocatedSize)
    {
        uint8_t* copy = static_cast<uint8_t*>(
            ZARVO_REALLOC_ALIGNED(kMemVertexData, m_Copy, total + kStreamAlignment, 32));
        if (!copy)
        {
            ErrorString("UpdateVertexData: cannot allocate the vertex copy");
            return;
        }
        m_Copy = copy;
        m_AllocatedSize = total + kStreamAlignment;
    }
    std::memcpy(m_Streams, streams, sizeof(m_Streams));
    m_UsedSize = total;
    m_VertexCount = vertexCount;
    // Source and destination offsets differ, so the mesh's table gives the one and the new table
    // the other.
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (m_Streams[stream].channelMask)
            std::memcpy(m_Copy + m_Streams[stream].offset, data.buffer + data.streams[stream].offset,
                        static_cast<size_t>(m_Streams[stream].stride) * vertexCount);
}

bool CpuCopyVBO::MapVertexStream(VertexStreamMapping& out, int stream)
{
    if (!IsStream(stream) || m_StreamModes[stream] == kStreamModeStatic || !m_Copy)
        return false;
    out.data = m_Copy + m_Streams[stream].offset;
    out.channelMask = m_Streams[stream].channelMask;
    out.stride = m_Streams[stream].stride;
    out.vertexCount = m_VertexCount;
    m_StreamMapped[stream] = true;
    return true;
}

void CpuCopyVBO::UnmapVertexStream(int stream)
{
    if (IsStream(stream))
        m_StreamMapped[stream] = false;
}

void CpuCopyVBO::UnloadSourceData()
{
    ZARVO_FREE(m_Copy, kMemVertexData);
    // The null pointer keeps the destructor from freeing the block twice, and the zero size makes
    // the next CopyVertexData allocate, since it never asks for 0 bytes.
    m_Copy = nullptr;
    m_UsedSize = 0;
    m_AllocatedSize = 0;
}

uint8_t* CpuCopyVBO::GetStreamDataPointer(int stream) const
{
    if (!IsStream(stream) || !m_Copy || !m_Streams[stream].channelMask)
        return nullptr;
    return m_Copy + m_Streams[stream].offset;
}

void CpuCopyVBO::GetChannelDataAndStrides(void* outData[kShaderChannelCount], int outStrides[kShaderChannelCount]) const
{
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
    {
        const ChannelInfo& info = m_Channels[channel];
        const bool present = m_Copy && info.dimension != 0 && IsStream(info.stream) && m_Streams[info.stream].channelMask;
        // A channel 12 bytes into a stream that starts at 48 begins at byte 60 of the copy.
        outData[channel] = present ? m_Copy + m_Streams[info.stream].offset + info.offset : nullptr;
        outStrides[channel] = present ? m_Streams[info.stream].stride : 0;
    }
}

void CpuCopyVBO::GetChannelOffsetsAndStrides(size_t outOffsets[kShaderChannelCount],
                                             int outStrides[kShaderChannelCount]) const
{
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
    {
        const ChannelInfo& info = m_Channels[channel];
        // A stream index out of range falls back to stream 0 to keep the table access in bounds.
        // Only offsets are produced, so no copy has to exist.
        const int stream = IsStream(info.stream) ? info.stream : 0;
        outOffsets[channel] = m_Streams[stream].offset + info.offset;
        outStrides[channel] = m_Streams[stream].stride;
    }
}

void FinishVertexStreamMapping(VertexStreamMapping& out, void* data, const StreamInfo& stream, int vertexCount,
                               GfxDeviceStats& stats)
{
    out.data = data;
    out.channelMask = stream.channelMask;
    out.stride = stream.stride;
    out.vertexCount = vertexCount;
    if (stats.IsActive())
    {
        GfxDeviceStats::DrawStats& draw = stats.GetWritableDrawStats();
        ++draw.vboUploads;
        // Counts the full stream, whatever the caller goes on to write: stride 32 with 100
        // vertices adds 3200.
        draw.vboUploadBytes += int(stream.stride) * vertexCount;
    }
}
