#pragma once
// The vertices of a mesh in main memory: one block holding up to four streams,
// each an interleaved array of the channels assigned to it. The layout rule
// (UpdateStreams) is the one stored meshes were written with, so offsets and
// strides are always recomputed rather than trusted.

#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t kAllShaderChannelsMask = (1u << kShaderChannelCount) - 1;

// Bytes of one component; 0 for a format outside the table.
int GetVertexFormatSize(int format);

// The tables as the stored record "VertexData" holds them; readers recompute
// the layout, so these are only carried through.
struct StoredChannelInfo
{
    uint8_t stream = 0;
    uint8_t offset = 0;
    uint8_t format = 0;
    uint8_t dimension = 0;

    static const char* GetTypeString() { return "ChannelInfo"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(stream, "stream");
        transfer.Transfer(offset, "offset");
        transfer.Transfer(format, "format");
        transfer.Transfer(dimension, "dimension");
    }
};

// Divider and frequency are stored but always 0 once a layout is computed.
struct StoredStreamInfo
{
    uint32_t channelMask = 0;
    uint32_t offset = 0;
    uint8_t stride = 0;
    uint8_t dividerOp = 0;
    uint16_t frequency = 0;

    static const char* GetTypeString() { return "StreamInfo"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(channelMask, "channelMask");
        transfer.Transfer(offset, "offset");
        transfer.Transfer(stride, "stride");
        transfer.Transfer(dividerOp, "dividerOp");
        transfer.Transfer(frequency, "frequency");
    }
};

// A stream as files of the earlier layout store it; stride and alignment are dropped.
struct StoredStreamInfoEarlier
{
    uint32_t channelMask = 0;
    uint32_t offset = 0;
    uint32_t stride = 0;
    uint32_t align = 0;

    static const char* GetTypeString() { return "StreamInfo"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(channelMask, "channelMask");
        transfer.Transfer(offset, "offset");
        transfer.Transfer(stride, "stride");
        transfer.Transfer(align, "align");
    }
};

struct VertexStreamsLayout
{
    uint32_t channelMasks[kMaxVertexStreams];
};

struct VertexChannelsLayout
{
    struct Channel
    {
        uint8_t format;
        uint8_t dimension;
    };
    Channel channels[kShaderChannelCount];
};

extern const VertexStreamsLayout kDefaultStreamsLayout;
extern const VertexStreamsLayout kSkinnedStreamsLayout;
extern const VertexChannelsLayout kDefaultChannelsLayout;
extern const VertexChannelsLayout kHalfChannelsLayout;
extern const VertexChannelsLayout kByteChannelsLayout;

// A channel of the first vertex and the step to the next; null when absent.
struct StridedPointer
{
    uint8_t* data = nullptr;
    int stride = 0;

    template <class T>
    T& At(size_t index) const
    {
        return *reinterpret_cast<T*>(data + index * static_cast<size_t>(stride));
    }
};

class VertexData
{
public:
    VertexData() = default;
    ~VertexData();
    VertexData(const VertexData&) = delete;
    VertexData& operator=(const VertexData&) = delete;

    // Layout only: touches no vertex bytes and allocates nothing.
    void UpdateStreams(uint32_t channelMask, uint32_t vertexCount, const VertexStreamsLayout& streams,
                       const VertexChannelsLayout& channels);
    // New layout and a block for it; channels present before and after keep
    // their data for the vertices both counts hold. New bytes are undefined.
    void Resize(uint32_t vertexCount, uint32_t channelMask, const VertexStreamsLayout& streams,
                const VertexChannelsLayout& channels);
    void Deallocate();
    void Swap(VertexData& other);
    // Byte order of every component reversed (colours are bytes and stay).
    void SwapEndianness();

    // The stored record "VertexData". Reading always recomputes the layout from
    // the stored masks and formats; a block smaller than that layout is refused.
    static const char* GetTypeString() { return "VertexData"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);

    VertexStreamsLayout GetStreamsLayout() const;
    VertexChannelsLayout GetChannelsLayout() const;
    bool ConformsToStreamsLayout(const VertexStreamsLayout& layout) const;
    bool ConformsToChannelsLayout(const VertexChannelsLayout& layout) const;

    StridedPointer GetChannelBegin(int channel) const;
    bool HasChannel(int channel) const { return (m_CurrentChannels >> channel) & 1u; }

    const ChannelInfo& GetChannel(int channel) const { return m_Channels[channel]; }
    const ChannelInfo* GetChannels() const { return m_Channels; }
    const StreamInfo& GetStream(int stream) const { return m_Streams[stream]; }
    const StreamInfo* GetStreams() const { return m_Streams; }
    uint32_t GetVertexSize() const { return m_VertexSize; }
    uint8_t* GetDataPtr() const { return m_Data; }
    uint32_t GetChannelMask() const { return m_CurrentChannels; }
    uint32_t GetVertexCount() const { return m_VertexCount; }
    uint32_t GetDataSize() const { return m_DataSize; }

private:
    ChannelInfo m_Channels[kShaderChannelCount];
    StreamInfo m_Streams[kMaxVertexStreams];
    uint32_t m_VertexSize = 0;
    uint8_t* m_Data = nullptr;
    uint32_t m_CurrentChannels = 0;
    uint32_t m_VertexCount = 0;
    uint32_t m_DataSize = 0;
};

// The listed channels of the first vertexCount vertices, between layouts.
void CopyChannels(uint32_t vertexCount, uint32_t channelMask, const VertexData& source, VertexData& destination);

// Only Float destinations, from Half or Byte sources; anything else logs
// "Unsupported conversion of vertex formats" and writes nothing.
void ConvertVertexFormat(uint32_t vertexCount, int sourceFormat, const uint8_t* source, int sourceStride,
                         int sourceDimension, uint8_t* destination, int destinationStride, int destinationFormat,
                         int destinationDimension);

// Element size 2 or 4; other sizes do nothing.
void ByteSwapArray(void* data, int elementSize, size_t count);

float HalfToFloat(uint16_t half);
