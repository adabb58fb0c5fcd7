#pragma once
// Collision meshes: cooking a triangle mesh or the convex hull of a point set
// into the kit's cooked form in a stream, and making the SDK's meshes from
// that form. Shapes of many actors may share one mesh.
//
//   NxTriangleMeshDesc desc;
//   desc.numVertices = 4;  desc.points = points;  desc.pointStrideBytes = 12;
//   desc.numTriangles = 2; desc.triangles = indices; desc.triangleStrideBytes = 6;
//   desc.flags = NX_MF_16_BIT_INDICES;
//   if (NxCookTriangleMesh(desc, stream))
//       mesh = sdk->createTriangleMesh(stream);    // reads from the stream's read position
//
// The cooked form is the kit's own: a tag, a version, the flags, the points
// and the triangles (a convex mesh: the hull's points). The reader checks every
// count against the bytes the stream still holds, every index against the
// point count and every point for finiteness: a damaged form gives no mesh.

#include "Platform/PhysicsKit/NxFoundation.h"

#include <memory>
#include <vector>

// A stream of bytes the cooker writes and the SDK reads. Reads past the end
// give zeros; bytesLeft tells readers how much is there, when the stream knows.
class NxStream
{
public:
    virtual ~NxStream() = default;
    virtual NxU8 readByte() const = 0;
    virtual NxU16 readWord() const = 0;
    virtual NxU32 readDword() const = 0;
    virtual NxF32 readFloat() const = 0;
    virtual NxF64 readDouble() const = 0;
    virtual void readBuffer(void* buffer, NxU32 size) const = 0;
    virtual NxStream& storeByte(NxU8 value) = 0;
    virtual NxStream& storeWord(NxU16 value) = 0;
    virtual NxStream& storeDword(NxU32 value) = 0;
    virtual NxStream& storeFloat(NxF32 value) = 0;
    virtual NxStream& storeDouble(NxF64 value) = 0;
    virtual NxStream& storeBuffer(const void* buffer, NxU32 size) = 0;
    // Bytes between the read position and the end; the largest value when unknown.
    virtual NxU32 bytesLeft() const { return 0xFFFFFFFFu; }
};

enum NxMeshFlags
{
    NX_MF_FLIPNORMALS = 1 << 0,
    NX_MF_16_BIT_INDICES = 1 << 1,
    NX_MF_HARDWARE_MESH = 1 << 2,
};

enum NxConvexFlags
{
    NX_CF_FLIPNORMALS = 1 << 0,
    NX_CF_16_BIT_INDICES = 1 << 1,
    NX_CF_COMPUTE_CONVEX = 1 << 2,
};

// What a triangle mesh shape asks of its mesh.
enum NxMeshShapeFlag
{
    NX_MESH_SMOOTH_SPHERE_COLLISIONS = 1 << 0,
    NX_MESH_DOUBLE_SIDED = 1 << 1,
};

class NxTriangleMeshDesc : public NxSimpleTriangleMesh
{
public:
    NxReal convexEdgeThreshold = 0.001f;

    // Points and triangles given, strides that hold them, finite points, indices below numVertices.
    bool isValid() const;
};

class NxConvexMeshDesc : public NxSimpleTriangleMesh
{
public:
    bool isValid() const;
};

// False (reported on the cooking's output stream) when the description is not
// valid, or a hull of at least three points that are not on one line cannot be made.
bool NxCookTriangleMesh(const NxTriangleMeshDesc& desc, NxStream& stream);
bool NxCookConvexMesh(const NxConvexMeshDesc& desc, NxStream& stream);

struct NxKitTriangleMeshData;
struct NxKitConvexMeshData;

// A triangle mesh: its points and triangles (32-bit indices, in the cooked
// winding) and the library's bounding-volume tree over them.
class NxTriangleMesh
{
public:
    // Points and triangles are the mesh's own (valid while it lives); the flags as cooked.
    bool saveToDesc(NxTriangleMeshDesc& desc) const;
    NxU32 getReferenceCount() const { return m_References; }

    // ---- Inside the kit.
    NxKitTriangleMeshData& data() const { return *m_Data; }

    // Only the SDK deletes meshes, when released and unused.
    ~NxTriangleMesh();

private:
    friend class NxPhysicsSDK;
    friend class NxShape;
    NxTriangleMesh();
    std::unique_ptr<NxKitTriangleMeshData> m_Data;
    NxU32 m_References = 0;
};

// A convex mesh: the points of a hull and its faces' planes.
class NxConvexMesh
{
public:
    // The hull's points (valid while the mesh lives); no triangles.
    bool saveToDesc(NxConvexMeshDesc& desc) const;
    NxU32 getReferenceCount() const { return m_References; }

    // ---- Inside the kit.
    NxKitConvexMeshData& data() const { return *m_Data; }

    // Only the SDK deletes meshes, when released and unused.
    ~NxConvexMesh();

private:
    friend class NxPhysicsSDK;
    friend class NxShape;
    NxConvexMesh();
    std::unique_ptr<NxKitConvexMeshData> m_Data;
    NxU32 m_References = 0;
};
