// Collision meshes: cooking into the kit's cooked form, reading it back into
// the SDK's meshes, and the geometry of the shapes made from them. Triangle
// meshes are the library's bounding-volume trees over 32-bit triangles; convex
// meshes the library's hull shape over a hull shrunk by its margin, so that
// the rounded shape stays inside the exact hull that rays and mass see.

#include "Platform/PhysicsKit/KitCookedMeshes.h"
#include "Platform/PhysicsKit/KitInternal.h"
#include "Platform/PhysicsKit/NxMeshes.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace
{
// This tag is the first dword of a cooked stream. ReadHeader refuses a stream whose tag differs
// from the one asked for, so a cooked convex mesh can't be read as a triangle mesh or the other
// way round.
constexpr NxU32 kTriangleMeshTag = 0x4D544B5A;  // "ZKTM"
constexpr NxU32 kConvexMeshTag = 0x4D434B5A;    // "ZKCM"
// Readers accept this number alone, so a change to the stored layout needs a new number, or
// streams cooked before it would be read with the wrong layout.
constexpr NxU32 kCookedVersion = 1;
// Points beyond this are refused: the tree's quantisation and the mass sums
// must not overflow.
constexpr NxReal kLargestCoordinate = 1e15f;
// A hull's rounding, at most this and a tenth of its smallest extent.
constexpr NxReal kHullMargin = 0.04f;

// Applied to points from descriptions and again to points from cooked streams, since a stream may
// have been damaged after cooking.
bool PointUsable(const NxVec3& point)
{
    return point.isFinite() && std::fabs(point.x) <= kLargestCoordinate && std::fabs(point.y) <= kLargestCoordinate &&
           std::fabs(point.z) <= kLargestCoordinate;
}

// The copy goes byte by byte because the caller chooses the stride, and a point need not be
// aligned for floats. The offset is worked out in size_t: index 400,000,000 with a stride of 12
// lies 4.8 billion bytes in, more than 32 bits can hold.
NxVec3 ReadPoint(const void* base, NxU32 stride, NxU32 index)
{
    NxVec3 point;
    std::memcpy(&point, static_cast<const unsigned char*>(base) + static_cast<size_t>(index) * stride, sizeof(point));
    return point;
}

// The stride leads from triangle to triangle, while the three indices of one triangle lie close
// together. With 16-bit indices and a stride of 8, corner 1 of triangle 2 is at byte 2 * 8 + 1 * 2
// = 18. The caller must have checked the triangle number and the stride.
NxU32 ReadIndex(const void* base, NxU32 stride, NxU32 triangle, int corner, bool sixteenBit)
{
    const unsigned char* at = static_cast<const unsigned char*>(base) + static_cast<size_t>(triangle) * stride;
    if (sixteenBit)
    {
        NxU16 value;
        std::memcpy(&value, at + corner * sizeof(NxU16), sizeof(value));
        return value;
    }
    NxU32 value;
    std::memcpy(&value, at + corner * sizeof(NxU32), sizeof(value));
    return value;
}


// Reads counts that must fit in what the stream still holds.
bool CountFits(const NxStream& stream, NxU32 count, NxU32 bytesEach)
{
    // The product needs 64 bits: 0x40000000 items of 12 bytes would wrap to 0 in 32 bits and seem
    // to fit. The readers ask this before they resize a vector, so a damaged count can't demand
    // memory the stream could not fill.
    return static_cast<uint64_t>(count) * bytesEach <= stream.bytesLeft();
}

// Bends a contact's normal away from the inner edges of a mesh, so that a sphere rolling over the
// seam of two triangles doesn't bump. The library's function wants the triangle's side first,
// hence object1 before object0. The library calls this hook just for contacts where one of the
// objects has the custom material callback flag.
bool SmoothSphereContact(btManifoldPoint& point, const btCollisionObjectWrapper* object0, int, int,
                         const btCollisionObjectWrapper* object1, int partId1, int index1)
{
    btAdjustInternalEdgeContacts(point, object1, object0, partId1, index1);
    return true;
}
} // namespace

// The members build on each other: arrays holds bare pointers into points and triangles, and tree
// reads through arrays. The two vectors must therefore keep their storage once arrays is made.
// Destruction runs from the last member to the first, so the tree goes before what it reads. The
// shapes' own tree shapes point in here too, so the mesh has to outlive them.
struct NxKitTriangleMeshData
{
    std::vector<NxVec3> points;
    std::vector<NxU32> triangles;
    // These are the flags as cooked. NX_MF_16_BIT_INDICES may still be set and tells how the
    // stream was written, while triangles holds 32-bit indices either way.
    NxU32 flags = 0;
    btVector3 boundsMin, boundsMax;
    std::unique_ptr<btTriangleIndexVertexArray> arrays;
    // Owns the tree each shape's own tree shape reads.
    std::unique_ptr<btBvhTriangleMeshShape> tree;
    // Null until the first shape with smooth sphere collisions is made, then shared by later ones.
    std::unique_ptr<btTriangleInfoMap> edges;
};

// Holds two forms of one hull. Rays use planes, and mass comes from the exact hull; the library
// collides with shrunk, rounded outwards by margin. The two belong together: changing margin
// without computing shrunk again would make the collision shape larger or smaller than the hull.
struct NxKitConvexMeshData
{
    std::vector<NxVec3> points;   // the exact hull
    std::vector<btVector4> planes;  // outward normal and offset: inside where n·x <= w
    std::vector<btVector3> shrunk;  // the library shape's points
    btScalar margin = 0;
    NxReal volume = 0;
    NxVec3 centre;
    // Moments about the axes through centre, per unit of mass. The products of inertia are left
    // out, so the mesh's own axes are taken as the principal ones.
    NxVec3 unitInertia;
};

// ---- Descriptions and cooking.

void KitReportCooking(const char* message)
{
    // The cooking functions are given no SDK, so the message goes through the global one. Without
    // an SDK it is dropped, and the caller's false return is the only sign of failure.
    if (NxPhysicsSDK* sdk = NxGetPhysicsSDK())
        NX_KIT_ERROR(*sdk, NXE_INVALID_PARAMETER, "%s", message);
}

// Checks run from cheap to costly, and the order matters: counts, pointers and strides are settled
// before the loops read through them. Each index is compared with the vertex count because later
// code uses it to look up points without checking.
bool KitTrianglesValid(const NxSimpleTriangleMesh& desc)
{
    const bool sixteenBit = (desc.flags & NX_MF_16_BIT_INDICES) != 0;
    if (desc.numVertices == 0 || desc.numTriangles == 0 || !desc.points || !desc.triangles)
        return false;
    if (desc.pointStrideBytes < sizeof(NxVec3) ||
        desc.triangleStrideBytes < 3 * (sixteenBit ? sizeof(NxU16) : sizeof(NxU32)))
        return false;
    // A 16-bit index reaches 65535, so 65536 vertices are the most it can address.
    if (sixteenBit && desc.numVertices > 0x10000)
        return false;
    for (NxU32 i = 0; i < desc.numVertices; ++i)
        if (!PointUsable(ReadPoint(desc.points, desc.pointStrideBytes, i)))
            return false;
    for (NxU32 i = 0; i < desc.numTriangles; ++i)
        for (int corner = 0; corner < 3; ++corner)
            if (ReadIndex(desc.triangles, desc.triangleStrideBytes, i, corner, sixteenBit) >= desc.numVertices)
                return false;
    return true;
}

// Writes the layout that KitReadCookedTriangles reads: tag, version, flags, point count, points of
// three floats, triangle count, then indices as words or dwords according to the flags. It checks
// nothing itself, so the description must already have passed KitTrianglesValid.
void KitStoreCookedTriangles(const NxSimpleTriangleMesh& desc, NxU32 tag, bool flip, NxStream& stream)
{
    const bool sixteenBit = (desc.flags & NX_MF_16_BIT_INDICES) != 0;
    stream.storeDword(tag).storeDword(kCookedVersion).storeDword(desc.flags);
    stream.storeDword(desc.numVertices);
    for (NxU32 i = 0; i < desc.numVertices; ++i)
    {
        const NxVec3 point = ReadPoint(desc.points, desc.pointStrideBytes, i);
        stream.storeFloat(point.x).storeFloat(point.y).storeFloat(point.z);
    }
    stream.storeDword(desc.numTriangles);
    // Flipping swaps the last two corners, which reverses the winding: a triangle 4, 7, 9 is
    // stored as 4, 9, 7. The flags are stored unchanged, so NxKitRaycastMesh can still tell that
    // the corners were swapped.
    static const int kOrder[2][3] = {{0, 1, 2}, {0, 2, 1}};
    for (NxU32 i = 0; i < desc.numTriangles; ++i)
        for (int corner : kOrder[flip ? 1 : 0])
        {
            const NxU32 index = ReadIndex(desc.triangles, desc.triangleStrideBytes, i, corner, sixteenBit);
            if (sixteenBit)
                stream.storeWord(static_cast<NxU16>(index));
            else
                stream.storeDword(index);
        }
}

// Nothing is copied: the description points into the two vectors and is good only while they live
// and keep their storage. The 16-bit flag is cleared because the indices lent here are 32-bit,
// whatever the stream held.
void KitDescribeTriangles(const std::vector<NxVec3>& points, const std::vector<NxU32>& triangles, NxU32 flags,
                          NxSimpleTriangleMesh& desc)
{
    desc.numVertices = static_cast<NxU32>(points.size());
    desc.numTriangles = static_cast<NxU32>(triangles.size() / 3);
    desc.pointStrideBytes = sizeof(NxVec3);
    desc.triangleStrideBytes = 3 * sizeof(NxU32);
    desc.points = points.data();
    desc.triangles = triangles.data();
    desc.flags = flags & ~static_cast<NxU32>(NX_MF_16_BIT_INDICES);
}

bool NxTriangleMeshDesc::isValid() const
{
    return KitTrianglesValid(*this);
}

// Three points are enough, since a flat hull is accepted and given the inertia of its box. Whether
// the points really span a hull shows only when NxCookConvexMesh computes one.
bool NxConvexMeshDesc::isValid() const
{
    if (numVertices < 3 || !points || pointStrideBytes < sizeof(NxVec3))
        return false;
    // Only hulls the kit computes itself are taken.
    if (!(flags & NX_CF_COMPUTE_CONVEX))
        return false;
    for (NxU32 i = 0; i < numVertices; ++i)
        if (!PointUsable(ReadPoint(points, pointStrideBytes, i)))
            return false;
    return true;
}

bool NxCookTriangleMesh(const NxTriangleMeshDesc& desc, NxStream& stream)
{
    if (!desc.isValid())
    {
        KitReportCooking("NxCookTriangleMesh: invalid triangle mesh description");
        return false;
    }
    // Flipped meshes are stored in the flipped winding: what the tree sees.
    KitStoreCookedTriangles(desc, kTriangleMeshTag, (desc.flags & NX_MF_FLIPNORMALS) != 0, stream);
    return true;
}

// Stores the corners of the computed hull rather than the points given, so points inside it are
// dropped. Faces are not stored; ReadConvexMesh computes the hull again from the corners.
bool NxCookConvexMesh(const NxConvexMeshDesc& desc, NxStream& stream)
{
    if (!desc.isValid())
    {
        KitReportCooking("NxCookConvexMesh: invalid convex mesh description");
        return false;
    }
    std::vector<float> coordinates;
    coordinates.reserve(desc.numVertices * 3);
    for (NxU32 i = 0; i < desc.numVertices; ++i)
    {
        const NxVec3 point = ReadPoint(desc.points, desc.pointStrideBytes, i);
        coordinates.insert(coordinates.end(), {point.x, point.y, point.z});
    }
    btConvexHullComputer hull;
    // The two zeros ask for the exact hull, without shrinking. Three corners and two faces are the
    // least accepted, which is a flat polygon with a face on either side; a single point or a line
    // fails here.
    if (hull.compute(coordinates.data(), 3 * sizeof(float), static_cast<int>(desc.numVertices), 0, 0) < 0 ||
        hull.vertices.size() < 3 || hull.faces.size() < 2)
    {
        KitReportCooking("NxCookConvexMesh: the points span no hull");
        return false;
    }
    stream.storeDword(kConvexMeshTag).storeDword(kCookedVersion).storeDword(desc.flags);
    stream.storeDword(static_cast<NxU32>(hull.vertices.size()));
    for (int i = 0; i < hull.vertices.size(); ++i)
        stream.storeFloat(hull.vertices[i].x()).storeFloat(hull.vertices[i].y()).storeFloat(hull.vertices[i].z());
    return true;
}

// ---- The meshes.

NxTriangleMesh::NxTriangleMesh() : m_Data(new NxKitTriangleMeshData()) {}
NxTriangleMesh::~NxTriangleMesh() = default;
NxConvexMesh::NxConvexMesh() : m_Data(new NxKitConvexMeshData()) {}
NxConvexMesh::~NxConvexMesh() = default;

// The description borrows the mesh's points and triangles, so it may be used only as long as the
// mesh exists.
bool NxTriangleMesh::saveToDesc(NxTriangleMeshDesc& desc) const
{
    desc = NxTriangleMeshDesc();
    KitDescribeTriangles(m_Data->points, m_Data->triangles, m_Data->flags, desc);
    return true;
}

// Gives the corners of the exact hull, not the shrunk points the library collides with. They are
// borrowed from the mesh, as with triangle meshes.
bool NxConvexMesh::saveToDesc(NxConvexMeshDesc& desc) const
{
    desc = NxConvexMeshDesc();
    desc.numVertices = static_cast<NxU32>(m_Data->points.size());
    desc.pointStrideBytes = sizeof(NxVec3);
    desc.points = m_Data->points.data();
    return true;
}

namespace
{
// The 16 bytes are the four dwords of the header. A failed read leaves the stream part way through
// and the outputs partly filled, so callers must discard both. The point count is checked against
// the bytes left, at 12 a point, before the vector grows.
bool ReadHeader(const NxStream& stream, NxU32 tag, NxU32& flags, NxU32& pointCount, std::vector<NxVec3>& points)
{
    if (stream.bytesLeft() < 16 || stream.readDword() != tag || stream.readDword() != kCookedVersion)
        return false;
    flags = stream.readDword();
    pointCount = stream.readDword();
    if (pointCount == 0 || !CountFits(stream, pointCount, 12))
        return false;
    points.resize(pointCount);
    for (NxVec3& point : points)
    {
        point.x = stream.readFloat();
        point.y = stream.readFloat();
        point.z = stream.readFloat();
        if (!PointUsable(point))
            return false;
    }
    return true;
}

bool ReadTriangleMesh(const NxStream& stream, NxKitTriangleMeshData& data)
{
    return KitReadCookedTriangles(stream, kTriangleMeshTag, data.flags, data.points, data.triangles);
}

// The face planes of a hull, each from its polygon's points (Newell's normal).
void HullPlanes(const btConvexHullComputer& hull, std::vector<btVector4>& planes)
{
    // Newell's sum works for a polygon of any number of corners and evens out points slightly off
    // the plane. For the unit square (0,0), (1,0), (1,1), (0,1) at z = 1 the z terms are 0, 0, 2,
    // 0: the normal is (0,0,2), twice the area long. Scaled to length 1, with the centre at z = 1,
    // it gives the plane z <= 1. The edges run counter-clockwise seen from outside, which makes
    // the normal point outwards.
    for (int face = 0; face < hull.faces.size(); ++face)
    {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[face]];
        const btConvexHullComputer::Edge* edge = first;
        btVector3 normal(0, 0, 0), sum(0, 0, 0);
        int count = 0;
        do
        {
            const btVector3& a = hull.vertices[edge->getSourceVertex()];
            const btVector3& b = hull.vertices[edge->getTargetVertex()];
            normal += btVector3((a.y() - b.y()) * (a.z() + b.z()), (a.z() - b.z()) * (a.x() + b.x()),
                                (a.x() - b.x()) * (a.y() + b.y()));
            sum += a;
            ++count;
            edge = edge->getNextEdgeOfFace();
        } while (edge != first && count <= hull.edges.size());
        const btScalar length = normal.length();
        // A face without area has no direction and adds no plane. Written with a negation, the
        // test also skips a length that is not a number.
        if (!(length > 0) || count == 0)
            continue;
        normal /= length;
        const btVector3 centre = sum / static_cast<btScalar>(count);
        planes.emplace_back(normal.x(), normal.y(), normal.z(), normal.dot(centre));
    }
}

// Volume, centre and inertia per unit mass of a closed hull, from the
// tetrahedra between a point inside and each face's fan of triangles.
void HullMass(const btConvexHullComputer& hull, NxKitConvexMeshData& data)
{
    // The average of the corners lies inside the hull, and measuring from it keeps the numbers
    // small when the mesh is far from its origin. It is not the centre of mass, which is found
    // relative to it and shifted back at the end.
    btVector3 reference(0, 0, 0);
    for (int i = 0; i < hull.vertices.size(); ++i)
        reference += hull.vertices[i];
    reference /= static_cast<btScalar>(hull.vertices.size());
    double volume = 0;
    double moment[3] = {0, 0, 0};
    double second[3][3] = {};
    for (int face = 0; face < hull.faces.size(); ++face)
    {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[face]];
        const btVector3 a = hull.vertices[first->getSourceVertex()] - reference;
        const btConvexHullComputer::Edge* edge = first->getNextEdgeOfFace();
        int guard = 0;
        // Fans the face out from the first edge's start. For a face a, b, c, d the edge b-c gives
        // triangle a, b, c and c-d gives a, c, d; the edge d-a ends at a and stops the loop. The
        // guard ends the walk should the edges fail to close.
        while (edge != first && edge->getTargetVertex() != first->getSourceVertex() && ++guard <= hull.edges.size())
        {
            const btVector3 b = hull.vertices[edge->getSourceVertex()] - reference;
            const btVector3 c = hull.vertices[edge->getTargetVertex()] - reference;
            // One tetrahedron has its fourth corner at the reference, so its centroid is s / 4 and
            // its second moments are v / 20 times the bracket below. For corners (1,0,0), (0,1,0),
            // (0,0,1), v is 1/6, the x moment is 1/24 and the xx entry is 1/120 * (1 + 1) = 1/60.
            const double v = a.dot(b.cross(c)) / 6.0;
            volume += v;
            const btVector3 s = a + b + c;
            for (int j = 0; j < 3; ++j)
            {
                moment[j] += v * s[j] / 4.0;
                for (int k = 0; k < 3; ++k)
                    second[j][k] += v / 20.0 * (a[j] * a[k] + b[j] * b[k] + c[j] * c[k] + s[j] * s[k]);
            }
            edge = edge->getNextEdgeOfFace();
        }
    }
    btVector3 low, high;
    low = high = hull.vertices[0];
    for (int i = 1; i < hull.vertices.size(); ++i)
    {
        low.setMin(hull.vertices[i]);
        high.setMax(hull.vertices[i]);
    }
    // Dividing by a volume close to zero would blow up the centre and the inertia, so such hulls
    // leave here. The negation catches a volume that is not a number as well.
    if (!(volume > 1e-12))
    {
        // A flat hull: its box stands in, as for triangle meshes.
        const btVector3 half = (high - low) * 0.5f;
        data.volume = 0;
        data.centre = ToNx((low + high) * 0.5f);
        data.unitInertia = NxVec3(half.y() * half.y() + half.z() * half.z(), half.x() * half.x() + half.z() * half.z(),
                                  half.x() * half.x() + half.y() * half.y()) *
                           (1.0f / 3.0f);
        return;
    }
    double centre[3];
    for (int j = 0; j < 3; ++j)
        centre[j] = moment[j] / volume;
    // Subtracting the square of the centre moves the second moments from the reference to the
    // centre of mass. The inertia about one axis is then the sum of the other two entries: a unit
    // cube has 1/12 on each axis, giving 1/6 about each.
    double covariance[3];
    for (int j = 0; j < 3; ++j)
        covariance[j] = second[j][j] / volume - centre[j] * centre[j];
    data.volume = static_cast<NxReal>(volume);
    data.centre = ToNx(reference) + NxVec3(static_cast<NxReal>(centre[0]), static_cast<NxReal>(centre[1]),
                                           static_cast<NxReal>(centre[2]));
    data.unitInertia = NxVec3(static_cast<NxReal>(covariance[1] + covariance[2]),
                              static_cast<NxReal>(covariance[0] + covariance[2]),
                              static_cast<NxReal>(covariance[0] + covariance[1]));
}

// Planes, mass and the shrunk points are derived anew from the stored corners, so a change to
// those calculations needs no new cooking. On failure data may be partly filled, and the caller
// deletes the mesh.
bool ReadConvexMesh(const NxStream& stream, NxKitConvexMeshData& data)
{
    NxU32 flags, pointCount;
    std::vector<NxVec3> points;
    if (!ReadHeader(stream, kConvexMeshTag, flags, pointCount, points) || pointCount < 3)
        return false;
    std::vector<float> coordinates;
    for (const NxVec3& point : points)
        coordinates.insert(coordinates.end(), {point.x, point.y, point.z});
    btConvexHullComputer hull;
    if (hull.compute(coordinates.data(), 3 * sizeof(float), static_cast<int>(pointCount), 0, 0) < 0 ||
        hull.vertices.size() < 3 || hull.faces.size() < 2)
        return false;
    for (int i = 0; i < hull.vertices.size(); ++i)
        data.points.push_back(ToNx(hull.vertices[i]));
    HullPlanes(hull, data.planes);
    HullMass(hull, data);
    btVector3 low = hull.vertices[0], high = hull.vertices[0];
    for (int i = 1; i < hull.vertices.size(); ++i)
    {
        low.setMin(hull.vertices[i]);
        high.setMax(hull.vertices[i]);
    }
    const btVector3 size = high - low;
    // The thinnest side decides for small hulls: a box 0.2 by 1 by 1 gets 0.1 * 0.2 = 0.02, while
    // a unit cube would get 0.1 and is held to 0.04.
    const btScalar margin = std::min(kHullMargin, 0.1f * std::min(size.x(), std::min(size.y(), size.z())));
    btConvexHullComputer shrunk;
    btScalar applied = -1;
    // A hull too thin to shrink skips this and keeps applied at -1, which leads to the fallback.
    // The last argument limits the shrinking to half the distance from the hull's centre to its
    // nearest face, so the result may be less than margin; that is why applied is what gets
    // stored.
    if (margin > 1e-5f)
        applied = shrunk.compute(coordinates.data(), 3 * sizeof(float), static_cast<int>(pointCount), margin, 0.5f);
    if (applied > 0 && shrunk.vertices.size() >= 4)
    {
        data.margin = applied;
        for (int i = 0; i < shrunk.vertices.size(); ++i)
            data.shrunk.push_back(shrunk.vertices[i]);
    }
    else
    {
        // The exact corners are used with a very thin rounding. Either branch leaves shrunk with
        // points in it, which NxKitCreateMeshGeometry relies on when it takes the first one.
        data.margin = 0.0001f;
        for (int i = 0; i < hull.vertices.size(); ++i)
            data.shrunk.push_back(hull.vertices[i]);
    }
    return true;
}
} // namespace

// The tag is a parameter so that other cooked forms with the same layout can share this reader.
// When it returns false the outputs may be partly filled and must not be used.
bool KitReadCookedTriangles(const NxStream& stream, NxU32 tag, NxU32& flags, std::vector<NxVec3>& points,
                            std::vector<NxU32>& triangles)
{
    NxU32 pointCount;
    if (!ReadHeader(stream, tag, flags, pointCount, points))
        return false;
    const bool sixteenBit = (flags & NX_MF_16_BIT_INDICES) != 0;
    if ((sixteenBit && pointCount > 0x10000) || stream.bytesLeft() < 4)
        return false;
    const NxU32 triangleCount = stream.readDword();
    // A triangle takes three words or three dwords, 6 or 12 bytes. An empty mesh is refused along
    // with one the stream is too short for.
    if (triangleCount == 0 || !CountFits(stream, triangleCount, sixteenBit ? 6 : 12))
        return false;
    triangles.resize(static_cast<size_t>(triangleCount) * 3);
    for (NxU32& index : triangles)
    {
        index = sixteenBit ? stream.readWord() : stream.readDword();
        if (index >= pointCount)
            return false;
    }
    return true;
}

// The stream is read straight into the mesh's own data first, because the library's arrays keep
// pointers to those vectors. The finished mesh goes on the SDK's live list, from which
// releaseTriangleMesh or deleteMeshes later takes it.
NxTriangleMesh* NxPhysicsSDK::createTriangleMesh(const NxStream& stream)
{
    NxTriangleMesh* mesh = new NxTriangleMesh();
    NxKitTriangleMeshData& data = mesh->data();
    if (!ReadTriangleMesh(stream, data))
    {
        delete mesh;
        NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::createTriangleMesh: the cooked mesh is damaged");
        return nullptr;
    }
    btIndexedMesh part;
    part.m_numTriangles = static_cast<int>(data.triangles.size() / 3);
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(data.triangles.data());
    part.m_triangleIndexStride = 3 * sizeof(NxU32);
    part.m_numVertices = static_cast<int>(data.points.size());
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(data.points.data());
    part.m_vertexStride = sizeof(NxVec3);
    part.m_indexType = PHY_INTEGER;
    part.m_vertexType = PHY_FLOAT;
    data.arrays.reset(new btTriangleIndexVertexArray());
    data.arrays->addIndexedMesh(part, PHY_INTEGER);
    // The two flags ask for a compressed tree and for building it now. This is the one place it is
    // built; shapes made later borrow it.
    data.tree.reset(new btBvhTriangleMeshShape(data.arrays.get(), true, true));
    data.tree->getAabb(btTransform::getIdentity(), data.boundsMin, data.boundsMax);
    m_TriangleMeshes.push_back(mesh);
    return mesh;
}

NxConvexMesh* NxPhysicsSDK::createConvexMesh(const NxStream& stream)
{
    NxConvexMesh* mesh = new NxConvexMesh();
    if (!ReadConvexMesh(stream, mesh->data()))
    {
        delete mesh;
        NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::createConvexMesh: the cooked mesh is damaged");
        return nullptr;
    }
    m_ConvexMeshes.push_back(mesh);
    return mesh;
}

namespace
{
// A mesh that shapes still use can't be deleted at once, so it moves to the released list and the
// last dropped reference deletes it. A mesh not on the live list is left alone, and its address is
// all that is looked at until it has been found there.
template <class Mesh>
void ReleaseOrKeep(std::vector<Mesh*>& live, std::vector<Mesh*>& released, Mesh& mesh)
{
    auto found = std::find(live.begin(), live.end(), &mesh);
    if (found == live.end())
        return;
    live.erase(found);
    if (mesh.getReferenceCount() > 0)
        released.push_back(&mesh);
    else
        delete &mesh;
}

// Returns true when the caller must delete the mesh, which takes both a count of zero and an
// earlier release. With two shapes on a released mesh the first drop goes from 2 to 1 and returns
// false, the second reaches 0 and returns true. A mesh not yet released stays alive at zero, ready
// for new shapes. It leaves the list before deletion so that deleteMeshes can't delete it again.
template <class Mesh>
bool DropReference(std::vector<Mesh*>& released, Mesh* mesh, NxU32& references)
{
    if (!mesh || references == 0)
        return false;
    if (--references > 0)
        return false;
    auto found = std::find(released.begin(), released.end(), mesh);
    if (found == released.end())
        return false;
    released.erase(found);
    return true;
}
} // namespace

void NxPhysicsSDK::releaseTriangleMesh(NxTriangleMesh& mesh)
{
    ReleaseOrKeep(m_TriangleMeshes, m_ReleasedTriangleMeshes, mesh);
}

void NxPhysicsSDK::releaseConvexMesh(NxConvexMesh& mesh)
{
    ReleaseOrKeep(m_ConvexMeshes, m_ReleasedConvexMeshes, mesh);
}

void NxPhysicsSDK::dropMeshReference(NxTriangleMesh* mesh)
{
    // The null test must come first here, since the call itself already reaches into the mesh for
    // its count.
    if (mesh && DropReference(m_ReleasedTriangleMeshes, mesh, mesh->m_References))
        delete mesh;
}

void NxPhysicsSDK::dropMeshReference(NxConvexMesh* mesh)
{
    if (mesh && DropReference(m_ReleasedConvexMeshes, mesh, mesh->m_References))
        delete mesh;
}

// Reference counts are ignored, so shapes must have dropped their meshes before this runs; a later
// dropMesh would reach into a deleted mesh.
void NxPhysicsSDK::deleteMeshes()
{
    for (NxTriangleMesh* mesh : m_TriangleMeshes)
        delete mesh;
    for (NxTriangleMesh* mesh : m_ReleasedTriangleMeshes)
        delete mesh;
    for (NxConvexMesh* mesh : m_ConvexMeshes)
        delete mesh;
    for (NxConvexMesh* mesh : m_ReleasedConvexMeshes)
        delete mesh;
    m_TriangleMeshes.clear();
    m_ReleasedTriangleMeshes.clear();
    m_ConvexMeshes.clear();
    m_ReleasedConvexMeshes.clear();
}

// ---- Shapes over meshes.

void NxTriangleMeshShape::saveToDesc(NxTriangleMeshShapeDesc& desc) const
{
    desc = NxTriangleMeshShapeDesc();
    desc.localPose = m_LocalPose;
    desc.shapeFlags = m_Flags;
    desc.group = m_Group;
    desc.materialIndex = m_Material;
    desc.ccdSkeleton = m_Skeleton;
    desc.userData = userData;
    desc.name = m_Name;
    desc.meshData = m_TriangleMesh;
    desc.meshFlags = m_MeshFlags;
}

void NxConvexShape::saveToDesc(NxConvexShapeDesc& desc) const
{
    desc = NxConvexShapeDesc();
    desc.localPose = m_LocalPose;
    desc.shapeFlags = m_Flags;
    desc.group = m_Group;
    desc.materialIndex = m_Material;
    desc.ccdSkeleton = m_Skeleton;
    desc.userData = userData;
    desc.name = m_Name;
    desc.meshData = m_ConvexMesh;
    desc.meshFlags = m_MeshFlags;
}

// The caller owns the shape returned, but the shape only borrows the mesh's data. No reference is
// counted here: NxShape::takeMesh does that, and it is what keeps the mesh alive. Other shape
// types get null.
btCollisionShape* NxKitCreateMeshGeometry(const NxShapeDesc& desc)
{
    if (desc.getType() == NX_SHAPE_MESH)
    {
        const auto& meshDesc = static_cast<const NxTriangleMeshShapeDesc&>(desc);
        NxKitTriangleMeshData& data = meshDesc.meshData->data();
        // Every shape has its own tree shape over the mesh's shared tree.
        auto* shape = new btBvhTriangleMeshShape(data.arrays.get(), true, false);
        // The shape was made without building a tree and doesn't own the one it is handed, so
        // destroying it leaves the mesh's tree in place for other shapes.
        shape->setOptimizedBvh(data.tree->getOptimizedBvh());
        if (meshDesc.meshFlags & NX_MESH_SMOOTH_SPHERE_COLLISIONS)
        {
            // Working out which edges are shared goes through the whole mesh, so it is done once,
            // and only if some shape asks for it.
            if (!data.edges)
            {
                data.edges.reset(new btTriangleInfoMap());
                btGenerateInternalEdgeInfo(data.tree.get(), data.edges.get());
            }
            shape->setTriangleInfoMap(data.edges.get());
            // The library has one such hook for the whole process, so setting it again for another
            // shape changes nothing, but a different callback set elsewhere would replace this
            // one.
            gContactAddedCallback = SmoothSphereContact;
        }
        return shape;
    }
    if (desc.getType() == NX_SHAPE_CONVEX)
    {
        const NxKitConvexMeshData& data = static_cast<const NxConvexShapeDesc&>(desc).meshData->data();
        // The stride is that of btVector3, which carries a fourth, unused float, and not of three
        // floats. The library copies the points into the new shape.
        auto* shape = new btConvexHullShape(&data.shrunk[0].x(), static_cast<int>(data.shrunk.size()), sizeof(btVector3));
        shape->setMargin(data.margin);
        return shape;
    }
    return nullptr;
}

// Takes the reference that dropMesh gives back. Calling it twice without a drop between would
// leave a count too high, and a released mesh would then wait for deleteMeshes.
void NxShape::takeMesh(const NxShapeDesc& desc)
{
    if (desc.getType() == NX_SHAPE_MESH)
    {
        const auto& meshDesc = static_cast<const NxTriangleMeshShapeDesc&>(desc);
        m_TriangleMesh = meshDesc.meshData;
        m_MeshFlags = meshDesc.meshFlags;
        ++m_TriangleMesh->m_References;
    }
    else if (desc.getType() == NX_SHAPE_CONVEX)
    {
        const auto& convexDesc = static_cast<const NxConvexShapeDesc&>(desc);
        m_ConvexMesh = convexDesc.meshData;
        m_MeshFlags = convexDesc.meshFlags;
        ++m_ConvexMesh->m_References;
    }
}

// Needs the shape's actor and scene, as the SDK is reached through them. Either drop may delete
// the mesh, so the library shape that reads it must not be used afterwards. Clearing the pointers
// makes a second call do nothing.
void NxShape::dropMesh()
{
    NxPhysicsSDK& sdk = m_Actor->getScene().getPhysicsSDK();
    sdk.dropMeshReference(m_TriangleMesh);
    sdk.dropMeshReference(m_ConvexMesh);
    m_TriangleMesh = nullptr;
    m_ConvexMesh = nullptr;
}

bool NxShape::usesSmoothSphereCollisions() const
{
    return m_TriangleMesh && (m_MeshFlags & NX_MESH_SMOOTH_SPHERE_COLLISIONS);
}

namespace
{
// The nearest triangle a ray crosses (either side), with the hit's barycentric coordinates.
class NearestTriangle : public btTriangleCallback
{
public:
    NearestTriangle(const btVector3& origin, const btVector3& direction, btScalar reach)
        : m_Origin(origin), m_Direction(direction), m_Reach(reach)
    {
    }
    // For corners (0,0,0), (1,0,0), (0,1,0) and a ray from (0.25,0.5,2) along (0,0,-1), the
    // determinant is 1, u is 0.25, v is 0.5 and t is 2. Here u weighs corner 1 and v corner 2. The
    // tree hands over triangles in no order of distance, so each hit is compared with the nearest
    // so far.
    void processTriangle(btVector3* corners, int, int triangleIndex) override
    {
        // Moeller and Trumbore's test.
        const btVector3 edge1 = corners[1] - corners[0];
        const btVector3 edge2 = corners[2] - corners[0];
        const btVector3 p = m_Direction.cross(edge2);
        const btScalar determinant = edge1.dot(p);
        // Close to zero the ray runs along the triangle's plane or the triangle has no area, and
        // the division would be meaningless. Only the size is tested, not the sign, so triangles
        // seen from behind count too.
        if (std::fabs(determinant) < 1e-20f)
            return;
        const btScalar inverse = 1 / determinant;
        const btVector3 s = m_Origin - corners[0];
        const btScalar u = s.dot(p) * inverse;
        if (u < 0 || u > 1)
            return;
        const btVector3 q = s.cross(edge1);
        const btScalar v = m_Direction.dot(q) * inverse;
        if (v < 0 || u + v > 1)
            return;
        const btScalar t = edge2.dot(q) * inverse;
        if (t < 0 || t > m_Reach || (found && t >= distance))
            return;
        found = true;
        distance = t;
        this->u = u;
        this->v = v;
        face = triangleIndex;
        normal = edge1.cross(edge2).normalized();
        // Turned to face the ray's origin, whichever side was hit.
        if (normal.dot(m_Direction) > 0)
            normal = -normal;
    }

    bool found = false;
    btScalar distance = 0, u = 0, v = 0;
    int face = 0;
    btVector3 normal;

private:
    btVector3 m_Origin, m_Direction;
    btScalar m_Reach;
};

// Where a ray is inside a box, as distances along it; false when it misses.
bool RayBox(const btVector3& o, const btVector3& d, const btVector3& low, const btVector3& high, btScalar& enter,
            btScalar& leave)
{
    // Starting at 0 rather than below it cuts off what lies behind the origin, and a ray that
    // begins inside enters at 0. For a box from -1 to 1 and a ray from (-3,0,0) along x, the x
    // sides give 2 and 4; the other axes are parallel and within bounds, so the result is 2 to 4.
    enter = 0;
    leave = BT_LARGE_FLOAT;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (std::fabs(d[axis]) < 1e-12f)
        {
            if (o[axis] < low[axis] || o[axis] > high[axis])
                return false;
            continue;
        }
        btScalar t1 = (low[axis] - o[axis]) / d[axis];
        btScalar t2 = (high[axis] - o[axis]) / d[axis];
        if (t1 > t2)
            std::swap(t1, t2);
        enter = std::max(enter, t1);
        leave = std::min(leave, t2);
        if (enter > leave)
            return false;
    }
    return true;
}
} // namespace

// The ray is in the mesh's own coordinates, like the stored bounds and planes, and distances count
// in lengths of direction. The outputs are meaningful only when it returns true.
bool NxKitRaycastMesh(const NxShape& shape, const NxVec3& origin, const NxVec3& direction, NxReal maxDistance,
                      NxReal& distance, NxVec3& normal, NxU32& face, NxReal& u, NxReal& v)
{
    const btVector3 o = ToBt(origin), d = ToBt(direction);
    if (const NxTriangleMesh* mesh = shape.triangleMesh())
    {
        const NxKitTriangleMeshData& data = mesh->data();
        // A flat mesh has a box of no thickness, which rounding could make a ray miss; the pad
        // gives it some.
        const btVector3 pad(1e-3f, 1e-3f, 1e-3f);
        btScalar enter, leave;
        if (!RayBox(o, d, data.boundsMin - pad, data.boundsMax + pad, enter, leave) || enter > maxDistance)
            return false;
        leave = std::min<btScalar>(leave, maxDistance);
        // The tree walks the part of the ray inside the mesh's box: a short, finite segment.
        NearestTriangle nearest(o, d, maxDistance);
        auto* tree = static_cast<btBvhTriangleMeshShape*>(shape.collisionShape());
        // Only the tree's walk is shortened. The callback holds the full ray from its real origin,
        // so the distances it finds need no correction by enter.
        tree->performRaycast(&nearest, o + d * enter, o + d * leave);
        if (!nearest.found)
            return false;
        distance = nearest.distance;
        normal = ToNx(nearest.normal);
        face = static_cast<NxU32>(nearest.face);
        // Coordinates name the corners in the winding the mesh was given in.
        const bool flipped = (data.flags & NX_MF_FLIPNORMALS) != 0;
        // Cooking swapped corners 1 and 2 of a flipped mesh, so the weight found for the stored
        // corner 1 belongs to corner 2 as given.
        u = flipped ? nearest.v : nearest.u;
        v = flipped ? nearest.u : nearest.v;
        return true;
    }
    if (const NxConvexMesh* mesh = shape.convexMesh())
    {
        // The ray is clipped by each plane in turn: it is inside from the last plane it enters to
        // the first it leaves. For the plane x <= 1 and a ray from (3,0,0) along -x, outside is 2
        // and along is -1, so it enters at 2. Here enter starts far below zero, unlike in RayBox,
        // so that an origin inside the hull shows as a negative value.
        btScalar enter = -BT_LARGE_FLOAT, leave = BT_LARGE_FLOAT;
        btVector3 enterNormal(0, 0, 0);
        for (const btVector4& plane : mesh->data().planes)
        {
            const btVector3 n(plane.x(), plane.y(), plane.z());
            const btScalar along = n.dot(d);
            const btScalar outside = n.dot(o) - plane.w();
            if (std::fabs(along) < 1e-12f)
            {
                // The ray runs parallel to this face: beyond it the hull can't be reached,
                // otherwise the plane sets no limit.
                if (outside > 0)
                    return false;
                continue;
            }
            const btScalar t = -outside / along;
            if (along < 0)
            {
                if (t > enter)
                {
                    enter = t;
                    enterNormal = n;
                }
            }
            else
            {
                leave = std::min(leave, t);
            }
            if (enter > leave)
                return false;
        }
        // Starting inside is no hit, as for the primitives.
        if (enter < 0 || enter > maxDistance || enterNormal.isZero())
            return false;
        distance = enter;
        normal = ToNx(enterNormal);
        face = 0;
        u = v = 0;
        return true;
    }
    return false;
}

// The inertia is per unit of mass, so the caller has to scale it. A flat convex hull returns 0
// with the inertia of its box, a triangle mesh the volume of its box, and other shapes 0 with an
// inertia of 1 about each axis.
NxReal NxKitMeshVolume(const NxShape& shape, NxVec3& centre, NxVec3& unitInertia)
{
    if (const NxConvexMesh* mesh = shape.convexMesh())
    {
        const NxKitConvexMeshData& data = mesh->data();
        centre = data.centre;
        unitInertia = data.unitInertia;
        return data.volume;
    }
    if (const NxTriangleMesh* mesh = shape.triangleMesh())
    {
        // A surface has no volume: its box gives a body something to turn about.
        const NxKitTriangleMeshData& data = mesh->data();
        const btVector3 half = (data.boundsMax - data.boundsMin) * 0.5f;
        centre = ToNx((data.boundsMin + data.boundsMax) * 0.5f);
        unitInertia = NxVec3(half.y() * half.y() + half.z() * half.z(), half.x() * half.x() + half.z() * half.z(),
                             half.x() * half.x() + half.y() * half.y()) *
                      (1.0f / 3.0f);
        return 8.0f * half.x() * half.y() * half.z();
    }
    centre = NxVec3();
    unitInertia = NxVec3(1);
    return 0;
}

// Every triangle of a mesh shape whose box meets the world box, in world coordinates.
void NxKitForEachTriangle(const NxShape& shape, const btVector3& worldMin, const btVector3& worldMax,
                          const std::function<void(const btVector3* corners)>& visit)
{
    // Heightfields are let through because their library shape is also a concave one, which the
    // cast at the end depends on.
    if (!shape.triangleMesh() && shape.getType() != NX_SHAPE_HEIGHTFIELD)
        return;
    const btTransform pose = ToBt(shape.getGlobalPose());
    const btTransform inverse = pose.inverse();
    // The world box in the shape's frame: the box of its corners there.
    btVector3 low(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), high = -low;
    // The bits of corner pick the larger value per axis: 5 is the largest x, the smallest y and
    // the largest z. For a rotated shape the resulting box is larger than the world box, so visit
    // may get triangles that lie outside it and must test them itself if that matters.
    for (int corner = 0; corner < 8; ++corner)
    {
        const btVector3 point((corner & 1) ? worldMax.x() : worldMin.x(), (corner & 2) ? worldMax.y() : worldMin.y(),
                              (corner & 4) ? worldMax.z() : worldMin.z());
        const btVector3 local = inverse * point;
        low.setMin(local);
        high.setMax(local);
    }
    struct Collect : btTriangleCallback
    {
        const btTransform* pose;
        const std::function<void(const btVector3*)>* visit;
        void processTriangle(btVector3* corners, int, int) override
        {
            // The corners are moved into an array that lasts for this one call, so visit must copy
            // what it wants to keep.
            const btVector3 world[3] = {*pose * corners[0], *pose * corners[1], *pose * corners[2]};
            (*visit)(world);
        }
    } collect;
    collect.pose = &pose;
    collect.visit = &visit;
    // The walk finishes before this returns, so the pointers to the local pose and to visit stay
    // good throughout.
    static_cast<const btConcaveShape*>(shape.collisionShape())->processAllTriangles(&collect, low, high);
}
