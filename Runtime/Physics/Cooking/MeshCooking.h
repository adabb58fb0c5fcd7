#pragma once
// From an engine mesh to the kit's collision meshes: the triangles of every
// sub-mesh with exactly equal points welded, optionally put through the
// object's scale, cooked, and made into the kit's mesh.
//
//   NxTriangleMesh* own = static_cast<NxTriangleMesh*>(
//       CreatePhysicsMeshFromMesh(mesh, false, scaleMatrix, kNonUniformScale));
//
// A one-triangle mesh is cooked as two identical triangles; a mirroring scale
// (kOddNegativeScale) cooks flipped triangles so that they face outward again.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstdint>
#include <vector>

class Mesh;
class MemoryStream;
class NxStream;

// False without vertices (silently), without CPU data or with a sub-mesh
// that is not triangles (both logged).
bool ExtractCollisionData(Mesh& mesh, std::vector<Vector3f>& vertices, std::vector<uint16_t>& indices,
                          std::vector<uint16_t>& remap);
// The triangles of every sub-mesh as they stand (strips as lists); false for
// a sub-mesh that is not triangles.
bool ExtractMeshTriangles(const Mesh& mesh, std::vector<uint16_t>& indices);
// Merges points whose coordinates are exactly equal, keeping the first of each
// in first-seen order; remap gets every input point's new index.
void WeldVertices(std::vector<Vector3f>& vertices, std::vector<uint16_t>& remap);

// shapeFlags: the transform's TransformShapeFlags; 0 cooks the mesh as it is.
bool CookMesh(Mesh& mesh, bool convex, const Matrix4x4f& scale, uint32_t shapeFlags, NxStream& stream);
// Unscaled; the stream is the caller's even when cooking failed.
MemoryStream* CookMeshToNewStream(Mesh& mesh, bool convex);
// The kit's NxConvexMesh or NxTriangleMesh, or null.
void* CreatePhysicsMeshFromMesh(Mesh& mesh, bool convex, const Matrix4x4f& scale, uint32_t shapeFlags);
// A mesh from cooked data in a stream, or null.
void* CreatePhysicsMeshFromStream(bool convex, const NxStream& stream);
void ReleasePhysicsMesh(bool convex, void* physicsMesh);

// The triangle (three vertex indices) that a collider's hit with this face
// ID lies on, as cooked from the mesh; false when the mesh has no such triangle now.
bool GetCollisionTriangle(const Mesh& mesh, uint32_t faceID, uint32_t out[3]);
