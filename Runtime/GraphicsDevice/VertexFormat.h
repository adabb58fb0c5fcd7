#pragma once
// Vertex channels and their default layout, the vertex and index descriptions
// handed to device buffers, and the CPU vertex transform that batching uses.

#include "Runtime/GraphicsDevice/ShaderChannels.h"

#include <cstddef>
#include <cstdint>

enum VertexChannelFormat
{
    kChannelFormatFloat = 0,
    kChannelFormatFloat16 = 1,
    kChannelFormatColor = 2,  // four bytes packed
    kChannelFormatByte = 3,
};

// Layout of a channel when nothing else says how it is stored (chunks,
// batching); bit n of a channel mask is channel n. Channels outside 0-5 have
// size 0.
int GetDefaultChannelByteSize(int channel);
int GetDefaultChannelFormat(int channel);
int GetDefaultChannelDimension(int channel);
// Sum of the default byte sizes of the channels in the mask.
int GetDefaultVertexStride(uint32_t channelMask);

// Writes quad (a, b, c, d) as triangles a, b, c and a, c, d for as many quads
// as fit into dstBytes; returns the end of what it wrote.
uint16_t* ConvertQuadIndicesToTriangles(uint16_t* dst, int dstBytes, const uint16_t* src, int quadCount);

constexpr int kMaxVertexStreams = 4;

// Where one channel lives: its stream, byte offset in a vertex of that
// stream, format and dimension (0: the channel is absent).
struct ChannelInfo
{
    uint8_t stream = 0;
    uint8_t offset = 0;
    uint8_t format = 0;
    uint8_t dimension = 0;
};

// One interleaved stream: the channels it holds, where it starts in the
// buffer and the bytes per vertex.
struct StreamInfo
{
    uint32_t channelMask = 0;
    uint32_t offset = 0;
    uint8_t stride = 0;
};

// A mesh's vertices as a device buffer receives them.
struct VertexBufferData
{
    ChannelInfo channels[kShaderChannelCount];
    StreamInfo streams[kMaxVertexStreams];
    uint8_t* buffer = nullptr;  // null when the CPU copy was dropped
    size_t bufferSize = 0;
    int vertexCount = 0;

    // The first byte of the channel in vertex 0 and its stream's stride; null when absent.
    const uint8_t* ChannelData(int channel) const
    {
        if (channel < 0 || channel >= kShaderChannelCount || channels[channel].dimension == 0 || !buffer ||
            channels[channel].stream >= kMaxVertexStreams)
            return nullptr;
        return buffer + streams[channels[channel].stream].offset + channels[channel].offset;
    }
    int ChannelStride(int channel) const
    {
        if (channel < 0 || channel >= kShaderChannelCount || channels[channel].stream >= kMaxVertexStreams)
            return 0;
        return streams[channels[channel].stream].stride;
    }
};

// A mesh's 16-bit indices.
struct IndexBufferData
{
    const void* indices = nullptr;
    int count = 0;
    uint32_t hasTopologies = 0;  // bit t: some sub-mesh has topology t
};

// Writes count interleaved vertices (position, normal, colour, uv0, uv1,
// tangent; each only when its source is not null) to out: positions through
// the matrix, normals and tangent directions through its 3 × 3 part divided by
// the length of its first column, the rest copied. Returns the end of what it wrote.
// Where each channel's first vertex lies and its stride; null for a channel not written.
struct InterleavedVertexSources
{
    const uint8_t* data[kShaderChannelCount];
    int stride[kShaderChannelCount];
};
using VertexTransformFunction = uint8_t* (*)(const InterleavedVertexSources& sources, uint8_t* out,
                                             const float matrix[16], int count);

// The transform above for exactly the channels of the mask (the position
// always among them), chosen once for many meshes of one channel set: its
// loop tests nothing per vertex. Channels outside the mask are not read.
VertexTransformFunction ChooseVertexTransform(uint32_t channelMask);

uint8_t* TransformVerticesInterleaved(const uint8_t* positions, int positionStride, const uint8_t* normals,
                                      int normalStride, const uint8_t* colors, int colorStride, const uint8_t* uv0,
                                      int uv0Stride, const uint8_t* uv1, int uv1Stride, const uint8_t* tangents,
                                      int tangentStride, uint8_t* out, const float matrix[16], int count);
