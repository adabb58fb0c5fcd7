#include "Runtime/Rendering/RenderLoops/RenderObjectSorter.h"

#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <cstring>

namespace
{
uint32_t InstanceIDOf(const Object* object)
{
    return object ? uint32_t(object->GetInstanceID()) ^ 0x80000000u : 0x80000000u;
}

// A float as an unsigned value of the same order (-0 and +0 alike).
uint32_t OrderedBits(float value)
{
    value += 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// Each entry's keys packed most significant first into five words, so that
// the sort compares words instead of reaching through the objects and their
// shader and material on every comparison. The words compare in the order
// the keys are listed; the object index comes last, so no two entries tie.
struct PackedEntry
{
    uint64_t words[5];
    RenderPassEntry entry;

    bool operator<(const PackedEntry& other) const
    {
        for (int i = 0; i < 5; ++i)
            if (words[i] != other.words[i])
                return words[i] < other.words[i];
        return false;
    }
};

class KeyWriter
{
public:
    explicit KeyWriter(uint64_t* words) : m_Words(words)
    {
        for (int i = 0; i < 5; ++i)
            m_Words[i] = 0;
    }
    // Inlined where the widths are constants, so that each key's place folds away.
    __attribute__((always_inline)) void Put(uint64_t value, int bits)
    {
        value &= bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
        const int room = 64 - m_Used;
        if (bits <= room)
        {
            m_Words[m_Word] |= value << (room - bits);
            m_Used += bits;
        }
        else
        {
            const int rest = bits - room;
            m_Words[m_Word] |= value >> rest;
            ++m_Word;
            m_Words[m_Word] |= value << (64 - rest);
            m_Used = rest;
        }
        if (m_Used == 64)
        {
            ++m_Word;
            m_Used = 0;
        }
    }

private:
    uint64_t* m_Words;
    int m_Word = 0;
    int m_Used = 0;
};

// Signed values biased to unsigned ones of the same order.
uint32_t Biased16(int value) { return uint32_t(value + 0x8000) & 0xFFFFu; }
uint32_t Biased32(int32_t value) { return uint32_t(value) ^ 0x80000000u; }

// First pass first, lightmap, static batch (descending in the forward
// loop), material slot between renderers outside static batches, shader
// (forward only), material, pass.
__attribute__((always_inline)) inline void PutState(KeyWriter& key, const RenderPassEntry& entry, const RenderObjectData& object, bool vertexLit)
{
    const uint32_t firstFlag = vertexLit ? kVertexLitFirstPassFlag : kForwardFirstPassFlag;
    key.Put((entry.passWord & firstFlag) ? 0 : 1, 1);
    key.Put(object.lightmapIndex, 16);
    const uint32_t batch = Biased32(object.staticBatchIndex);
    key.Put(vertexLit ? batch : ~batch, 32);
    key.Put(object.staticBatchIndex == 0 ? object.materialIndex : 0, 16);
    key.Put(vertexLit ? 0 : InstanceIDOf(object.shader), 32);
    key.Put(InstanceIDOf(object.material), 32);
    key.Put(uint32_t(PassIndexOf(entry.passWord)), 8);
}
} // namespace

namespace
{
// A run of key bits that differ between entries: the bits [shift, shift + length) of one word.
struct KeyBits
{
    int word;
    int shift;
    int length;
};

// The key bits that differ between any two entries, most significant first.
// A bit every entry shares never decides a comparison, so keys cut down to
// these bits compare as the whole keys do.
int FindVaryingBits(const dynamic_array<PackedEntry>& packed, KeyBits* runs, int maxRuns)
{
    uint64_t mask[5] = {};
    const uint64_t* first = packed[0].words;
    for (const PackedEntry& entry : packed)
        for (int w = 0; w < 5; ++w)
            mask[w] |= entry.words[w] ^ first[w];
    int count = 0;
    for (int w = 0; w < 5; ++w)
    {
        uint64_t bits = mask[w];
        while (bits)
        {
            const int top = 63 - __builtin_clzll(bits);
            int low = top;
            while (low > 0 && (bits >> (low - 1)) & 1u)
                --low;
            if (count == maxRuns)
                return -1;
            runs[count++] = KeyBits{w, low, top - low + 1};
            bits &= top - low + 1 == 64 ? 0 : ~(((uint64_t(1) << (top - low + 1)) - 1) << low);
        }
    }
    return count;
}

template <int Words>
struct NarrowEntry
{
    uint64_t words[Words];
    RenderPassEntry entry;

    bool operator<(const NarrowEntry& other) const
    {
        for (int i = 0; i < Words; ++i)
            if (words[i] != other.words[i])
                return words[i] < other.words[i];
        return false;
    }
};

// Sorts on the varying bits alone: fewer bytes moved and compared per step.
template <int Words>
bool SortNarrow(dynamic_array<RenderPassEntry>& entries, const dynamic_array<PackedEntry>& packed,
                const KeyBits* runs, int runCount)
{
    dynamic_array<NarrowEntry<Words>> narrow(kMemTempAlloc);
    if (!narrow.resize_uninitialized(packed.size()))
        return false;
    if constexpr (Words == 1)
    {
        // In one word each run lands at a place known before the loop.
        uint64_t masks[64];
        int places[64];
        int used = 0;
        for (int r = 0; r < runCount; ++r)
        {
            masks[r] = runs[r].length == 64 ? ~uint64_t(0) : (uint64_t(1) << runs[r].length) - 1;
            used += runs[r].length;
            places[r] = 64 - used;
        }
        for (size_t i = 0; i < packed.size(); ++i)
        {
            const PackedEntry& in = packed[i];
            uint64_t key = 0;
            for (int r = 0; r < runCount; ++r)
                key |= ((in.words[runs[r].word] >> runs[r].shift) & masks[r]) << places[r];
            narrow[i].words[0] = key;
            narrow[i].entry = in.entry;
        }
    }
    else
    {
        for (size_t i = 0; i < packed.size(); ++i)
        {
            const PackedEntry& in = packed[i];
            NarrowEntry<Words>& out = narrow[i];
            // KeyWriter clears five words: narrow keys are written into a scratch of five.
            uint64_t key[5];
            KeyWriter writer(key);
            for (int r = 0; r < runCount; ++r)
                writer.Put(in.words[runs[r].word] >> runs[r].shift, runs[r].length);
            for (int w = 0; w < Words; ++w)
                out.words[w] = key[w];
            out.entry = in.entry;
        }
    }
    std::sort(narrow.begin(), narrow.end());
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = narrow[i].entry;
    return true;
}
} // namespace

namespace
{
// One loop per order, so that every key's bit position is a constant.
template <bool Transparent>
void PackKeys(const dynamic_array<RenderPassEntry>& entries, const RenderObjectData* objects, bool vertexLit,
              dynamic_array<PackedEntry>& packed)
{
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const RenderPassEntry& entry = entries[i];
        const RenderObjectData& object = objects[entry.objectIndex];
        PackedEntry& out = packed[i];
        out.entry = entry;
        KeyWriter key(out.words);
        key.Put(object.sortingLayer, 16);
        key.Put(Biased16(object.sortingOrder), 16);
        key.Put(Biased16(object.queue), 16);
        // Transparent: far to near, then the distance sorting order; opaque:
        // the state first, then near to far and the sorting order descending.
        const uint32_t distance = OrderedBits(object.sortDistance);
        const uint32_t distanceOrder = Biased16(object.distanceSortingOrder);
        if (Transparent)
        {
            key.Put(distance, 32);
            key.Put(distanceOrder, 16);
            PutState(key, entry, object, vertexLit);
        }
        else
        {
            PutState(key, entry, object, vertexLit);
            key.Put(~distance, 32);
            key.Put(~distanceOrder, 16);
        }
        key.Put(entry.objectIndex, 32);
    }
}
} // namespace

namespace
{
// The deferred base pass's order: sorting layer, sorting order, queue,
// lightmap, static batch descending, material, near to far, the distance
// sorting order descending.
void PackDeferredKeys(const dynamic_array<RenderObjectData>& objects, dynamic_array<RenderPassEntry>& entries,
                      dynamic_array<PackedEntry>& packed)
{
    for (size_t i = 0; i < objects.size(); ++i)
    {
        const RenderObjectData& object = objects[i];
        entries[i] = RenderPassEntry{uint32_t(i), 0};
        PackedEntry& out = packed[i];
        out.entry = entries[i];
        KeyWriter key(out.words);
        key.Put(object.sortingLayer, 16);
        key.Put(Biased16(object.sortingOrder), 16);
        key.Put(Biased16(object.queue), 16);
        key.Put(object.lightmapIndex, 16);
        key.Put(~Biased32(object.staticBatchIndex), 32);
        key.Put(InstanceIDOf(object.material), 32);
        key.Put(~OrderedBits(object.sortDistance), 32);
        key.Put(~Biased16(object.distanceSortingOrder), 16);
        key.Put(uint32_t(i), 32);
    }
}

// Sorts the packed keys and writes their entries back in that order.
void SortPacked(dynamic_array<RenderPassEntry>& entries, dynamic_array<PackedEntry>& packed)
{
    // Most of a frame's entries share their state and differ in distance and
    // index only; their keys then fit one or two words.
    KeyBits runs[64];
    const int runCount = FindVaryingBits(packed, runs, 64);
    if (runCount >= 0)
    {
        int bits = 0;
        for (int r = 0; r < runCount; ++r)
            bits += runs[r].length;
        if (bits <= 64 && SortNarrow<1>(entries, packed, runs, runCount))
            return;
        if (bits > 64 && bits <= 128 && SortNarrow<2>(entries, packed, runs, runCount))
            return;
    }
    std::sort(packed.begin(), packed.end());
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = packed[i].entry;
}
} // namespace

void SortRenderPassEntries(dynamic_array<RenderPassEntry>& entries, const RenderObjectData* objects,
                           RenderObjectOrder order)
{
    const bool transparent = order == kOrderForwardTransparent || order == kOrderVertexLitTransparent;
    const bool vertexLit = order == kOrderVertexLitOpaque || order == kOrderVertexLitTransparent;
    if (entries.size() < 2)
        return;
    dynamic_array<PackedEntry> packed(kMemTempAlloc);
    if (!packed.resize_uninitialized(entries.size()))
        return;
    if (transparent)
        PackKeys<true>(entries, objects, vertexLit, packed);
    else
        PackKeys<false>(entries, objects, vertexLit, packed);
    SortPacked(entries, packed);
}

void SortDeferredObjects(dynamic_array<RenderObjectData>& objects)
{
    if (objects.size() < 2)
        return;
    dynamic_array<RenderPassEntry> entries(kMemTempAlloc);
    dynamic_array<PackedEntry> packed(kMemTempAlloc);
    dynamic_array<RenderObjectData> sorted(kMemTempAlloc);
    if (!entries.resize_uninitialized(objects.size()) || !packed.resize_uninitialized(objects.size()) ||
        !sorted.resize_uninitialized(objects.size()))
        return;
    PackDeferredKeys(objects, entries, packed);
    SortPacked(entries, packed);
    // Each object moves once, into its place.
    for (size_t i = 0; i < entries.size(); ++i)
        sorted[i] = objects[entries[i].objectIndex];
    for (size_t i = 0; i < entries.size(); ++i)
        objects[i] = sorted[i];
}

bool ReplacementOrderLess(const ReplacementSortKey& a, const ReplacementSortKey& b)
{
    const uint16_t layerA = uint16_t(a.sortKey & 0xFFFFu), layerB = uint16_t(b.sortKey & 0xFFFFu);
    if (layerA != layerB)
        return layerA < layerB;
    const int16_t orderA = int16_t(a.sortKey >> 16), orderB = int16_t(b.sortKey >> 16);
    if (orderA != orderB)
        return orderA < orderB;
    if (a.subShaderIndex != b.subShaderIndex)
        return a.subShaderIndex < b.subShaderIndex;
    if (a.distance != b.distance)
        return a.distance > b.distance;
    return a.distanceSortingOrder > b.distanceSortingOrder;
}
