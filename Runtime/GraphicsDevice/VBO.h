#pragma once
// A device vertex buffer. Devices derive their buffer classes from it; the
// creating device keeps every live one in a list (GfxDevice::OnCreateVBO) so
// that a device reset can reach them all, and GfxDevice::DeleteVBO unlinks and
// deletes it.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <cstdint>

class ChannelAssignments;

// How a vertex stream is kept: static, or written by the CPU (dynamic streams
// are also released and made again across device resets).
enum VertexStreamMode
{
    kStreamModeStatic = 0,
    kStreamModeWritable = 1,
    kStreamModeDynamic = 2,
};

// A stream opened for writing.
struct VertexStreamMapping
{
    void* data = nullptr;
    uint32_t channelMask = 0;
    int stride = 0;
    int vertexCount = 0;
};

class GfxDeviceStats;

// What a device buffer's MapVertexStream hands back once the stream's buffer
// is mapped at `data`: the whole stream, counted as one upload of its bytes in
// the frame's statistics.
void FinishVertexStreamMapping(VertexStreamMapping& out, void* data, const StreamInfo& stream, int vertexCount,
                               GfxDeviceStats& stats);

class VBO
{
public:
    VBO() = default;
    virtual ~VBO() = default;
    VBO(const VBO&) = delete;
    VBO& operator=(const VBO&) = delete;

    // (Re)creates the streams from a mesh's vertices, and the 16-bit index buffer.
    virtual void UpdateVertexData(const VertexBufferData& data) = 0;
    virtual void UpdateIndexData(const IndexBufferData& data) = 0;

    // Draws one sub-mesh: indexCount indices from firstIndexByte, reaching
    // vertexCount vertices from firstVertex.
    virtual void DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                         GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount) = 0;
    // True when this buffer's own indices hold indexCount indices from
    // firstIndexByte, for DrawVBO to draw them.
    virtual bool HoldsIndexRange(uint32_t firstIndexByte, uint32_t indexCount) const
    {
        (void)firstIndexByte, (void)indexCount;
        return false;
    }
    // Draws the caller's indices against this buffer's vertices; the indices
    // only reach vertices in [vertexRangeBegin, vertexRangeEnd), drawVertexCount
    // of them (static batching draws several sub-meshes at once this way).
    virtual void DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                                   GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                                   uint32_t drawVertexCount) = 0;

    // Every buffer class ignores it, save the threaded client's, which passes
    // it on; the OpenGL ES 3.0 device calls it on every live buffer when it
    // makes its context again (GfxDevice::ReservedOperationOnAllVBOs).
    virtual void ReservedOperation() {}

    // A writable pointer to a stream; false when the stream cannot be written.
    virtual bool MapVertexStream(VertexStreamMapping& out, int stream) = 0;
    virtual void UnmapVertexStream(int stream) = 0;
    bool IsVertexStreamMapped(int stream) const { return IsStream(stream) && m_StreamMapped[stream]; }
    // True when a stream has channels but lost its API buffer: the mesh uploads again.
    virtual bool IsVertexBufferLost() const = 0;
    // The same for the index buffer; only the threaded client's buffers lose theirs.
    virtual bool IsIndexBufferLost() const { return false; }
    // Frees a CPU copy the buffer keeps.
    virtual void UnloadSourceData() {}
    // Every buffer class ignores it.
    virtual void ReservedSetting(bool) {}
    virtual void SetVertexStreamMode(int stream, int mode)
    {
        if (IsStream(stream))
            m_StreamModes[stream] = static_cast<uint8_t>(mode);
    }
    int GetVertexStreamMode(int stream) const { return IsStream(stream) ? m_StreamModes[stream] : static_cast<int>(kStreamModeStatic); }
    virtual void SetIndicesDynamic(bool dynamic) { m_IndicesDynamic = dynamic; }
    bool AreIndicesDynamic() const { return m_IndicesDynamic; }
    // Bytes the buffer holds.
    virtual int GetRuntimeMemorySize() const = 0;

    // What device resets ask of every live buffer (GfxDevice's walks); the
    // base does nothing. Direct3D 9 releases the API buffers of its dynamic
    // streams; the threaded client's buffers mark their dynamic data lost.
    virtual void ReleaseDynamicStreams() {}
    // After a lost OpenGL ES context was made again.
    virtual void RecreateAfterContextLoss() {}
    // Stream 0 receives GPU skinning's output (Direct3D 11 stream output).
    virtual void UseAsStreamOutput() {}

    // Some stream holding channels is in this mode.
    bool HasStreamWithMode(int mode) const;
    // Takes the buffer out of the live list it is in; nothing when in none.
    static void UnlinkFromDevice(VBO* vbo);

    IntrusiveListNode<VBO> m_LiveListNode{this};

protected:
    static bool IsStream(int stream) { return stream >= 0 && stream < kMaxVertexStreams; }
    // The channels each stream holds, for HasStreamWithMode: every buffer
    // class's UpdateVertexData passes its data here.
    void SetStreamChannels(const VertexBufferData& data);

    uint32_t m_StreamChannels[kMaxVertexStreams] = {};
    uint8_t m_StreamModes[kMaxVertexStreams] = {};
    bool m_StreamMapped[kMaxVertexStreams] = {};
    bool m_IndicesDynamic = false;
};

// A buffer that keeps a CPU copy of its vertex streams, one block with each
// stream at a 16-byte boundary: the null device's buffers, and the threaded
// client's, which sends the copy to the worker.
class CpuCopyVBO : public VBO
{
public:
    CpuCopyVBO() = default;
    ~CpuCopyVBO() override;

    // Copies every stream with data (allWritable false: only the writable ones).
    void CopyVertexData(const VertexBufferData& data, bool writableStreamsOnly);
    bool MapVertexStream(VertexStreamMapping& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    void UnloadSourceData() override;
    int GetRuntimeMemorySize() const override { return static_cast<int>(m_AllocatedSize); }

    // Null when the stream is not in the copy.
    uint8_t* GetStreamDataPointer(int stream) const;
    size_t GetStreamOffset(int stream) const { return IsStream(stream) ? m_Streams[stream].offset : 0; }
    int GetStreamStride(int stream) const { return IsStream(stream) ? m_Streams[stream].stride : 0; }
    int GetCopiedVertexCount() const { return m_VertexCount; }
    // For each channel the copy holds (dimension not 0): its first byte in the
    // copy and its stream's stride; null and 0 for the others (OpenGL ES
    // buffers draw from the copy).
    void GetChannelDataAndStrides(void* outData[kShaderChannelCount], int outStrides[kShaderChannelCount]) const;
    // For every channel: its stream's offset in the copy plus its own, and its stream's stride.
    void GetChannelOffsetsAndStrides(size_t outOffsets[kShaderChannelCount], int outStrides[kShaderChannelCount]) const;
    // The copy's first byte (null without a copy); streams lie at their offsets from it.
    const uint8_t* GetCopyData() const { return m_Copy; }
    size_t GetUsedSize() const { return m_UsedSize; }
    size_t GetAllocatedSize() const { return m_AllocatedSize; }

private:
    ChannelInfo m_Channels[kShaderChannelCount];
    StreamInfo m_Streams[kMaxVertexStreams];
    uint8_t* m_Copy = nullptr;
    size_t m_UsedSize = 0;
    size_t m_AllocatedSize = 0;
    int m_VertexCount = 0;
};
