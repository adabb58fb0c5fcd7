#include "Runtime/Rendering/RenderLoops/RenderObjectSorter.h"

#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>

namespace
{
template <class T>
int Compare(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int InstanceIDOf(const Object* object)
{
    return object ? object->GetInstanceID() : 0;
}

struct PassOrder
{
    const RenderObjectData* objects;
    bool transparent;
    bool vertexLit;

    // The keys both opaque and transparent orders share after their distances.
    int CompareState(const RenderPassEntry& a, const RenderPassEntry& b, const RenderObjectData& oa,
                     const RenderObjectData& ob) const
    {
        const uint32_t firstFlag = vertexLit ? kVertexLitFirstPassFlag : kForwardFirstPassFlag;
        if (int c = Compare((b.passWord & firstFlag) != 0, (a.passWord & firstFlag) != 0))
            return c;
        if (int c = Compare(oa.lightmapIndex, ob.lightmapIndex))
            return c;
        if (int c = vertexLit ? Compare(oa.staticBatchIndex, ob.staticBatchIndex)
                              : Compare(ob.staticBatchIndex, oa.staticBatchIndex))
            return c;
        if (oa.staticBatchIndex == 0 && ob.staticBatchIndex == 0)
            if (int c = Compare(oa.materialIndex, ob.materialIndex))
                return c;
        if (!vertexLit)
            if (int c = Compare(InstanceIDOf(oa.shader), InstanceIDOf(ob.shader)))
                return c;
        if (int c = Compare(InstanceIDOf(oa.material), InstanceIDOf(ob.material)))
            return c;
        return Compare(PassIndexOf(a.passWord), PassIndexOf(b.passWord));
    }

    bool operator()(const RenderPassEntry& a, const RenderPassEntry& b) const
    {
        const RenderObjectData& oa = objects[a.objectIndex];
        const RenderObjectData& ob = objects[b.objectIndex];
        if (int c = Compare(oa.sortingLayer, ob.sortingLayer))
            return c < 0;
        if (int c = Compare(oa.sortingOrder, ob.sortingOrder))
            return c < 0;
        if (int c = Compare(oa.queue, ob.queue))
            return c < 0;
        if (transparent)
        {
            if (int c = Compare(oa.sortDistance, ob.sortDistance))
                return c < 0;
            if (int c = Compare(oa.distanceSortingOrder, ob.distanceSortingOrder))
                return c < 0;
            if (int c = CompareState(a, b, oa, ob))
                return c < 0;
        }
        else
        {
            if (int c = CompareState(a, b, oa, ob))
                return c < 0;
            if (int c = Compare(ob.sortDistance, oa.sortDistance))
                return c < 0;
            if (int c = Compare(ob.distanceSortingOrder, oa.distanceSortingOrder))
                return c < 0;
        }
        return a.objectIndex < b.objectIndex;
    }
};
} // namespace

void SortRenderPassEntries(dynamic_array<RenderPassEntry>& entries, const RenderObjectData* objects,
                           RenderObjectOrder order)
{
    PassOrder less{objects, order == kOrderForwardTransparent || order == kOrderVertexLitTransparent,
                   order == kOrderVertexLitOpaque || order == kOrderVertexLitTransparent};
    std::sort(entries.begin(), entries.end(), less);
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
