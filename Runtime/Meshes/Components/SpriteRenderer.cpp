/*
 * Draws a sprite's triangle mesh with a tint color, either alone through the device's streaming
 * vertex buffer or merged with neighbouring sprites through dynamic batching. Loading and sprite
 * changes mark the bounds dirty and copy the sprite's texture into the renderer's property block,
 * which must be on the device before a draw. Render emits vertices in the sprite's own space and
 * relies on a world matrix set beforehand, while the batch path hands each sprite's matrix to the
 * device. Both paths take their vertex layout and color packing from the same two helpers. The
 * default material is looked up once graphics is initialized and shared by all instances.
 */
#include "Runtime/Meshes/Components/SpriteRenderer.h"

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/RenderingCore/BatchInstanceData.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstring>
#include <utility>

IMPLEMENT_CLASS_HAS_INIT(SpriteRenderer)
IMPLEMENT_OBJECT_SERIALIZE(SpriteRenderer)

namespace
{
// Kept as an ID and resolved on each use; 0 until LoadDefaultMaterial has run, or when the
// resource was not found.
InstanceID s_DefaultMaterial = 0;
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// 12 bytes of position followed by 8 of uv; Render's "source + 12" depends on this layout.
constexpr int kSpriteVertexSize = 20;  // position, uv
static_assert(sizeof(SpriteVertex) == kSpriteVertexSize, "the device reads sprite vertices as 20 bytes");
} // namespace

// The color space conversion comes before the cut to eight bits, so rounding happens once, on the
// final value. The bytes are copied in memory order, which makes the numeric value of the result
// depend on the platform's endianness.
std::uint32_t ColorToDeviceColor32(const ColorRGBAf& color)
{
    const ColorRGBAf active = GammaToActiveColorSpace(color);
    ColorRGBA32 bytes = ColorRGBA32::FromColorRGBAf(active);
    if (GetGraphicsCaps().needsToSwizzleVertexColors)
        std::swap(bytes.r, bytes.b);
    std::uint32_t packed;
    static_assert(sizeof(bytes) == sizeof(packed));
    std::memcpy(&packed, &bytes, sizeof(packed));
    return packed;
}

// Position, color and uv are always present because sprites always supply them. Normal and tangent
// are added only when the pass reads them, and any other channel the pass asks for is dropped.
std::uint32_t GetSpriteVertexChannels(std::uint32_t passChannels)
{
    std::uint32_t channels =
        (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    channels |= passChannels & ((1u << kShaderChannelNormal) | (1u << kShaderChannelTangent));
    return channels;
}

SpriteRenderer::SpriteRenderer(MemoryLabel label, ObjectCreationMode mode) : Renderer(label, mode, kRendererSprite)
{
    m_CastShadows = false;
}

SpriteRenderer::~SpriteRenderer()
{
    // Unlinks the node that UpdateSpriteProperties put in the sprite's user list, so the sprite is
    // not left pointing at a destroyed renderer.
    m_SpriteNode.RemoveFromList();
}

void SpriteRenderer::InitializeClass()
{
    GetGlobalCallbacks().graphicsInitialized.Register(&SpriteRenderer::LoadDefaultMaterial);
}

void SpriteRenderer::CleanupClass()
{
    GetGlobalCallbacks().graphicsInitialized.Unregister(&SpriteRenderer::LoadDefaultMaterial);
    s_DefaultMaterial = 0;
}

void SpriteRenderer::LoadDefaultMaterial()
{
    Object* material = BuiltinResourceServices::Get().GetResource(ClassID(Material), "Sprites-Default.mat");
    s_DefaultMaterial = material ? material->GetInstanceID() : 0;
}

Material* SpriteRenderer::GetDefaultMaterial()
{
    return dynamic_object_cast<Material>(Object::IDToPointer(s_DefaultMaterial));
}

template <class TransferFunction>
void SpriteRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Sprite, "m_Sprite");
    transfer.Transfer(m_Color, "m_Color");
    transfer.Align();
}

// Transfer writes m_Sprite directly, bypassing SetSprite, so the two follow-up steps of SetSprite
// are done here.
void SpriteRenderer::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    BoundsChanged();
    UpdateSpriteProperties();
}

void SpriteRenderer::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    // The slot has to exist before SetMaterial can fill index 0.
    SetMaterialCount(1);
    SetMaterial(PPtr<Material>(GetDefaultMaterial()), 0);
}

Sprite* SpriteRenderer::GetSpriteForRendering() const
{
    return m_Sprite;
}

void SpriteRenderer::SetSprite(PPtr<Sprite> sprite)
{
    if (sprite == m_Sprite)
        return;
    // Assigned first, because the property update below reads the sprite back through
    // GetSpriteForRendering.
    m_Sprite = sprite;
    BoundsChanged();
    UpdateSpriteProperties();
}

void SpriteRenderer::OnAssetDeleted()
{
    m_SpriteNode.RemoveFromList();
    BoundsChanged();
}

void SpriteRenderer::UpdateSpriteProperties()
{
    Sprite* sprite = GetSpriteForRendering();
    if (!sprite)
        return;
    // Joins the sprite's user list through the renderer's single node; OnAssetDeleted and the
    // destructor take it out again.
    sprite->AddUser(m_SpriteNode);
    static const FastPropertyName mainTex("_MainTex");
    static const FastPropertyName mainTexTexelSize("_MainTex_TexelSize");
    MaterialPropertyBlock& block = GetOrCreateCustomProperties();
    const Texture2D* texture = sprite->GetRenderData().texture;
    block.SetTexture(mainTex.index, texture ? texture->GetTextureID() : 0, kTexDim2D);
    // Texel size in x and y, data width and height in z and w; all four are zero without a
    // texture.
    const float texelSize[4] = {texture ? texture->GetTexelSizeX() : 0.0f, texture ? texture->GetTexelSizeY() : 0.0f,
                                texture ? float(texture->GetDataWidth()) : 0.0f,
                                texture ? float(texture->GetDataHeight()) : 0.0f};
    block.SetVector(mainTexTexelSize.index, texelSize);
    // Comes after both writes so that the hash covers the new texture and its size.
    UpdateCustomPropertiesHash();
}

// Without a sprite the box is a point at the local origin.
void SpriteRenderer::UpdateLocalAABB()
{
    const Sprite* sprite = GetSpriteForRendering();
    m_TransformInfo.localAABB = sprite ? sprite->GetBounds(0, 0) : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
}

void SpriteRenderer::UpdateTransformInfo()
{
    if (m_TransformDirty)
    {
        // Sprites are drawn with their scale in the matrix.
        const int type = GetTransform().CalculateLocalToWorldMatrixCached(m_TransformInfo.worldMatrix);
        m_TransformInfo.invScale = 1.0f;
        // The uniform flag is replaced by the non-uniform one whatever the real scale is, so a
        // uniformly scaled sprite is treated the same way as a stretched one.
        m_TransformInfo.transformType = (type & ~kUniformScale) | kNonUniformScale;
    }
    if (m_BoundsDirty)
        UpdateLocalAABB();
    // Recomputed on every call, since either the matrix or the local box may have changed; both
    // must be up to date by this point.
    m_TransformInfo.worldAABB = TransformAABBByCorners(m_TransformInfo.localAABB, m_TransformInfo.worldMatrix);
}

void SpriteRenderer::Render(int, const ChannelAssignments& channels)
{
    const Sprite* sprite = GetSpriteForRendering();
    if (!sprite || !IsGfxDevice())
        return;
    const SpriteRenderData& rd = sprite->GetRenderData();
    if (rd.indices.empty() || rd.vertices.empty())
        return;
    GfxDevice& device = GetGfxDevice();
    const std::uint32_t channelMask = GetSpriteVertexChannels(channels.GetSourceMask());
    StreamingVertexBuffer& buffer = device.GetDynamicVBO();
    void* vertices = nullptr;
    std::uint16_t* indices = nullptr;
    const int vertexCount = int(rd.vertices.size()), indexCount = int(rd.indices.size());
    // Without a chunk nothing is drawn, and there is nothing to release.
    if (!buffer.GetChunk(channelMask, vertexCount, indexCount, kChunkIndexedTriangles, &vertices, &indices))
        return;
    // One constant normal and tangent serve the whole sprite: they are passed with stride 0, so
    // every vertex reads the same value, as it does for the color. A null pointer stands for a
    // channel the pass did not ask for.
    static const float kNormal[3] = {0, 0, -1};
    static const float kTangent[4] = {1, 0, 0, -1};
    const std::uint32_t color = ColorToDeviceColor32(m_Color);
    const auto* source = reinterpret_cast<const std::uint8_t*>(rd.vertices.data());
    auto wanted = [&](int channel) { return (channelMask & (1u << channel)) != 0; };
    // The identity matrix leaves positions in the sprite's space; scaling and placement come from
    // the world matrix at draw time.
    TransformVerticesInterleaved(source, kSpriteVertexSize,
                                 wanted(kShaderChannelNormal) ? reinterpret_cast<const std::uint8_t*>(kNormal) : nullptr,
                                 0, reinterpret_cast<const std::uint8_t*>(&color), 0, source + 12, kSpriteVertexSize,
                                 nullptr, 0,
                                 wanted(kShaderChannelTangent) ? reinterpret_cast<const std::uint8_t*>(kTangent) : nullptr,
                                 0, static_cast<std::uint8_t*>(vertices), kIdentity, vertexCount);
    std::copy(rd.indices.begin(), rd.indices.end(), indices);
    // The chunk must be released with its final counts before DrawChunk can draw it.
    buffer.ReleaseChunk(vertexCount, indexCount);
    if (m_CustomProperties)
        device.SetMaterialProperties(*m_CustomProperties);
    buffer.DrawChunk(channels);
}

void SpriteRenderer::RenderBatch(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels)
{
    if (count == 1)
        Super::RenderBatch(entries, count, channels);
    else
        RenderMultiple(entries, count, channels);
}

// Splits the entries into runs of neighbours whose indices total at most kMaxBatchIndices. If the
// limit were 12, three sprites of 6 indices would give a batch of two and then a batch of one.
// Each pass either advances i or empties the group, so the loop ends. Every entry must hold a
// SpriteRenderer, as the casts are unchecked.
void SpriteRenderer::RenderMultiple(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels)
{
    if (count == 0 || !IsGfxDevice())
        return;
    size_t groupStart = 0, groupCount = 0;
    int groupIndices = 0, groupVertices = 0;
    size_t i = 0;
    while (i < count)
    {
        const Sprite* sprite = static_cast<SpriteRenderer*>(entries[i].renderer)->GetSpriteForRendering();
        if (!sprite)
        {
            // Skipped: the group must stay a run of neighbours, so it ends here.
            if (groupCount)
                DrawBatch(entries + groupStart, groupCount, groupIndices, groupVertices, channels);
            groupCount = 0;
            groupIndices = groupVertices = 0;
            ++i;
            continue;
        }
        const int indexCount = int(sprite->GetRenderData().indices.size());
        const int vertexCount = int(sprite->GetRenderData().vertices.size());
        if (groupIndices + indexCount <= kMaxBatchIndices)
        {
            if (groupCount == 0)
                groupStart = i;
            ++groupCount;
            groupIndices += indexCount;
            groupVertices += vertexCount;
            ++i;
        }
        else if (groupCount)
        {
            // Does not advance i: the same sprite is tried again against the now empty group.
            DrawBatch(entries + groupStart, groupCount, groupIndices, groupVertices, channels);
            groupCount = 0;
            groupIndices = groupVertices = 0;
        }
        else
        {
            // A sprite that exceeds the limit by itself gets its own batch.
            DrawBatch(entries + i, 1, indexCount, vertexCount, channels);
            ++i;
        }
    }
    // The last run has no following entry to flush it.
    if (groupCount)
        DrawBatch(entries + groupStart, groupCount, groupIndices, groupVertices, channels);
}

void SpriteRenderer::DrawBatch(const BatchInstanceData* entries, size_t count, int indexTotal, int vertexTotal,
                               const ChannelAssignments& channels)
{
    GfxDevice& device = GetGfxDevice();
    // Only the first entry's block is applied, so the whole batch is drawn with that texture;
    // entries have to share their properties.
    if (const MaterialPropertyBlock* block = static_cast<SpriteRenderer*>(entries[0].renderer)->GetCustomProperties())
        device.SetMaterialProperties(*block);
    const std::uint32_t channelMask = GetSpriteVertexChannels(channels.GetSourceMask());
    device.GetNextCPUFence();
    if (!device.BeginDynamicBatching(channels, channelMask, vertexTotal, indexTotal, kPrimitiveTriangles))
    {
        // No room in the dynamic buffer: each sprite on its own.
        for (size_t i = 0; i < count; ++i)
        {
            // Render emits untransformed vertices, so each sprite needs its own matrix set first.
            device.SetWorldMatrixAndType(entries[i].xform.GetPtr(), entries[i].xformType);
            entries[i].renderer->Render(entries[i].subsetIndex, channels);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i)
    {
        auto* renderer = static_cast<SpriteRenderer*>(entries[i].renderer);
        const Sprite* sprite = renderer->GetSpriteForRendering();
        // Skipped sprites write nothing, so the totals reserved above are an upper bound.
        if (!sprite || sprite->GetRenderData().indices.empty())
            continue;
        const SpriteRenderData& rd = sprite->GetRenderData();
        // Matrix and color are passed per sprite, which lets sprites with different placement and
        // tint share one draw.
        device.DynamicBatchSprite(entries[i].xform.GetPtr(), rd.vertices.data(), int(rd.vertices.size()),
                                  rd.indices.data(), int(rd.indices.size()), ColorToDeviceColor32(renderer->m_Color));
    }
    device.SetInverseScale(1.0f);
    device.EndDynamicBatching(0);
    device.InsertCPUFence();
}
