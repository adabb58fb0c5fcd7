/*
 * Lays out, stores, converts and serializes the interleaved vertex data of a mesh. UpdateStreams
 * computes the layout: the stream and offset of each channel, and where each stream starts within
 * one block. It never touches the block itself, so a caller has to bring the block in line with
 * m_DataSize afterwards, as Resize and Transfer do. CopyChannels moves content between two layouts
 * through strided pointers, converting or trimming components where they differ. On load, Transfer
 * rebuilds the layout from the stored masks and formats, then reads the bytes and drops the
 * vertices when there are too few for that layout.
 */
#include "Runtime/Meshes/VertexData.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace
{
constexpr int kBlockAlignment = 32;
// Slack after the data: vector loads of the last vertex may read past it.
constexpr uint32_t kBlockPadding = 16;
// The largest size UpdateStreams accepts for a layout; adding kBlockPadding to it still fits in 32
// bits.
constexpr uint64_t kMaxVertexDataSize = 0x7FFFFFFFu;

// Bytes per component, indexed by format value. A channel takes this times its dimension.
const int kFormatSizes[4] = {4, 2, 4, 1};

// The padding is not counted in m_DataSize, so code that reallocates the block has to add it
// again. A data size of 0 still requests the padding bytes, so an empty layout can own a block.
uint8_t* AllocateBlock(uint32_t dataSize)
{
    return static_cast<uint8_t*>(ZARVO_MALLOC_ALIGNED(kMemVertexData, dataSize + kBlockPadding, kBlockAlignment));
}

bool SameChannel(const ChannelInfo& a, const ChannelInfo& b)
{
    return a.stream == b.stream && a.offset == b.offset && a.format == b.format && a.dimension == b.dimension;
}

bool SameStream(const StreamInfo& a, const StreamInfo& b)
{
    return a.channelMask == b.channelMask && a.offset == b.offset && a.stride == b.stride;
}

// Having N as a compile-time constant lets the compiler turn memcpy into a few plain moves instead
// of a call for each vertex.
template <size_t N>
void CopyFixed(uint32_t count, const uint8_t* src, int srcStride, uint8_t* dst, int dstStride)
{
    for (uint32_t i = 0; i < count; ++i, src += srcStride, dst += dstStride)
        std::memcpy(dst, src, N);
}
} // namespace

const VertexStreamsLayout kDefaultStreamsLayout = {{kAllShaderChannelsMask, 0, 0, 0}};
// Bit c of a mask puts channel c in that stream: 35 is channels 0, 1 and 5, and 28 is channels 2,
// 3 and 4. With the default channel formats the strides are 12 + 12 + 16 = 40 and 4 + 8 + 8 = 20
// bytes.
const VertexStreamsLayout kSkinnedStreamsLayout = {{35, 28, 0, 0}};
const VertexChannelsLayout kDefaultChannelsLayout = {{{kChannelFormatFloat, 3},
                                                      {kChannelFormatFloat, 3},
                                                      {kChannelFormatColor, 1},
                                                      {kChannelFormatFloat, 2},
                                                      {kChannelFormatFloat, 2},
                                                      {kChannelFormatFloat, 4}}};
// Four halves where the default has three floats keep each channel a multiple of 4 bytes. All
// channels together take 40 bytes a vertex, against 60 in the default layout.
const VertexChannelsLayout kHalfChannelsLayout = {{{kChannelFormatFloat, 3},
                                                   {kChannelFormatFloat16, 4},
                                                   {kChannelFormatColor, 1},
                                                   {kChannelFormatFloat16, 2},
                                                   {kChannelFormatFloat16, 2},
                                                   {kChannelFormatFloat16, 4}}};
// Four single bytes replace the four halves of channels 1 and 5, which brings a full vertex down
// to 32 bytes.
const VertexChannelsLayout kByteChannelsLayout = {{{kChannelFormatFloat, 3},
                                                   {kChannelFormatByte, 4},
                                                   {kChannelFormatColor, 1},
                                                   {kChannelFormatFloat16, 2},
                                                   {kChannelFormatFloat16, 2},
                                                   {kChannelFormatByte, 4}}};

// An unknown format counts as 0 bytes, so a format value read from a file cannot index past the
// table.
int GetVertexFormatSize(int format)
{
    return format >= 0 && format < 4 ? kFormatSizes[format] : 0;
}

VertexData::~VertexData()
{
    Deallocate();
}

// Rebuilds the layout from scratch and sets m_DataSize to the bytes it needs. Channels are packed
// in index order within their stream. The block is left as it was, so until the caller replaces
// it, m_Data may not match the new layout.
void VertexData::UpdateStreams(uint32_t channelMask, uint32_t vertexCount, const VertexStreamsLayout& streams,
                               const VertexChannelsLayout& channels)
{
    m_VertexCount = vertexCount;
    m_CurrentChannels = 0;
    m_VertexSize = 0;
    uint64_t offset = 0;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        StreamInfo& stream = m_Streams[s];
        stream = StreamInfo();
        stream.channelMask = channelMask & streams.channelMasks[s];
        if (stream.channelMask == 0)
            continue;
        // Collected from the streams rather than taken from channelMask, so a requested channel
        // that no stream mask lists is left out.
        m_CurrentChannels |= stream.channelMask;
        uint32_t stride = 0;
        for (int c = 0; c < kShaderChannelCount; ++c)
        {
            if (!(stream.channelMask & (1u << c)))
                continue;
            const VertexChannelsLayout::Channel& layout = channels.channels[c];
            m_Channels[c] = {static_cast<uint8_t>(s), static_cast<uint8_t>(stride), layout.format, layout.dimension};
            stride += layout.dimension * GetVertexFormatSize(layout.format);
        }
        stream.stride = static_cast<uint8_t>(stride);
        // Each stream starts on a 16-byte boundary. With strides 40 and 20 and 3 vertices, the
        // first stream ends at 120, the second starts at 128, and the total is 188.
        offset = (offset + 15u) & ~uint64_t(15);
        stream.offset = static_cast<uint32_t>(offset);
        offset += uint64_t(stride) * vertexCount;
        m_VertexSize += stride;
    }
    if (offset > kMaxVertexDataSize)
    {
        // A count that only a damaged record can carry: in 32 bits the size would wrap to a
        // block smaller than the layout that addresses it.
        ErrorString(Format("Vertex data of %u vertices needs %llu bytes, more than a mesh can hold; the vertices "
                           "are dropped",
                           vertexCount, static_cast<unsigned long long>(offset)));
        // With no channels the offset stays 0, so this nested call cannot come back here. It
        // leaves the count, the mask and the size at 0.
        UpdateStreams(0, 0, streams, channels);
        return;
    }
    // Resize compares all channel entries, so leftovers of the previous layout in absent channels
    // would make equal layouts look different.
    for (int c = 0; c < kShaderChannelCount; ++c)
        if (!(m_CurrentChannels & (1u << c)))
            m_Channels[c] = ChannelInfo();
    m_DataSize = static_cast<uint32_t>(offset);
}

void VertexData::Resize(uint32_t vertexCount, uint32_t channelMask, const VertexStreamsLayout& streams,
                        const VertexChannelsLayout& channels)
{
    // Holds the previous layout and block, so that CopyChannels can read from one object while
    // writing to the other. Only the fields that copying and the comparison below need are filled
    // in.
    VertexData old;
    std::copy(std::begin(m_Channels), std::end(m_Channels), old.m_Channels);
    std::copy(std::begin(m_Streams), std::end(m_Streams), old.m_Streams);
    old.m_CurrentChannels = m_CurrentChannels;
    old.m_VertexCount = m_VertexCount;
    old.m_Data = m_Data;

    UpdateStreams(channelMask, vertexCount, streams, channels);

    // Equal channels and streams mean that each kept vertex stays at its address within the block,
    // so only the block's end has to move. A second stream usually defeats this: with a first
    // stride of 40, going from 3 to 4 vertices moves its start from 128 to 160, and the channels
    // are copied instead.
    if (old.m_Data && std::equal(std::begin(m_Channels), std::end(m_Channels), old.m_Channels, SameChannel) &&
        std::equal(std::begin(m_Streams), std::end(m_Streams), old.m_Streams, SameStream))
    {
        m_Data = static_cast<uint8_t*>(
            ZARVO_REALLOC_ALIGNED(kMemVertexData, old.m_Data, m_DataSize + kBlockPadding, kBlockAlignment));
        old.m_Data = nullptr;
        return;
    }

    // Only channels present in both layouts are carried over, for the smaller of the two counts.
    // Added vertices and added channels are not written here.
    m_Data = AllocateBlock(m_DataSize);
    if (old.m_Data)
        CopyChannels(std::min(old.m_VertexCount, m_VertexCount), m_CurrentChannels & old.m_CurrentChannels, old, *this);
    // old's destructor frees the previous block.
}

// Frees the block only. The layout, the count and m_DataSize keep their values, so a caller that
// goes on using the object has to set them to match. Clearing the pointer makes a second call, or
// the destructor after it, do nothing.
void VertexData::Deallocate()
{
    if (m_Data)
        ZARVO_FREE(m_Data, kMemVertexData);
    m_Data = nullptr;
}

// The block changes hands by pointer, without copying vertices, so the layout, count and size that
// describe it have to travel along.
void VertexData::Swap(VertexData& other)
{
    std::swap(m_Channels, other.m_Channels);
    std::swap(m_Streams, other.m_Streams);
    std::swap(m_VertexSize, other.m_VertexSize);
    std::swap(m_Data, other.m_Data);
    std::swap(m_CurrentChannels, other.m_CurrentChannels);
    std::swap(m_VertexCount, other.m_VertexCount);
    std::swap(m_DataSize, other.m_DataSize);
}

void VertexData::SwapEndianness()
{
    if (!m_Data)
        return;
    for (const StreamInfo& stream : m_Streams)
    {
        if (stream.stride == 0)
            continue;
        for (uint32_t v = 0; v < m_VertexCount; ++v)
        {
            // Runs before the loaded record's layout is checked against its bytes,
            // so a damaged layout must not lead the swap past the block.
            const size_t start = stream.offset + static_cast<size_t>(v) * stream.stride;
            // The position is added up from the stream mask and the formats in channel order, the
            // order in which UpdateStreams packs them, instead of being taken from info.offset.
            uint32_t offset = 0;
            for (int c = 0; c < kShaderChannelCount; ++c)
            {
                if (!(stream.channelMask & (1u << c)))
                    continue;
                const ChannelInfo& info = m_Channels[c];
                const int size = GetVertexFormatSize(info.format);
                const size_t length = static_cast<size_t>(info.dimension) * size;
                if (start + offset + length > m_DataSize)
                    return;
                // The color channel keeps its stored byte order; by its 4-byte component size it
                // would otherwise be reversed.
                if (c != kShaderChannelColor)
                    ByteSwapArray(m_Data + start + offset, size, info.dimension);
                offset += static_cast<uint32_t>(length);
            }
        }
    }
}

VertexStreamsLayout VertexData::GetStreamsLayout() const
{
    VertexStreamsLayout layout;
    for (int s = 0; s < kMaxVertexStreams; ++s)
        layout.channelMasks[s] = m_Streams[s].channelMask;
    return layout;
}

VertexChannelsLayout VertexData::GetChannelsLayout() const
{
    VertexChannelsLayout layout;
    for (int c = 0; c < kShaderChannelCount; ++c)
        layout.channels[c] = {m_Channels[c].format, m_Channels[c].dimension};
    return layout;
}

// A stream may hold fewer channels than the layout lists for it, but none beyond them. Against a
// mask of 35, a stream mask of 3 conforms, while 7 does not, because channel 2 (bit value 4) is
// not in 35.
bool VertexData::ConformsToStreamsLayout(const VertexStreamsLayout& layout) const
{
    for (int s = 0; s < kMaxVertexStreams; ++s)
        if (m_Streams[s].channelMask & ~layout.channelMasks[s])
            return false;
    return true;
}

// A dimension of 0 marks a channel that is not stored, and such a channel fits any layout.
bool VertexData::ConformsToChannelsLayout(const VertexChannelsLayout& layout) const
{
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const ChannelInfo& info = m_Channels[c];
        if (info.dimension != 0 &&
            (info.format != layout.channels[c].format || info.dimension != layout.channels[c].dimension))
            return false;
    }
    return true;
}

// Gives a null data pointer for a bad index, an absent channel or a missing block, so callers test
// data before walking. With the default channel formats and the skinned streams, channel 5 has
// offset 24 and stride 40, so its value for vertex 2 lies 104 bytes into the block.
StridedPointer VertexData::GetChannelBegin(int channel) const
{
    if (channel < 0 || channel >= kShaderChannelCount || !m_Data || !HasChannel(channel))
        return StridedPointer();
    const ChannelInfo& info = m_Channels[channel];
    const StreamInfo& stream = m_Streams[info.stream];
    return {m_Data + stream.offset + info.offset, stream.stride};
}

// Picks a path for each channel: conversion when the formats differ, a partial copy when only the
// dimensions differ, otherwise a plain copy. Channels missing on either side are skipped. The
// vertex count is not checked here and must not exceed that of either object.
void CopyChannels(uint32_t vertexCount, uint32_t channelMask, const VertexData& source, VertexData& destination)
{
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if (!(channelMask & (1u << c)))
            continue;
        const StridedPointer src = source.GetChannelBegin(c);
        const StridedPointer dst = destination.GetChannelBegin(c);
        if (!src.data || !dst.data)
            continue;
        const ChannelInfo& srcInfo = source.GetChannel(c);
        const ChannelInfo& dstInfo = destination.GetChannel(c);
        if (srcInfo.format != dstInfo.format)
        {
            ConvertVertexFormat(vertexCount, srcInfo.format, src.data, src.stride, srcInfo.dimension, dst.data,
                                dst.stride, dstInfo.format, dstInfo.dimension);
            continue;
        }
        const size_t componentSize = GetVertexFormatSize(srcInfo.format);
        if (srcInfo.dimension != dstInfo.dimension)
        {
            // A stored channel may be wider or narrower than the layout it moves into: copy what both
            // hold and clear the rest, never more than the destination's slot.
            const size_t common = std::min(srcInfo.dimension, dstInfo.dimension) * componentSize;
            // Three floats into four give common = 12 and total = 16, so the last 4 bytes are
            // cleared. Four into three give 12 for both, and nothing is cleared.
            const size_t total = static_cast<size_t>(dstInfo.dimension) * componentSize;
            for (uint32_t i = 0; i < vertexCount; ++i)
            {
                uint8_t* out = dst.data + static_cast<size_t>(i) * dst.stride;
                std::memcpy(out, src.data + static_cast<size_t>(i) * src.stride, common);
                std::memset(out + common, 0, total - common);
            }
            continue;
        }
        const size_t bytes = static_cast<size_t>(srcInfo.dimension) * componentSize;
        // The listed widths cover one to four floats and two or four halves. Other sizes, such as
        // 6 bytes for three halves, take the general loop.
        switch (bytes)
        {
        case 4: CopyFixed<4>(vertexCount, src.data, src.stride, dst.data, dst.stride); break;
        case 8: CopyFixed<8>(vertexCount, src.data, src.stride, dst.data, dst.stride); break;
        case 12: CopyFixed<12>(vertexCount, src.data, src.stride, dst.data, dst.stride); break;
        case 16: CopyFixed<16>(vertexCount, src.data, src.stride, dst.data, dst.stride); break;
        default:
            for (uint32_t i = 0; i < vertexCount; ++i)
                std::memcpy(dst.data + static_cast<size_t>(i) * dst.stride, src.data + static_cast<size_t>(i) * src.stride,
                            bytes);
        }
    }
}

float HalfToFloat(uint16_t half)
{
    // A half has 1 sign bit, 5 exponent bits and 10 mantissa bits. The shift by 16 moves the sign
    // from bit 15 to bit 31.
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    // An exponent of all ones is infinity or NaN, and keeping the mantissa keeps a NaN a NaN. For
    // normal values, 112 is the difference of the exponent biases (127 - 15), and the shift by 13
    // widens the mantissa from 10 to 23 bits. 0x3C00 has exponent 15, which becomes 127 and gives
    // 1.0.
    if (exponent == 0x1F)
        bits = sign | 0x7F800000u | (mantissa << 13);
    else if (exponent != 0)
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    else if (mantissa == 0)
        bits = sign;
    else
    {
        // Subnormal: shift the mantissa up until its leading one is implicit.
        int e = 113;
        // Ends because the mantissa is not zero here. For 0x0200 one shift reaches 0x400 and e
        // drops to 112, which gives 2^-15.
        while (!(mantissa & 0x400u))
        {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float result;
    // Copying the bits avoids reading an integer through a float pointer, which the aliasing rules
    // forbid.
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

void ConvertVertexFormat(uint32_t vertexCount, int sourceFormat, const uint8_t* source, int sourceStride,
                         int sourceDimension, uint8_t* destination, int destinationStride, int destinationFormat,
                         int destinationDimension)
{
    // Only halves and bytes are converted, and only to floats. For other pairs the error is logged
    // and the destination stays as it was.
    if (destinationFormat != kChannelFormatFloat ||
        (sourceFormat != kChannelFormatFloat16 && sourceFormat != kChannelFormatByte))
    {
        ErrorString("Unsupported conversion of vertex formats");
        return;
    }
    // At most four components are written. Those the source lacks become 0: three halves into four
    // floats give common = 3 and zeroed = 1.
    const int common = std::min(std::min(sourceDimension, destinationDimension), 4);
    const int zeroed = std::max(std::min(destinationDimension, 4) - common, 0);
    // One loop per source format: the branch stays out of the per-component work.
    if (sourceFormat == kChannelFormatFloat16)
        for (uint32_t v = 0; v < vertexCount; ++v, source += sourceStride, destination += destinationStride)
        {
            // Writing through a float pointer requires a destination aligned for float, while the
            // halves are read by memcpy and may lie at any address.
            float* out = reinterpret_cast<float*>(destination);
            for (int i = 0; i < common; ++i)
            {
                uint16_t half;
                std::memcpy(&half, source + i * 2, 2);
                out[i] = HalfToFloat(half);
            }
            for (int i = 0; i < zeroed; ++i)
                out[common + i] = 0.0f;
        }
    else
        for (uint32_t v = 0; v < vertexCount; ++v, source += sourceStride, destination += destinationStride)
        {
            float* out = reinterpret_cast<float*>(destination);
            // Maps 0..255 linearly onto -1..1: 0 gives -1, 255 gives 1 and 128 gives about 0.004.
            // No byte gives exactly 0, since the middle falls at 127.5.
            for (int i = 0; i < common; ++i)
                out[i] = source[i] / 255.0f * 2.0f - 1.0f;
            for (int i = 0; i < zeroed; ++i)
                out[common + i] = 0.0f;
        }
}

// Reverses each element in place, so the same call converts in either direction. Element sizes
// other than 2 and 4 are left alone, which is right for single bytes.
void ByteSwapArray(void* data, int elementSize, size_t count)
{
    uint8_t* bytes = static_cast<uint8_t*>(data);
    if (elementSize == 2)
        for (size_t i = 0; i < count; ++i, bytes += 2)
            std::swap(bytes[0], bytes[1]);
    else if (elementSize == 4)
        for (size_t i = 0; i < count; ++i, bytes += 4)
        {
            std::swap(bytes[0], bytes[3]);
            std::swap(bytes[1], bytes[2]);
        }
}

// Both branches go through the same names in the same order: masks, count, channels, streams, then
// size and bytes. A field added to one has to be added at the same place in the other.
template <class TransferFunction>
void VertexData::Transfer(TransferFunction& transfer)
{
    const bool oldLayout = transfer.HasFlag(kSerializedFileFrom350f5);
    if constexpr (!TransferFunction::IsReading())
    {
        if (oldLayout && !TransferFunction::IsGeneratingTypeTree())
            return; // only ever read
        transfer.Transfer(m_CurrentChannels, "m_CurrentChannels");
        transfer.Transfer(m_VertexCount, "m_VertexCount");
        // The fixed arrays are stored as vectors, with their lengths. The reading branch uses them
        // only when those lengths equal its own channel and stream counts.
        std::vector<StoredChannelInfo> channels;
        for (const ChannelInfo& c : m_Channels)
            channels.push_back({c.stream, c.offset, c.format, c.dimension});
        std::vector<StoredStreamInfo> streams;
        for (const StreamInfo& st : m_Streams)
            streams.push_back({st.channelMask, st.offset, st.stride, 0, 0});
        transfer.Transfer(channels, "m_Channels");
        transfer.Transfer(streams, "m_Streams");
        // Without a block the stored size is 0, whatever m_DataSize says, so the payload never
        // reads through a null pointer.
        UInt32 size = m_Data ? m_DataSize : 0;
        transfer.TransferTypelessData(&size, "m_DataSize");
        transfer.TransferTypelessDataPayload(size, m_Data);
    }
    else
    {
        uint32_t mask = 0, vertexCount = 0;
        transfer.Transfer(mask, "m_CurrentChannels");
        transfer.Transfer(vertexCount, "m_VertexCount");
        if (oldLayout)
        {
            uint32_t unionMask = 0;
            for (int s = 0; s < kMaxVertexStreams; ++s)
            {
                // The whole record has to be read to reach the next one, though only its mask is
                // used: the old form gets its layout rebuilt from the defaults.
                StoredStreamInfoEarlier stored;
                char name[] = "m_Streams[0]";
                // Index 10 is the digit between the brackets, so this yields m_Streams[0],
                // m_Streams[1] and so on. One digit is enough for up to ten streams.
                name[10] = static_cast<char>('0' + s);
                transfer.Transfer(stored, name);
                unionMask |= stored.channelMask;
            }
            // A record that has vertices but no channel mask takes the mask from its streams.
            if (vertexCount != 0 && mask == 0)
                mask = unionMask;
            UpdateStreams(mask & kAllShaderChannelsMask, vertexCount, kDefaultStreamsLayout, kDefaultChannelsLayout);
        }
        else
        {
            std::vector<StoredChannelInfo> channels;
            std::vector<StoredStreamInfo> streams;
            transfer.Transfer(channels, "m_Channels");
            transfer.Transfer(streams, "m_Streams");
            // Stored here first so that GetChannelsLayout can pick out the formats and dimensions.
            // UpdateStreams then works out the stream and offset of each present channel again and
            // resets the others, so the stored placement is not kept.
            if (channels.size() == kShaderChannelCount)
                for (int c = 0; c < kShaderChannelCount; ++c)
                    m_Channels[c] = {channels[c].stream, channels[c].offset, channels[c].format, channels[c].dimension};
            VertexStreamsLayout streamsLayout = {};
            uint32_t unionMask = 0;
            if (streams.size() == kMaxVertexStreams)
                for (int s = 0; s < kMaxVertexStreams; ++s)
                {
                    streamsLayout.channelMasks[s] = streams[s].channelMask & kAllShaderChannelsMask;
                    unionMask |= streamsLayout.channelMasks[s];
                }
            // The stream masks, when there are any, decide which channels exist. Without them, the
            // channel mask is laid out with the default streams and formats. GetChannelsLayout
            // returns a copy, so UpdateStreams can overwrite m_Channels while reading from it.
            if (unionMask != 0)
                UpdateStreams(unionMask, vertexCount, streamsLayout, GetChannelsLayout());
            else
                UpdateStreams(mask & kAllShaderChannelsMask, vertexCount, kDefaultStreamsLayout, kDefaultChannelsLayout);
        }

        // In 64 bits: a stored count times the strides can pass 32 bits and wrap to a small size.
        uint64_t layoutSize = m_DataSize;
        for (const StreamInfo& stream : m_Streams)
            layoutSize = std::max<uint64_t>(layoutSize, uint64_t(stream.offset) + uint64_t(stream.stride) * m_VertexCount);
        const uint32_t previousSize = m_DataSize;
        UInt32 size = 0;
        transfer.TransferTypelessData(&size, "m_DataSize");
        // The checked reader keeps the block when the stored tree has no data (size 0 then).
        const bool replace = !TransferFunction::IsSafeBinaryRead() || oldLayout || size != 0;
        if (replace)
        {
            // The layout is already the new one, and Deallocate leaves it alone. From here
            // m_DataSize is the size the record states, which the check against layoutSize below
            // compares with what the layout needs.
            Deallocate();
            m_DataSize = size;
            m_Data = AllocateBlock(size);
            transfer.TransferTypelessDataPayload(size, m_Data);
        }
        else
            m_DataSize = m_Data ? previousSize : 0;
        // Vertices that no channel stores cannot be uploaded either: the device layout would size
        // a block for a count nothing in the file backs.
        if (m_VertexCount != 0 && m_VertexSize == 0)
        {
            ErrorString(Format("Vertex data has %u vertices but no channel holds data; the vertices are dropped",
                               m_VertexCount));
            UpdateStreams(0, 0, kDefaultStreamsLayout, kDefaultChannelsLayout);
        }
        // Channel access walks the layout: a shorter block would be read past its end.
        if (m_Data && m_DataSize < layoutSize)
        {
            ErrorString(Format("Vertex data holds %u bytes but its layout needs %llu; the vertices are dropped",
                               m_DataSize, static_cast<unsigned long long>(layoutSize)));
            Deallocate();
            UpdateStreams(0, 0, kDefaultStreamsLayout, kDefaultChannelsLayout);
            // UpdateStreams has set the size to 0, so this leaves an empty layout with a block of
            // padding only, the same state as after loading a record with no vertices and no
            // bytes.
            m_Data = AllocateBlock(0);
        }
    }
}

// The body of Transfer is defined in this source file, so each transfer type that other sources
// use it with needs an explicit instantiation here, or linking fails.
template void VertexData::Transfer(SafeBinaryRead&);
template void VertexData::Transfer(StreamedBinaryRead<true>&);
template void VertexData::Transfer(StreamedBinaryRead<false>&);
template void VertexData::Transfer(StreamedBinaryWrite<false>&);
template void VertexData::Transfer(StreamedBinaryWrite<true>&);
template void VertexData::Transfer(ProxyTransfer&);
template void VertexData::Transfer(RemapPPtrTransfer&);
