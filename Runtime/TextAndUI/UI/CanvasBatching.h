#pragma once
// Canvas batching: the draw elements a canvas keeps (one per canvas renderer,
// mask end and nested canvas), which of them may share a draw call (depth:
// overlapping elements of another material or texture push an element up a
// layer), and the batched meshes that hold a canvas's geometry, at most
// 65535 vertices each, one sub-mesh per run of equal material and texture:
//
//   CanvasBatchMap batches;
//   BuildBatches(elements, count, groupAlpha, batches);  // meshes, materials, textures
//
// Everything is in the root canvas's local space.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/TextAndUI/Text/UIVertex.h"

#include <cstdint>
#include <map>

class MaterialPropertyBlock;
class Mesh;

// The most vertices one batched mesh takes (16-bit indices).
constexpr int kMaxCanvasBatchVertices = 65535;

enum CanvasMaskKind
{
    kCanvasElementPlain = 0,
    kCanvasElementMask = 1,     // writes the stencil
    kCanvasElementMaskEnd = 2,  // takes the mask's stencil bit away again
};

struct CanvasDrawElement
{
    CanvasDrawElement() { matrix.SetIdentity(); }

    InstanceID material = 0;
    InstanceID texture = 0;
    // The sort's tie-break: the renderer's main element index.
    int order = 0;
    Matrix4x4f matrix;  // element space to canvas space
    MinMaxAABB localBounds;
    Rectf canvasRect;
    ColorRGBAf color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    float groupAlpha = 1.0f;
    const UIVertex* vertices = nullptr;  // the renderer's own array
    int vertexCount = 0;
    int maskKind = kCanvasElementPlain;
    bool nested = false;
};

struct CanvasBatch
{
    int vertexTotal = 0;
    const CanvasDrawElement* const* first = nullptr;  // into the sorted order
    int elementCount = 0;
    // False for a nested canvas's place among the batches.
    bool geometry = true;
};

struct CanvasBatchSet
{
    CanvasBatchSet();
    dynamic_array<InstanceID> materials;
    // Owned; null where the sub-mesh has no texture.
    dynamic_array<MaterialPropertyBlock*> propertyBlocks;
    InstanceID mesh = 0;
    dynamic_array<uint8_t> nestedFlags;
    // Sub-meshes whose vertices were refused (too many): never drawn from the mesh.
    bool refused = false;

    Mesh* GetMesh() const;
    int GetSubMeshCount() const { return int(nestedFlags.size()); }
};

// Keyed 0, 1, 2, ... by mesh.
typedef std::map<int, CanvasBatchSet> CanvasBatchMap;

// Rectangles that only touch still overlap.
inline bool CanvasRectsOverlap(const Rectf& a, const Rectf& b)
{
    return !(a.y > b.y + b.height || b.x > a.x + a.width || a.x > b.x + b.width || b.y > a.y + a.height);
}

// One depth per element; -1 for what is not drawn (no vertices or no material, unless nested).
void ComputeElementDepths(const CanvasDrawElement* elements, int count, int* depths);
// The drawn elements in drawing order: by depth, material, texture, order (pointers into elements).
void SortElements(const CanvasDrawElement* elements, const int* depths, int count,
                  dynamic_array<const CanvasDrawElement*>& sorted);
void GroupIntoBatches(const dynamic_array<const CanvasDrawElement*>& sorted, dynamic_array<CanvasBatch>& batches);
// count 0 (a canvas faded out) leaves entry 0 an empty mesh.
void BuildBatches(const CanvasDrawElement* elements, int count, float alpha, CanvasBatchMap& batches);
void DestroyBatchSets(CanvasBatchMap& batches);
// Fills the mesh with the batches' vertices (false, unchanged, when there are too many).
bool BuildBatchedMesh(Mesh& mesh, const CanvasBatch* batches, int count, float alpha);
// The batch's elements, transformed and tinted, into the mesh from vertex offset; bounds grow.
void FillBatchVertices(int offset, Mesh& mesh, const CanvasBatch& batch, const uint8_t tint[4], MinMaxAABB& bounds);
// The alpha byte of the batches' tint. Scripts' group alphas are not clamped, so neither is the product.
uint8_t CanvasTintAlphaByte(float alpha);
