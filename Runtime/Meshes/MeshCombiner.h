#pragma once
// One mesh built from sub-meshes of several, each placed by its own matrix:
// the script's Mesh.CombineMeshes and the two halves of static batching.
// Vertices are combined channel by channel as floats and 4-byte colours;
// indices stay 16-bit, so a combined mesh holds at most 65,536 vertices.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Mesh;

// What 16-bit indices can address.
constexpr uint32_t kMaxCombinedVertexCount = 65536;

struct CombineInstance
{
    Mesh* mesh = nullptr;
    int subMeshIndex = 0;
    Matrix4x4f transform = Matrix4x4f::identity;
    // Scale x, scale y, offset x, offset y of the second texture coordinates.
    Vector4f lightmapScaleOffset = Vector4f(1, 1, 0, 0);
    // The instance's first vertex in the target, when the caller places instances.
    int vertexOffset = 0;
};
typedef std::vector<CombineInstance> CombineInstances;

// A mesh, a vertex block and a sub-mesh it has.
bool IsUsableCombineInstance(const CombineInstance& instance);

// Checks (readability, the target among the inputs, the 16-bit limit: each
// refusal logged and the target left as it was), then vertices, indices and
// bounds. False when refused.
bool CombineMeshes(const CombineInstances& instances, Mesh& target, bool mergeSubMeshes, bool useMatrices);

// The target's vertices (and skin) rebuilt from the usable instances, named name.
void CombineMeshVertices(const CombineInstances& instances, const char* name, Mesh& target, bool useMatrices);
// The target's sub-meshes rebuilt from the usable instances' triangles.
void CombineMeshIndices(const CombineInstances& instances, Mesh& target, bool mergeSubMeshes, bool useVertexOffsets);
// One instance's triangles shifted to its place (reversed under a mirroring
// transform) into out; returns their count. runningOffset advances by the
// instance's vertex count unless useVertexOffsets.
size_t CombineInstanceIndices(const CombineInstance& instance, bool useVertexOffsets, uint32_t& runningOffset,
                              uint16_t* out);
void CombineBoneWeightsAndBindposes(const CombineInstances& instances, Mesh& target);

// Static batching: vertices transformed into one new mesh, then one sub-mesh
// per instance at the vertex offsets the caller chose.
void CombineVerticesForStaticBatching(const CombineInstances& instances, const char* name, Mesh& target);
void CombineIndicesForStaticBatching(const CombineInstances& instances, Mesh& target);
