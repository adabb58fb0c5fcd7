#include "Runtime/TextAndUI/UI/CanvasBatching.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kCanvasMeshChannels = (1u << kShaderChannelCount) - 1;  // all six
constexpr int kDepthGroupSize = 16;

struct SortKey
{
    int depth;
    InstanceID material;
    InstanceID texture;
    int order;
    int index;
};

bool KeyLess(const SortKey& a, const SortKey& b)
{
    if (a.depth != b.depth)
        return a.depth < b.depth;
    if (a.material != b.material)
        return a.material < b.material;
    if (a.texture != b.texture)
        return a.texture < b.texture;
    if (a.order != b.order)
        return a.order < b.order;
    return a.index < b.index;
}

Rectf UnionRect(const Rectf& a, const Rectf& b)
{
    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const float x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return Rectf(x0, y0, x1 - x0, y1 - y0);
}

bool Drawn(const CanvasDrawElement& e)
{
    return e.nested || (e.vertexCount > 0 && e.material != 0);
}

Mesh* NewBatchedMesh()
{
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    mesh->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    mesh->SetHideFlags(kHideAndDontSave);
    mesh->SetName("BatchedMesh");
    mesh->MarkDynamic();
    return mesh;
}

CanvasBatchSet& EntryWithMesh(CanvasBatchMap& batches, int index)
{
    CanvasBatchSet& entry = batches[index];
    if (!entry.GetMesh())
        entry.mesh = NewBatchedMesh()->GetInstanceID();
    return entry;
}

// The six channels written in the device's colour byte order, optionally linearised.
template <bool Swizzle, bool Linear>
void TransformVertices(const CanvasDrawElement& e, const float c[4], UIVertex* out, MinMaxAABB& bounds)
{
    const Matrix4x4f& m = e.matrix;
    const bool plain = c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f && c[3] == 1.0f;
    float length = std::sqrt(m.Get(0, 0) * m.Get(0, 0) + m.Get(1, 0) * m.Get(1, 0) + m.Get(2, 0) * m.Get(2, 0));
    const float inv = length > 0.000001f ? 1.0f / length : 1.0f;
    const auto normalMul = [&](const Vector3f& v) {
        return Vector3f((m.Get(0, 0) * v.x + m.Get(0, 1) * v.y + m.Get(0, 2) * v.z) * inv,
                        (m.Get(1, 0) * v.x + m.Get(1, 1) * v.y + m.Get(1, 2) * v.z) * inv,
                        (m.Get(2, 0) * v.x + m.Get(2, 1) * v.y + m.Get(2, 2) * v.z) * inv);
    };
    for (int i = 0; i < e.vertexCount; ++i)
    {
        const UIVertex& in = e.vertices[i];
        UIVertex& o = out[i];
        o.position = m.MultiplyPoint3(in.position);
        o.normal = normalMul(in.normal);
        const Vector3f t = normalMul(Vector3f(in.tangent.x, in.tangent.y, in.tangent.z));
        o.tangent = Vector4f(t.x, t.y, t.z, in.tangent.w);
        o.uv0 = in.uv0;
        o.uv1 = in.uv1;
        bounds.Encapsulate(o.position);
        if (!Linear && plain)
        {
            // c is exactly white: every byte stays as it is.
            o.color = Swizzle ? ColorRGBA32(in.color.b, in.color.g, in.color.r, in.color.a) : in.color;
            continue;
        }
        constexpr float kByte = 1.0f / 255.0f;
        float r = in.color.r * kByte, g = in.color.g * kByte, b = in.color.b * kByte;
        const float a = in.color.a * kByte;
        if constexpr (Linear)
        {
            r = GammaToLinearSpace(r);
            g = GammaToLinearSpace(g);
            b = GammaToLinearSpace(b);
        }
        const uint8_t R = uint8_t(FloatToByteClamped(c[0] * r)), G = uint8_t(FloatToByteClamped(c[1] * g)),
                      B = uint8_t(FloatToByteClamped(c[2] * b)), A = uint8_t(FloatToByteClamped(c[3] * a));
        if constexpr (Swizzle)
            o.color = ColorRGBA32(B, G, R, A);
        else
            o.color = ColorRGBA32(R, G, B, A);
    }
}
} // namespace

CanvasBatchSet::CanvasBatchSet()
    : materials(kMemDynamicArray), propertyBlocks(kMemDynamicArray), nestedFlags(kMemDynamicArray)
{
}

Mesh* CanvasBatchSet::GetMesh() const
{
    return dynamic_object_cast<Mesh>(Object::IDToPointer(mesh));
}

uint8_t CanvasTintAlphaByte(float alpha)
{
    // A script's group alpha outside 0..1 must not wrap around in the byte.
    const float scaled = std::floor(alpha * 255.0f + 0.5f);
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : uint8_t(scaled);
}

void ComputeElementDepths(const CanvasDrawElement* elements, int count, int* depths)
{
    // The rectangles side by side: the inner loop reads nothing else of the elements.
    dynamic_array<Rectf> rects(kMemTempAlloc);
    rects.resize_uninitialized(size_t(count));
    for (int s = 0; s < count; ++s)
        rects[s] = elements[s].canvasRect;
    dynamic_array<Rectf> groups(kMemTempAlloc);
    groups.resize_uninitialized(size_t((count + kDepthGroupSize - 1) / kDepthGroupSize));
    for (int s = 0; s < count; ++s)
    {
        const CanvasDrawElement& e = elements[s];
        const Rectf rect = rects[s];
        const int group = s / kDepthGroupSize;
        groups[group] = s % kDepthGroupSize == 0 ? rect : UnionRect(groups[group], rect);
        if (!Drawn(e))
        {
            depths[s] = -1;
            continue;
        }
        int depth = 0;
        for (int g = 0; g <= group; ++g)
        {
            if (!CanvasRectsOverlap(groups[g], rect))
                continue;
            const int end = std::min(s, (g + 1) * kDepthGroupSize);
            for (int j = g * kDepthGroupSize; j < end; ++j)
            {
                if (depths[j] == -1 || !CanvasRectsOverlap(rects[j], rect))
                    continue;
                const bool same = elements[j].material == e.material && elements[j].texture == e.texture;
                depth = std::max(depth, same ? depths[j] : depths[j] + 1);
            }
        }
        depths[s] = depth;
    }
}

void SortElements(const CanvasDrawElement* elements, const int* depths, int count,
                  dynamic_array<CanvasDrawElement>& sorted)
{
    dynamic_array<SortKey> keys(kMemTempAlloc);
    keys.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        if (depths[i] != -1)
            keys.push_back(SortKey{depths[i], elements[i].material, elements[i].texture, elements[i].order, i});
    std::sort(keys.begin(), keys.end(), KeyLess);
    sorted.clear();
    sorted.reserve(keys.size());
    for (const SortKey& key : keys)
        sorted.push_back(elements[key.index]);
}

void GroupIntoBatches(const dynamic_array<CanvasDrawElement>& sorted, dynamic_array<CanvasBatch>& batches)
{
    batches.clear();
    const size_t n = sorted.size();
    for (size_t i = 0; i < n;)
    {
        CanvasBatch batch;
        batch.first = &sorted[i];
        if (sorted[i].nested)
        {
            batch.elementCount = 1;
            batch.geometry = false;
            batches.push_back(batch);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && !sorted[end].nested && sorted[end].material == sorted[i].material &&
               sorted[end].texture == sorted[i].texture)
            batch.vertexTotal += sorted[end++].vertexCount;
        batch.elementCount = int(end - i);
        batches.push_back(batch);
        i = end;
    }
}

void DestroyBatchSets(CanvasBatchMap& batches)
{
    for (auto& [index, entry] : batches)
    {
        if (Mesh* mesh = entry.GetMesh())
            DestroyOneObject(mesh);
        entry.mesh = 0;
        entry.materials.clear();
        for (MaterialPropertyBlock* block : entry.propertyBlocks)
            ZARVO_DELETE(block, kMemDefault);
        entry.propertyBlocks.clear();
        entry.nestedFlags.clear();
        entry.refused = false;
    }
}

void FillBatchVertices(int offset, Mesh& mesh, const CanvasBatch& batch, const uint8_t tint[4], MinMaxAABB& bounds)
{
    const bool linear = QueryActiveColorSpace() == kLinearColorSpace;
    const bool swizzle = GetGraphicsCaps().needsToSwizzleVertexColors;
    float t[4] = {tint[0] / 255.0f, tint[1] / 255.0f, tint[2] / 255.0f, tint[3] / 255.0f};
    if (linear)
        for (int k = 0; k < 3; ++k)
            t[k] = GammaToLinearSpace(t[k]);
    UIVertex* out = reinterpret_cast<UIVertex*>(mesh.GetVertexBegin().data) + offset;
    for (int k = 0; k < batch.elementCount; ++k)
    {
        const CanvasDrawElement& e = batch.first[k];
        if (!e.vertices || e.vertexCount <= 0)
            continue;
        float r = e.color.r, g = e.color.g, b = e.color.b;
        if (linear)
        {
            r = GammaToLinearSpace(r);
            g = GammaToLinearSpace(g);
            b = GammaToLinearSpace(b);
        }
        const float c[4] = {r * t[0], g * t[1], b * t[2], t[3] * e.color.a * e.groupAlpha};
        if (swizzle)
            linear ? TransformVertices<true, true>(e, c, out, bounds) : TransformVertices<true, false>(e, c, out, bounds);
        else
            linear ? TransformVertices<false, true>(e, c, out, bounds)
                   : TransformVertices<false, false>(e, c, out, bounds);
        out += e.vertexCount;
    }
}

bool BuildBatchedMesh(Mesh& mesh, const CanvasBatch* batches, int count, float alpha)
{
    int64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += batches[i].vertexTotal;
    if (total > kMaxCanvasBatchVertices)
    {
        ErrorString(Format("Canvas element contains more than %d vertices. This is not supported",
                           kMaxCanvasBatchVertices));
        return false;
    }
    mesh.Clear(false);
    mesh.ResizeVertices(uint32_t(total), kCanvasMeshChannels, kDefaultStreamsLayout, kDefaultChannelsLayout);
    mesh.SetColorsSwizzled(GetGraphicsCaps().needsToSwizzleVertexColors);
    mesh.SetSubMeshCount(uint32_t(std::max(count, 1)), false);
    const uint8_t tint[4] = {255, 255, 255, CanvasTintAlphaByte(alpha)};

    MinMaxAABB meshBounds;
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    int offset = 0;
    for (int i = 0; i < count; ++i)
    {
        const CanvasBatch& batch = batches[i];
        if (batch.geometry)
        {
            MinMaxAABB bounds;
            FillBatchVertices(offset, mesh, batch, tint, bounds);
            if (bounds.IsValid())
                meshBounds.Encapsulate(AABB(bounds));
        }
        // Quads: two triangles for every four vertices.
        const int quads = batch.vertexTotal / 4;
        indices.resize_uninitialized(size_t(quads) * 6);
        for (int q = 0; q < quads; ++q)
        {
            const uint16_t v = uint16_t(offset + 4 * q);
            uint16_t* at = &indices[size_t(q) * 6];
            at[0] = v;
            at[1] = uint16_t(v + 1);
            at[2] = uint16_t(v + 2);
            at[3] = uint16_t(v + 2);
            at[4] = uint16_t(v + 3);
            at[5] = v;
        }
        if (quads > 0)
            mesh.SetIndices(indices.data(), uint32_t(indices.size()), uint32_t(i), kPrimitiveTriangles,
                            kMeshIndices16Bit);
        offset += batch.vertexTotal;
    }
    const AABB zero(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    mesh.SetBounds(meshBounds.IsValid() ? AABB(meshBounds) : zero);
    mesh.SetChannelsDirty(kCanvasMeshChannels, true);
    return true;
}

namespace
{
void FillBatchSet(const CanvasBatch* batches, int n, CanvasBatchSet& entry, float alpha)
{
    Mesh* mesh = entry.GetMesh();
    entry.refused = !mesh || !BuildBatchedMesh(*mesh, batches, n, alpha);
    static const FastPropertyName mainTex("_MainTex");
    entry.materials.resize(size_t(n), 0);
    entry.propertyBlocks.resize(size_t(n), nullptr);
    entry.nestedFlags.resize(size_t(n), 0);
    for (int i = 0; i < n; ++i)
    {
        const CanvasBatch& batch = batches[i];
        entry.nestedFlags[i] = batch.geometry ? 0 : 1;
        if (!batch.geometry)
            continue;
        entry.materials[i] = batch.first->material;
        if (Texture* texture = dynamic_object_cast<Texture>(Object::IDToPointer(batch.first->texture)))
        {
            MaterialPropertyBlock* block = ZARVO_NEW(MaterialPropertyBlock, kMemDefault)();
            block->SetTexture(mainTex.index, texture->GetTextureID(), texture->GetDimension());
            entry.propertyBlocks[i] = block;
        }
    }
}
} // namespace

void BuildBatches(const CanvasDrawElement* elements, int count, float alpha, CanvasBatchMap& batches)
{
    DestroyBatchSets(batches);
    dynamic_array<int> depths(kMemTempAlloc);
    depths.resize_uninitialized(size_t(count));
    ComputeElementDepths(elements, count, depths.data());
    dynamic_array<CanvasDrawElement> sorted(kMemTempAlloc);
    SortElements(elements, depths.data(), count, sorted);
    dynamic_array<CanvasBatch> groups(kMemTempAlloc);
    GroupIntoBatches(sorted, groups);

    int entryIndex = 0;
    CanvasBatchSet* entry = &EntryWithMesh(batches, entryIndex);
    int first = 0;
    int64_t running = 0;
    for (int i = 0; i < int(groups.size()); ++i)
    {
        if (running + groups[i].vertexTotal > kMaxCanvasBatchVertices)
        {
            FillBatchSet(groups.data() + first, i - first, *entry, alpha);
            entry = &EntryWithMesh(batches, ++entryIndex);
            first = i;
            running = 0;
        }
        running += groups[i].vertexTotal;
    }
    if (!groups.empty())
        FillBatchSet(groups.data() + first, int(groups.size()) - first, *entry, alpha);
}
