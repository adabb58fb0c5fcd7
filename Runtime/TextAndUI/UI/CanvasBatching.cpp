#include "Runtime/TextAndUI/UI/CanvasBatching.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Memory/StackOrTempBlock.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Textures/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

namespace
{
constexpr uint32_t kCanvasMeshChannels = (1u << kShaderChannelCount) - 1;  // all six
constexpr int kDepthGroupSize = 16;

// Within one depth: material and texture, then order and element index, each pair as one unsigned word
// that orders like the two signed numbers it holds.
struct SortKey
{
    uint64_t high;
    uint64_t low;
    int index;
};

inline uint64_t OrderedPair(int32_t first, int32_t second)
{
    return uint64_t(uint32_t(first) ^ 0x80000000u) << 32 | uint64_t(uint32_t(second) ^ 0x80000000u);
}

bool KeyLess(const SortKey& a, const SortKey& b)
{
    if (a.high != b.high)
        return a.high < b.high;
    return a.low < b.low;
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
void TransformVertices(const CanvasDrawElement& e, const float c[4], float inv, UIVertex* out, MinMaxAABB& bounds)
{
    const Matrix4x4f& m = e.matrix;
    const bool plain = c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f && c[3] == 1.0f;
    // Four lanes per column; every sum is taken in the same order as the scalar products would be, so the
    // results are the same to the bit. Lane 3 carries nothing and is never kept.
    const float* columns = m.GetPtr();
    const __m128 c0 = _mm_loadu_ps(columns), c1 = _mm_loadu_ps(columns + 4), c2 = _mm_loadu_ps(columns + 8),
                 c3 = _mm_loadu_ps(columns + 12);
    const __m128 scale = _mm_set1_ps(inv);
    const auto linearPart = [&](const float* v) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, _mm_set1_ps(v[0])), _mm_mul_ps(c1, _mm_set1_ps(v[1]))),
                          _mm_mul_ps(c2, _mm_set1_ps(v[2])));
    };
    // MinMaxAABB::Encapsulate's choices exactly: the old bound unless it is not <= (>=) the point.
    __m128 low = _mm_setr_ps(bounds.m_Min.x, bounds.m_Min.y, bounds.m_Min.z, 0.0f);
    __m128 high = _mm_setr_ps(bounds.m_Max.x, bounds.m_Max.y, bounds.m_Max.z, 0.0f);
    for (int i = 0; i < e.vertexCount; ++i)
    {
        const UIVertex& in = e.vertices[i];
        UIVertex& o = out[i];
        const __m128 position = _mm_add_ps(linearPart(&in.position.x), c3);
        // Each 16-byte store runs into the next field, which is written after it.
        _mm_storeu_ps(&o.position.x, position);
        _mm_storeu_ps(&o.normal.x, _mm_mul_ps(linearPart(&in.normal.x), scale));
        std::memcpy(&o.uv0, &in.uv0, sizeof(Vector2f) * 2);
        _mm_storeu_ps(&o.tangent.x, _mm_mul_ps(linearPart(&in.tangent.x), scale));
        o.tangent.w = in.tangent.w;
        const __m128 keepLow = _mm_cmple_ps(low, position), keepHigh = _mm_cmpge_ps(high, position);
        low = _mm_or_ps(_mm_and_ps(keepLow, low), _mm_andnot_ps(keepLow, position));
        high = _mm_or_ps(_mm_and_ps(keepHigh, high), _mm_andnot_ps(keepHigh, position));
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
    alignas(16) float lowOut[4], highOut[4];
    _mm_store_ps(lowOut, low);
    _mm_store_ps(highOut, high);
    bounds.m_Min = Vector3f(lowOut[0], lowOut[1], lowOut[2]);
    bounds.m_Max = Vector3f(highOut[0], highOut[1], highOut[2]);
}

// Everything but the meshes, which the next rebuild refills.
void ClearBatchContents(CanvasBatchMap& batches)
{
    for (auto& [index, entry] : batches)
    {
        entry.materials.clear();
        for (MaterialPropertyBlock* block : entry.propertyBlocks)
            ZARVO_DELETE(block, kMemDefault);
        entry.propertyBlocks.clear();
        entry.nestedFlags.clear();
        entry.refused = false;
    }
}

void DestroyMesh(CanvasBatchSet& entry)
{
    if (Mesh* mesh = entry.GetMesh())
        DestroyOneObject(mesh);
    entry.mesh = 0;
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

namespace
{
// The rectangles as edges, side by side, so that four of them are tested at once. Each array is padded
// to whole groups; padding rectangles reject everything and padding depths are -1.
struct DepthScratch
{
    float* left;
    float* bottom;
    float* right;
    float* top;
    int32_t* material;
    int32_t* texture;
    int32_t* depth;
};

// Lanes of `a` where a > b, for signed 32-bit integers (SSE2 has no max).
inline __m128i MaxEpi32(__m128i a, __m128i b)
{
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}

// Lanes whose rectangles overlap (x0, y0, x1, y1): touching edges overlap, a NaN edge rejects nothing.
inline __m128 OverlapMask(__m128 left, __m128 bottom, __m128 right, __m128 top, __m128 x0, __m128 y0, __m128 x1,
                          __m128 y1)
{
    const __m128 apart = _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(bottom, y1), _mm_cmpgt_ps(x0, right)),
                                   _mm_or_ps(_mm_cmpgt_ps(left, x1), _mm_cmpgt_ps(y0, top)));
    return _mm_andnot_ps(apart, _mm_castsi128_ps(_mm_set1_epi32(-1)));
}

// Rectangles as four arrays of edges.
struct RectEdges
{
    float* left;
    float* bottom;
    float* right;
    float* top;

    static RectEdges At(float* base, size_t count) { return {base, base + count, base + 2 * count, base + 3 * count}; }

    __m128 Overlap(int first, __m128 x0, __m128 y0, __m128 x1, __m128 y1) const
    {
        return OverlapMask(_mm_loadu_ps(left + first), _mm_loadu_ps(bottom + first), _mm_loadu_ps(right + first),
                           _mm_loadu_ps(top + first), x0, y0, x1, y1);
    }
    // Bit i for rectangle first + i.
    int Hits(int first, __m128 x0, __m128 y0, __m128 x1, __m128 y1) const
    {
        return _mm_movemask_ps(Overlap(first, x0, y0, x1, y1));
    }
    // Box k of `boxes` bounds members k * size .. of the first `used`; boxes without members reject all.
    void Union(const RectEdges& boxes, size_t boxCount, size_t size, size_t used) const
    {
        const float inf = std::numeric_limits<float>::infinity();
        for (size_t k = 0; k < boxCount; ++k)
        {
            float x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
            const size_t first = k * size, end = std::min(first + size, used);
            if (first < end)
            {
                x0 = left[first];
                y0 = bottom[first];
                x1 = right[first];
                y1 = top[first];
            }
            for (size_t s = first + 1; s < end; ++s)
            {
                x0 = std::min(x0, left[s]);
                y0 = std::min(y0, bottom[s]);
                x1 = std::max(x1, right[s]);
                y1 = std::max(y1, top[s]);
            }
            boxes.left[k] = x0;
            boxes.bottom[k] = y0;
            boxes.right[k] = x1;
            boxes.top[k] = y1;
        }
    }
};
} // namespace

void ComputeElementDepths(const CanvasDrawElement* elements, int count, int* depths)
{
    if (count <= 0)
        return;
    // Three levels: elements, groups of 16 and blocks of four groups, each padded to whole fours.
    const int groupCount = (count + kDepthGroupSize - 1) / kDepthGroupSize;
    const size_t padded = size_t(groupCount) * kDepthGroupSize;
    const size_t paddedGroups = (size_t(groupCount) + 3) & ~size_t(3);
    const size_t paddedBlocks = (paddedGroups / 4 + 3) & ~size_t(3);
    StackOrTempBlock storage(7 * padded * sizeof(float) + 4 * (paddedGroups + paddedBlocks) * sizeof(float));
    float* base = static_cast<float*>(storage.Get());
    if (!base)
    {
        // No scratch memory: nothing can be layered, so nothing is drawn this time.
        std::fill(depths, depths + count, -1);
        return;
    }
    const DepthScratch e{base,
                         base + padded,
                         base + 2 * padded,
                         base + 3 * padded,
                         reinterpret_cast<int32_t*>(base + 4 * padded),
                         reinterpret_cast<int32_t*>(base + 5 * padded),
                         reinterpret_cast<int32_t*>(base + 6 * padded)};
    const RectEdges groups = RectEdges::At(base + 7 * padded, paddedGroups);
    const RectEdges blocks = RectEdges::At(base + 7 * padded + 4 * paddedGroups, paddedBlocks);

    // Depths stay -1 until computed, so later elements (and the element itself) never count.
    const float inf = std::numeric_limits<float>::infinity();
    for (size_t s = 0; s < padded; ++s)
    {
        const bool real = s < size_t(count);
        const Rectf r = real ? elements[s].canvasRect : Rectf(inf, inf, -inf, -inf);
        e.left[s] = r.x;
        e.bottom[s] = r.y;
        e.right[s] = real ? r.x + r.width : -inf;
        e.top[s] = real ? r.y + r.height : -inf;
        e.material[s] = real ? elements[s].material : 0;
        e.texture[s] = real ? elements[s].texture : 0;
        e.depth[s] = -1;
    }
    const RectEdges elementEdges{e.left, e.bottom, e.right, e.top};
    // A box holds every member's rectangle exactly, so no member that overlaps is ever passed over.
    elementEdges.Union(groups, paddedGroups, kDepthGroupSize, size_t(count));
    groups.Union(blocks, paddedBlocks, 4, size_t(groupCount));

    const __m128i none = _mm_set1_epi32(-1);
    for (int s = 0; s < count; ++s)
    {
        if (!Drawn(elements[s]))
        {
            depths[s] = -1;
            continue;
        }
        const __m128 x0 = _mm_set1_ps(e.left[s]), y0 = _mm_set1_ps(e.bottom[s]);
        const __m128 x1 = _mm_set1_ps(e.right[s]), y1 = _mm_set1_ps(e.top[s]);
        const __m128i material = _mm_set1_epi32(e.material[s]), texture = _mm_set1_epi32(e.texture[s]);
        __m128i depth = _mm_setzero_si128();
        const int lastGroup = s / kDepthGroupSize, lastBlock = lastGroup / 4;
        const auto upTo = [](int first, int last) { return last - first >= 3 ? 0xf : (1 << (last - first + 1)) - 1; };
        for (int b4 = 0; b4 <= lastBlock; b4 += 4)
        {
            for (int blockHits = blocks.Hits(b4, x0, y0, x1, y1) & upTo(b4, lastBlock); blockHits;
                 blockHits &= blockHits - 1)
            {
                const int g4 = 4 * (b4 + __builtin_ctz(unsigned(blockHits)));
                for (int hits = groups.Hits(g4, x0, y0, x1, y1) & upTo(g4, lastGroup); hits; hits &= hits - 1)
                {
                    const int g = g4 + __builtin_ctz(unsigned(hits));
                    // Of the element's own group only those before it (in whole fours) can count.
                    const int end = std::min((g + 1) * kDepthGroupSize, (s + 3) & ~3);
                    for (int j = g * kDepthGroupSize; j < end; j += 4)
                    {
                        const __m128i earlier = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.depth + j));
                        const __m128i same = _mm_and_si128(
                            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e.material + j)),
                                            material),
                            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e.texture + j)),
                                            texture));
                        // Another material or texture puts this element one layer above; -1 is all ones.
                        const __m128i candidate = _mm_sub_epi32(earlier, _mm_andnot_si128(same, none));
                        const __m128i counted = _mm_andnot_si128(
                            _mm_cmpeq_epi32(earlier, none), _mm_castps_si128(elementEdges.Overlap(j, x0, y0, x1, y1)));
                        depth = MaxEpi32(depth, _mm_and_si128(counted, candidate));
                    }
                }
            }
        }
        depth = MaxEpi32(depth, _mm_shuffle_epi32(depth, _MM_SHUFFLE(1, 0, 3, 2)));
        depth = MaxEpi32(depth, _mm_shuffle_epi32(depth, _MM_SHUFFLE(2, 3, 0, 1)));
        e.depth[s] = _mm_cvtsi128_si32(depth);
        depths[s] = e.depth[s];
    }
}

void SortElements(const CanvasDrawElement* elements, const int* depths, int count,
                  dynamic_array<const CanvasDrawElement*>& sorted)
{
    // Depths are small numbers: the elements are first dealt into one run per depth (in element order),
    // and only each run is sorted by material, texture, order and index.
    int deepest = -1;
    for (int i = 0; i < count; ++i)
        deepest = std::max(deepest, depths[i]);
    dynamic_array<int> starts(kMemTempAlloc);
    starts.resize(size_t(deepest) + 2, 0);
    for (int i = 0; i < count; ++i)
        if (depths[i] >= 0)
            ++starts[size_t(depths[i]) + 1];
    for (size_t d = 1; d < starts.size(); ++d)
        starts[d] += starts[d - 1];
    dynamic_array<SortKey> keys(kMemTempAlloc);
    keys.resize_uninitialized(size_t(starts.back()));
    dynamic_array<int> next(starts);
    for (int i = 0; i < count; ++i)
        if (depths[i] >= 0)
            keys[size_t(next[size_t(depths[i])]++)] =
                SortKey{OrderedPair(elements[i].material, elements[i].texture),
                        uint64_t(uint32_t(elements[i].order) ^ 0x80000000u) << 32 | uint64_t(uint32_t(i)), i};
    for (size_t d = 0; d + 1 < starts.size(); ++d)
        std::sort(keys.begin() + starts[d], keys.begin() + starts[d + 1],
                  [](const SortKey& a, const SortKey& b) { return KeyLess(a, b); });
    sorted.resize_uninitialized(keys.size());
    for (size_t k = 0; k < keys.size(); ++k)
        sorted[k] = &elements[keys[k].index];
}

void GroupIntoBatches(const dynamic_array<const CanvasDrawElement*>& sorted, dynamic_array<CanvasBatch>& batches)
{
    batches.clear();
    const size_t n = sorted.size();
    for (size_t i = 0; i < n;)
    {
        CanvasBatch batch;
        batch.first = &sorted[i];
        const CanvasDrawElement& head = *sorted[i];
        if (head.nested)
        {
            batch.elementCount = 1;
            batch.geometry = false;
            batches.push_back(batch);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && !sorted[end]->nested && sorted[end]->material == head.material &&
               sorted[end]->texture == head.texture)
            batch.vertexTotal += sorted[end++]->vertexCount;
        batch.elementCount = int(end - i);
        batches.push_back(batch);
        i = end;
    }
}

void DestroyBatchSets(CanvasBatchMap& batches)
{
    ClearBatchContents(batches);
    for (auto& [index, entry] : batches)
        DestroyMesh(entry);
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
    for (int k0 = 0; k0 < batch.elementCount; k0 += 4)
    {
        // The normals' scale of four elements at once (square roots and divisions are slow one by one):
        // 1 / the length of the matrix's first column, or 1 when that is at most 0.000001.
        const int n = std::min(4, batch.elementCount - k0);
        alignas(16) float scales[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        for (int i = 0; i < n; ++i)
        {
            const Matrix4x4f& m = batch.first[k0 + i]->matrix;
            scales[i] = m.Get(0, 0) * m.Get(0, 0) + m.Get(1, 0) * m.Get(1, 0) + m.Get(2, 0) * m.Get(2, 0);
        }
        const __m128 length = _mm_sqrt_ps(_mm_load_ps(scales));
        const __m128 usable = _mm_cmpgt_ps(length, _mm_set1_ps(0.000001f));
        _mm_store_ps(scales, _mm_or_ps(_mm_and_ps(usable, _mm_div_ps(_mm_set1_ps(1.0f), length)),
                                       _mm_andnot_ps(usable, _mm_set1_ps(1.0f))));
        for (int i = 0; i < n; ++i)
        {
            const CanvasDrawElement& e = *batch.first[k0 + i];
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
            const float inv = scales[i];
            if (swizzle)
                linear ? TransformVertices<true, true>(e, c, inv, out, bounds)
                       : TransformVertices<true, false>(e, c, inv, out, bounds);
            else
                linear ? TransformVertices<false, true>(e, c, inv, out, bounds)
                       : TransformVertices<false, false>(e, c, inv, out, bounds);
            out += e.vertexCount;
        }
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
    // The mesh is the one of the last rebuild: its vertex block is kept (and reused as it stands when the
    // count is unchanged); the sub-meshes and indices are laid anew. Emptying the sub-meshes first also
    // waits until the device has finished reading the previous content.
    mesh.SetSubMeshCount(0, false);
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
    // A kept mesh must not go on showing (or bounding) what it held before.
    if (entry.refused && mesh)
        mesh->Clear(false);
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
        entry.materials[i] = (*batch.first)->material;
        if (Texture* texture = dynamic_object_cast<Texture>(Object::IDToPointer((*batch.first)->texture)))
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
    // A canvas rebuilds whenever anything of it changed, often every frame: its meshes and their memory
    // live on from one rebuild to the next instead of being made anew each time.
    ClearBatchContents(batches);
    dynamic_array<int> depths(kMemTempAlloc);
    depths.resize_uninitialized(size_t(count));
    ComputeElementDepths(elements, count, depths.data());
    dynamic_array<const CanvasDrawElement*> sorted(kMemTempAlloc);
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
    // Even with no batch at all: the kept mesh of entry 0 is emptied.
    FillBatchSet(groups.data() + first, int(groups.size()) - first, *entry, alpha);
    // Meshes past the last one filled would keep stale geometry (and bounds): they go.
    for (auto& [index, spare] : batches)
        if (index > entryIndex)
            DestroyMesh(spare);
}
