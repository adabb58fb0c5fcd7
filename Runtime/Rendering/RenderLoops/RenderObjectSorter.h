#pragma once
// The orders in which the loops draw. Each compares key by key and stops at
// the first difference; a larger sort distance is nearer the camera.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"

enum RenderObjectOrder
{
    kOrderForwardOpaque,
    kOrderForwardTransparent,
    kOrderVertexLitOpaque,
    kOrderVertexLitTransparent,
};

// Sorts a pass list whose entries index objects.
void SortRenderPassEntries(dynamic_array<RenderPassEntry>& entries, const RenderObjectData* objects,
                           RenderObjectOrder order);

// Sorts the deferred loop's queue in place: sorting layer, sorting order,
// queue, lightmap, static batch descending, material, near to far, distance
// sorting order descending; objects equal in all of these keep their order.
void SortDeferredObjects(dynamic_array<RenderObjectData>& objects);

// The replacement-shader order: sorting layer, sorting order, sub-shader,
// distance descending, distance sorting order descending.
struct ReplacementSortKey
{
    uint32_t sortKey;  // sorting order in the upper 16 bits, sorting layer in the lower
    int subShaderIndex;
    float distance;
    int16_t distanceSortingOrder;
};
bool ReplacementOrderLess(const ReplacementSortKey& a, const ReplacementSortKey& b);
