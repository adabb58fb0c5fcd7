/*
 * Adds weighted blend shape offsets to a copy of a mesh's vertices, and looks up the channels that
 * carry them. Each channel names a run of frames through frameIndex and frameCount; the same index
 * picks a frame's full weight in fullWeights and its run of entries in shapes, while the entries
 * themselves sit in the shared vertices list. ApplyBlendShapes turns a channel weight into one or
 * two frame strengths, ApplyBlendShapeFrame limits each and chooses what to move, and a templated
 * loop adds the offsets. AreBlendShapesWithinMesh follows the same index chains ahead of use and
 * words the first failure.
 */
#include "Runtime/Meshes/Skinning/BlendShapes.h"

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Skinning/SkinMeshInfo.h"

#include <cstring>

const char* GetBlendShapeChannelName(const BlendShapeData& data, int index)
{
    if (index < 0 || size_t(index) >= data.channels.size())
        return "";
    const char* text = data.channels[size_t(index)].name.GetText();
    return text ? text : "";
}

int GetBlendShapeChannelIndex(const BlendShapeData& data, const char* name)
{
    // A null name finds nothing, while an empty one can match, because a channel whose text is
    // null is compared as "".
    if (name == nullptr)
        return -1;
    for (size_t i = 0; i < data.channels.size(); ++i)
    {
        const char* text = data.channels[i].name.GetText();
        if (std::strcmp(text ? text : "", name) == 0)
            return int(i);
    }
    return -1;
}

int Mesh::FindBlendShapeChannel(const char* name) const
{
    return GetBlendShapeChannelIndex(m_Shapes, name);
}

// Compares hashes alone, so when two channel names share a hash the one with the lower index is
// returned.
int GetBlendShapeChannelIndexByHash(const BlendShapeData& data, uint32_t nameHash)
{
    for (size_t i = 0; i < data.channels.size(); ++i)
        if (data.channels[i].nameHash == nameHash)
            return int(i);
    return -1;
}

namespace
{
inline void AddScaled(uint8_t* at, const Vector3f& offset, float k)
{
    float value[3];
    // Copying in and out lets the floats sit at any byte offset. On a tangent only the first three
    // floats change, so its fourth component stays.
    std::memcpy(value, at, sizeof(value));
    value[0] += offset.x * k;
    value[1] += offset.y * k;
    value[2] += offset.z * k;
    std::memcpy(at, value, sizeof(value));
}

enum class FrameKernel
{
    kPositions,
    kPositionsNormals,
    kAll,
};

// The kernel is a template argument so that the choice of what to move is made once per frame, not
// for each entry.
template <FrameKernel kKernel>
void ApplyFrameEntries(const BlendShapeVertex* entries, uint32_t count, float k, uint8_t* destination, int stride,
                       int normalOffset, int tangentOffset, uint32_t vertexCount)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const BlendShapeVertex& entry = entries[i];
        // Loading refuses such entries; a mesh changed since must still not be written past.
        if (entry.index >= vertexCount)
            continue;
        uint8_t* vertex = destination + size_t(entry.index) * size_t(stride);
        AddScaled(vertex, entry.vertex, k);
        if constexpr (kKernel != FrameKernel::kPositions)
            AddScaled(vertex + normalOffset, entry.normal, k);
        if constexpr (kKernel == FrameKernel::kAll)
            AddScaled(vertex + tangentOffset, entry.tangent, k);
    }
}

void ApplyBlendShapeFrame(const SkinMeshInfo& info, const BlendShapeData& data, int frame, float k,
                          uint8_t* destination)
{
    // The negated comparison refuses a NaN strength as well. The frame is checked against shapes
    // here because ApplyBlendShapes checks it only against fullWeights.
    if (!(k > kBlendShapeEpsilon) || frame < 0 || size_t(frame) >= data.shapes.size())
        return;
    // A single frame with a full weight of 100, asked for at 150, arrives as 1.5 and is held at 1.
    if (k > 1.0f)
        k = 1.0f;
    const MeshBlendShape& shape = data.shapes[size_t(frame)];
    // Subtracting after the first test keeps the range check from wrapping, which firstVertex +
    // vertexCount could do.
    if (shape.firstVertex > data.vertices.size() || shape.vertexCount > data.vertices.size() - shape.firstVertex)
        return;
    const BlendShapeVertex* entries = data.vertices.data() + shape.firstVertex;
    const uint32_t vertexCount = info.vertexCount > 0 ? uint32_t(info.vertexCount) : 0u;
    // Tangents move only together with normals; if the record or the frame lacks normals, only
    // positions move.
    if (info.skinNormals && info.skinTangents && shape.hasNormals && shape.hasTangents)
        ApplyFrameEntries<FrameKernel::kAll>(entries, shape.vertexCount, k, destination, info.inStride,
                                             info.normalOffset, info.tangentOffset, vertexCount);
    else if (info.skinNormals && shape.hasNormals)
        ApplyFrameEntries<FrameKernel::kPositionsNormals>(entries, shape.vertexCount, k, destination, info.inStride,
                                                          info.normalOffset, info.tangentOffset, vertexCount);
    else
        ApplyFrameEntries<FrameKernel::kPositions>(entries, shape.vertexCount, k, destination, info.inStride,
                                                   info.normalOffset, info.tangentOffset, vertexCount);
}

// The segment [i, i + 1] of full weights whose upper end is not below weight.
int FindBlendShapeFrame(const float* fullWeights, int frameCount, float weight)
{
    // A weight above every upper end gives frameCount - 1, which starts no segment; the caller
    // takes that as past the last frame.
    for (int i = 0; i < frameCount - 1; ++i)
        if (!(fullWeights[i + 1] < weight))
            return i;
    return frameCount - 1;
}
} // namespace

void ApplyBlendShapes(const SkinMeshInfo& info, uint8_t* destination)
{
    if (info.vertexCount <= 0 || info.inStride <= 0)
        return;
    // The copy comes before the checks on shapes, so destination holds the source vertices even
    // with nothing to blend. It needs vertexCount * inStride bytes.
    std::memcpy(destination, info.inVertices, size_t(info.vertexCount) * size_t(info.inStride));
    const BlendShapeData* data = info.blendshapes;
    if (data == nullptr || info.blendshapeWeights == nullptr)
        return;
    // Weights and channels may differ in number; those past the shorter list are left out.
    const int channels = std::min(info.blendshapeCount, int(data->channels.size()));
    for (int c = 0; c < channels; ++c)
    {
        const float weight = info.blendshapeWeights[c];
        if (!(weight > kBlendShapeEpsilon))
            continue;
        const MeshBlendShapeChannel& channel = data->channels[size_t(c)];
        if (channel.frameCount <= 0 || channel.frameIndex < 0 ||
            size_t(channel.frameIndex) + size_t(channel.frameCount) > data->fullWeights.size())
            continue;
        const float* fullWeights = data->fullWeights.data() + channel.frameIndex;
        const float first = fullWeights[0];
        // Below the first full weight the frame fades in from nothing: with 50 as first, a weight
        // of 25 gives 0.5.
        if (weight < first || channel.frameCount == 1)
        {
            ApplyBlendShapeFrame(info, *data, channel.frameIndex, weight / first, destination);
            continue;
        }
        const int segment = FindBlendShapeFrame(fullWeights, channel.frameCount, weight);
        if (segment == channel.frameCount - 1)
        {
            // Beyond the last frame's full weight there is nothing to blend towards: the last frame, fully.
            ApplyBlendShapeFrame(info, *data, channel.frameIndex + segment, 1.0f, destination);
            continue;
        }
        const float from = fullWeights[segment], to = fullWeights[segment + 1];
        // With full weights 50 and 100, a weight of 75 gives t = 0.5 and each frame is added at
        // half strength. Equal ends would divide by zero, so the upper frame is then taken whole.
        const float t = to > from ? (weight - from) / (to - from) : 1.0f;
        ApplyBlendShapeFrame(info, *data, channel.frameIndex + segment, 1.0f - t, destination);
        ApplyBlendShapeFrame(info, *data, channel.frameIndex + segment + 1, t, destination);
    }
}

bool AreBlendShapesWithinMesh(const BlendShapeData& data, uint32_t vertexCount, std::string* reason)
{
    // The reason is optional, and on success it is left as it was.
    auto fail = [&](const std::string& text) {
        if (reason)
            *reason = text;
        return false;
    };
    for (size_t i = 0; i < data.shapes.size(); ++i)
    {
        const MeshBlendShape& shape = data.shapes[i];
        if (shape.firstVertex > data.vertices.size() || shape.vertexCount > data.vertices.size() - shape.firstVertex)
            return fail("blend shape frame " + std::to_string(i) + " runs past the " +
                        std::to_string(data.vertices.size()) + " blend shape vertices");
    }
    for (size_t i = 0; i < data.vertices.size(); ++i)
        if (data.vertices[i].index >= vertexCount)
            return fail("blend shape vertex " + std::to_string(i) + " moves vertex " +
                        std::to_string(data.vertices[i].index) + " of " + std::to_string(vertexCount));
    // A channel's frames must exist in both lists, since one index reads shapes and fullWeights
    // alike.
    for (size_t i = 0; i < data.channels.size(); ++i)
    {
        const MeshBlendShapeChannel& channel = data.channels[i];
        if (channel.frameIndex < 0 || channel.frameCount < 0 ||
            size_t(channel.frameIndex) + size_t(channel.frameCount) > data.shapes.size() ||
            size_t(channel.frameIndex) + size_t(channel.frameCount) > data.fullWeights.size())
            return fail("blend shape channel " + std::to_string(i) + " names frames that do not exist");
    }
    return true;
}
