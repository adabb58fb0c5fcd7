/*
 * Keeps a game object's cloth on screen while simulation changes its shape. After a step,
 * UpdateTransformInfo or Render, whichever comes first, runs UpdateClothData, which takes over the
 * step's data, rebuilds the bounds and marks the buffer stale. Render then has FillBuffer rewrite
 * vertices and indices before it draws. The device buffer exists only once FinishLoading has run
 * with a graphics device, so filling and drawing check for it first. The visibility callbacks
 * pause and resume the cloth itself, not the drawing.
 */
#include "Runtime/Physics/Components/ClothRenderer.h"

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/Cloth.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <vector>

IMPLEMENT_CLASS(ClothRenderer)
IMPLEMENT_OBJECT_SERIALIZE(ClothRenderer)

namespace
{
// Bit n stands for shader channel n, the same layout that the channel loop in FillBuffer tests and
// that the stream's channelMask carries.
constexpr uint32_t kPositionBit = 1u << kShaderChannelVertex;
constexpr uint32_t kNormalBit = 1u << kShaderChannelNormal;
constexpr uint32_t kColorBit = 1u << kShaderChannelColor;
constexpr uint32_t kUv0Bit = 1u << kShaderChannelTexCoord0;
constexpr uint32_t kUv1Bit = 1u << kShaderChannelTexCoord1;
constexpr uint32_t kTangentBit = 1u << kShaderChannelTangent;
} // namespace

ClothRenderer::ClothRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererCloth), m_PauseWhenNotVisible(true)
{
}

ClothRenderer::~ClothRenderer()
{
    // Loading without a graphics device leaves this null, and then the device must not be asked
    // for at all.
    if (m_VBO)
        GetGfxDevice().DeleteVBO(m_VBO);
}

template <class TransferFunction>
void ClothRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_PauseWhenNotVisible, "m_PauseWhenNotVisible");
}

void ClothRenderer::Reset()
{
    Super::Reset();
    m_PauseWhenNotVisible = true;
}

void ClothRenderer::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // A player without graphics (batch mode, servers) still loads cloths.
    if (!m_VBO && IsGfxDevice())
    {
        // A later load finds m_VBO set and keeps it. The stream is dynamic because its vertices
        // are rewritten as the cloth moves.
        m_VBO = GetGfxDevice().CreateVBO();
        if (m_VBO)
            m_VBO->SetVertexStreamMode(0, kStreamModeDynamic);
    }
}

// Looked up on every call instead of cached, so no pointer is left behind when the cloth component
// goes; null without a game object or a cloth.
InteractiveCloth* ClothRenderer::GetCloth() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject ? gameObject->QueryComponent<InteractiveCloth>() : nullptr;
}

void ClothRenderer::UpdateClothData()
{
    InteractiveCloth* cloth = GetCloth();
    // Without a cloth the dirty flag stays set, so the next UpdateTransformInfo tries again.
    if (!cloth)
        return;
    cloth->ProcessMeshData();
    cloth->ConsumeEngineData();
    const std::vector<Vector3f>& positions = cloth->GetRenderPositions();
    // The vertex count and the array length may differ; with a count of 120 and 100 positions only
    // 100 are read.
    const uint32_t count = std::min<uint32_t>(cloth->GetRenderVertexCount(), static_cast<uint32_t>(positions.size()));
    if (cloth->GetProcessedVertexCount() == 0 || count == 0)
        m_ClothBounds = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    else
    {
        // The box starts at the first vertex, not at the origin, which it would otherwise enclose
        // as well. Vertices (1,0,0) and (3,2,0) give a box from (1,0,0) to (3,2,0).
        MinMaxAABB box(positions[0], positions[0]);
        for (uint32_t i = 1; i < count; ++i)
            box.Encapsulate(positions[i]);
        m_ClothBounds = AABB(box);
    }
    BoundsChanged();
    m_ClothBoundsDirty = false;
    // The bounds refresh before drawing consumes the step's data too: the
    // buffer must follow it even when the draw no longer sees the data as new.
    m_BufferStale = true;
}

void ClothRenderer::FillBuffer(uint32_t requestedChannels)
{
    InteractiveCloth* cloth = GetCloth();
    if (!cloth || !m_VBO)
        return;
    const std::vector<Vector3f>& positions = cloth->GetRenderPositions();
    const size_t size = positions.size();
    // A reference to the cloth's own array, so the resize below changes the cloth. It keeps the
    // colours already there, adds white for missing ones and cuts off extra ones.
    std::vector<ColorRGBA32>& colours = cloth->GetColors();
    // A cloth without colours draws white.
    if (colours.size() != size)
        colours.resize(size, ColorRGBA32(255, 255, 255, 255));
    // UVs and tangents count as available only with exactly one entry per position, since a
    // shorter array would be read past its end.
    uint32_t available = kPositionBit | kNormalBit | kColorBit;
    if (cloth->GetUv0().size() == size && size > 0)
        available |= kUv0Bit;
    if (cloth->GetUv1().size() == size && size > 0)
        available |= kUv1Bit;
    if (cloth->GetTangents().size() == size && size > 0)
        available |= kTangentBit;
    // If UV0 and UV1 are requested and the cloth has only UV0, UV1 is recorded as missing and
    // position plus UV0 are written. Position goes in even when nobody asks for it.
    m_MissingChannels = requestedChannels & ~available;
    const uint32_t written = (requestedChannels & available) | kPositionBit;

    const int count = static_cast<int>(std::min<size_t>(cloth->GetRenderVertexCount(), size));
    VertexBufferData data;
    int offset = 0;
    // Channels are packed in ascending order without gaps, so the offset left after the loop is
    // the size of one vertex and serves as the stride.
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
    {
        if (!(written & (1u << channel)))
            continue;
        data.channels[channel].stream = 0;
        data.channels[channel].offset = static_cast<uint8_t>(offset);
        data.channels[channel].format = static_cast<uint8_t>(GetDefaultChannelFormat(channel));
        data.channels[channel].dimension = static_cast<uint8_t>(GetDefaultChannelDimension(channel));
        offset += GetDefaultChannelByteSize(channel);
    }
    data.streams[0].channelMask = written;
    data.streams[0].offset = 0;
    data.streams[0].stride = static_cast<uint8_t>(offset);
    // Room for one vertex is kept even when the count is zero, so the data pointer handed on still
    // refers to real storage.
    std::vector<uint8_t> bytes(static_cast<size_t>(offset) * std::max(count, 1));
    // The positions are already in world space, so they are copied without being moved.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Yields null for a channel that is not being written, and for every channel when there are no
    // vertices.
    auto source = [&](uint32_t bit, const void* pointer) {
        return (written & bit) && count > 0 ? static_cast<const uint8_t*>(pointer) : nullptr;
    };
    TransformVerticesInterleaved(
        source(kPositionBit, positions.data()), sizeof(Vector3f), source(kNormalBit, cloth->GetRenderNormals().data()),
        sizeof(Vector3f), source(kColorBit, colours.data()), sizeof(ColorRGBA32),
        source(kUv0Bit, cloth->GetUv0().data()), sizeof(Vector2f), source(kUv1Bit, cloth->GetUv1().data()),
        sizeof(Vector2f), source(kTangentBit, cloth->GetTangents().data()), sizeof(Vector4f), bytes.data(), identity,
        count);
    data.buffer = bytes.data();
    data.bufferSize = bytes.size();
    data.vertexCount = count;
    m_VBO->UpdateVertexData(data);
    IndexBufferData indices;
    indices.indices = cloth->GetRenderIndices().data();
    indices.count = static_cast<int>(
        std::min<size_t>(cloth->GetRenderIndexCount(), cloth->GetRenderIndices().size()));
    indices.hasTopologies = 1u << kPrimitiveTriangles;
    m_VBO->UpdateIndexData(indices);
    // Remembers which channels the buffer holds, so Render notices when a material needs one that
    // is not there.
    m_BufferChannels = written;
    m_BufferStale = false;
}

void ClothRenderer::Render(int, const ChannelAssignments& channels)
{
    InteractiveCloth* cloth = GetCloth();
    if (!cloth || !m_VBO)
        return;
    const bool newData = cloth->GetEngineVertexCount() != 0;
    if (cloth->GetProcessedVertexCount() == 0 && !newData)
        return;
    const uint32_t requested = channels.GetSourceMask();
    if (newData)
        UpdateClothData();
    // A lost buffer is refilled from the arrays the cloth still holds, without waiting for another
    // step.
    if ((m_BufferChannels & requested) != requested || m_BufferStale || m_VBO->IsVertexBufferLost())
        FillBuffer(requested);
    if (m_CustomProperties)
        GetGfxDevice().SetMaterialProperties(*m_CustomProperties);
    // Drawn indices only reach the render vertices the cloth has.
    const uint32_t indexCount =
        std::min<uint32_t>(cloth->GetRenderIndexCount(), static_cast<uint32_t>(cloth->GetRenderIndices().size()));
    m_VBO->DrawVBO(channels, 0, indexCount, kPrimitiveTriangles, 0, cloth->GetRenderVertexCount());
}

void ClothRenderer::UpdateTransformInfo()
{
    m_TransformInfo.worldMatrix.SetIdentity();
    m_TransformInfo.invScale = 1.0f;
    m_TransformInfo.transformType = 0;
    // The refresh must come before the bounds are copied below, or the renderer would report the
    // box from before the step.
    if (m_ClothBoundsDirty)
        UpdateClothData();
    m_TransformInfo.worldAABB = m_ClothBounds;
    // This box encloses the turned world box, not the vertices, so it can be larger than a tight
    // fit in local space.
    m_TransformInfo.localAABB =
        TransformAABBByMatrix(m_ClothBounds, GetTransform().GetWorldToLocalMatrixNoScale());
    m_TransformDirty = false;
}

void ClothRenderer::RendererBecameInvisible()
{
    Renderer::RendererBecameInvisible();
    if (!m_PauseWhenNotVisible)
        return;
    if (InteractiveCloth* cloth = GetCloth())
    {
        // Records that this renderer did the pausing, so that only such a pause is undone later.
        m_PausedForInvisibility = true;
        cloth->SetPausedByVisibility(true);
    }
}

void ClothRenderer::RendererBecameVisible()
{
    Renderer::RendererBecameVisible();
    // Tests the flag and not the setting: a cloth paused out of view still wakes if
    // m_PauseWhenNotVisible was turned off in the meantime.
    if (!m_PausedForInvisibility)
        return;
    m_PausedForInvisibility = false;
    if (InteractiveCloth* cloth = GetCloth())
        cloth->SetPausedByVisibility(false);
}
