/*
 * Turns an engine mesh into a physics kit mesh and maps a face ID back to the mesh's own vertices.
 * Sub-mesh triangles are gathered into one 16-bit list, equal points are welded and the indices
 * remapped, then CookMesh scales the points and writes cooked bytes to a stream from which the kit
 * mesh is created. GetCollisionTriangle walks the sub-meshes in the same order as the extraction,
 * so changing that order in one place breaks the other.
 */
#include "Runtime/Physics/Cooking/MeshCooking.h"

#include "Platform/PhysicsKit/NxMeshes.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Physics/Cooking/MemoryStream.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/Transform/TransformTypes.h"

#include <cstring>
#include <unordered_map>

namespace
{
// Coordinates as raw bits, so that equality and hash work on the same data and equal keys always
// hash alike. Build it through KeyOf, which evens out the two zeros.
struct PointKey
{
    uint32_t bits[3];
    bool operator==(const PointKey& other) const { return std::memcmp(bits, other.bits, sizeof(bits)) == 0; }
};

struct PointKeyHash
{
    size_t operator()(const PointKey& key) const
    {
        return (static_cast<size_t>(key.bits[0]) * 73856093u) ^ (static_cast<size_t>(key.bits[1]) * 19349663u) ^
               (static_cast<size_t>(key.bits[2]) * 83492791u);
    }
};

PointKey KeyOf(const Vector3f& point)
{
    PointKey key;
    const float coordinates[3] = {point.x, point.y, point.z};
    for (int i = 0; i < 3; ++i)
    {
        // -0 and 0 are equal points.
        const float value = coordinates[i] == 0.0f ? 0.0f : coordinates[i];
        // Copying the bits avoids any rounding: points weld only when exactly equal, however close
        // they lie.
        std::memcpy(&key.bits[i], &value, sizeof(float));
    }
    return key;
}

// The triangles of one sub-mesh as a list; false for a kind that is not triangles.
bool AppendSubMeshTriangles(const Mesh& mesh, uint32_t subMesh, std::vector<uint16_t>& out)
{
    const SubMesh& part = mesh.GetSubMesh(subMesh);
    const uint16_t* indices = mesh.GetSubMeshIndexPointer(subMesh);
    const uint32_t count = mesh.GetSubMeshStoredIndexCount(subMesh);
    if (part.topology == kPrimitiveTriangles)
    {
        // Drops an incomplete last triangle: of 8 indices, 6 are appended. Without index data the
        // sub-mesh adds nothing but still counts as a success.
        if (indices)
            out.insert(out.end(), indices, indices + count - count % 3);
        return true;
    }
    if (part.topology == kPrimitiveTriangleStripDeprecated)
    {
        if (indices)
            AppendDestripified(indices, static_cast<int>(count), out);
        return true;
    }
    return false;
}
} // namespace

bool ExtractMeshTriangles(const Mesh& mesh, std::vector<uint16_t>& indices)
{
    // On failure the list keeps the triangles of the sub-meshes before the one that was refused,
    // so use it only when this returns true.
    indices.clear();
    for (uint32_t subMesh = 0; subMesh < mesh.GetSubMeshCount(); ++subMesh)
        if (!AppendSubMeshTriangles(mesh, subMesh, indices))
            return false;
    return true;
}

// Compacts the array in place. Points A, B, A, C become A, B, C with remap 0, 1, 0, 2. New indices
// are 16-bit, so at most 65536 distinct points fit; ExtractCollisionData checks the vertex count
// before it calls this.
void WeldVertices(std::vector<Vector3f>& vertices, std::vector<uint16_t>& remap)
{
    remap.resize(vertices.size());
    std::unordered_map<PointKey, uint16_t, PointKeyHash> seen;
    seen.reserve(vertices.size());
    size_t kept = 0;
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        const Vector3f point = vertices[i];
        // NaN is equal to nothing, not even itself: such points stay apart.
        const bool comparable = point.x == point.x && point.y == point.y && point.z == point.z;
        if (comparable)
        {
            auto found = seen.find(KeyOf(point));
            if (found != seen.end())
            {
                remap[i] = found->second;
                continue;
            }
            // Stores the index the point is about to get, before kept moves on. Points with a NaN
            // never enter the map, so each takes an index of its own.
            seen.emplace(KeyOf(point), static_cast<uint16_t>(kept));
        }
        remap[i] = static_cast<uint16_t>(kept);
        // kept never exceeds i, so this overwrites only slots that were already read.
        vertices[kept++] = point;
    }
    vertices.resize(kept);
}

bool ExtractCollisionData(Mesh& mesh, std::vector<Vector3f>& vertices, std::vector<uint16_t>& indices,
                          std::vector<uint16_t>& remap)
{
    const uint32_t vertexCount = mesh.GetVertexCount();
    if (vertexCount == 0)
        return false;
    // Tested before the vertices are fetched, since a mesh can report a vertex count and yet have
    // no data on the CPU.
    if (!mesh.GetVertexData().GetDataPtr())
    {
        ErrorStringObject("CollisionMeshData couldn't be created because the mesh has been marked as non-accessible",
                          mesh.GetInstanceID());
        return false;
    }
    // Indices are 16-bit: a larger mesh has points no triangle can name.
    if (vertexCount > kMaxMeshVertexCount + 1)
        return false;
    vertices.resize(vertexCount);
    mesh.GetVertices(vertices.data());
    indices.clear();
    for (uint32_t subMesh = 0; subMesh < mesh.GetSubMeshCount(); ++subMesh)
    {
        if (!AppendSubMeshTriangles(mesh, subMesh, indices))
        {
            ErrorStringObject("Failed to extract collision data: non-triangle mesh.", mesh.GetInstanceID());
            return false;
        }
    }
    // The indices still name the unwelded points here; the loop below must follow, or triangles
    // would refer to the wrong vertices in the shortened array.
    WeldVertices(vertices, remap);
    for (uint16_t& index : indices)
        index = index < remap.size() ? remap[index] : index;
    return true;
}

bool CookMesh(Mesh& mesh, bool convex, const Matrix4x4f& scale, uint32_t shapeFlags, NxStream& stream)
{
    // Cooking starts with the SDK.
    GetPhysicsSDK();
    std::vector<Vector3f> vertices;
    std::vector<uint16_t> indices, remap;
    if (!ExtractCollisionData(mesh, vertices, indices, remap))
        return false;
    // Scaling comes after welding, so the scale has no say in which points merge. Points that a
    // flattening scale brings together stay separate.
    if (shapeFlags != 0)
        for (Vector3f& vertex : vertices)
            vertex = scale.MultiplyPoint3(vertex);
    // The braced list copies the three values before the insert, so a reallocation of the vector
    // cannot disturb them. The count becomes 6, which gives two triangles below.
    if (indices.size() == 3)
        indices.insert(indices.end(), {indices[0], indices[1], indices[2]});
    if (convex)
    {
        // A convex mesh is described by its points alone and the kit computes the hull, so the
        // triangle list and the mirroring flag play no part here.
        NxConvexMeshDesc desc;
        desc.numVertices = static_cast<NxU32>(vertices.size());
        desc.pointStrideBytes = sizeof(Vector3f);
        desc.points = vertices.data();
        desc.flags = NX_CF_COMPUTE_CONVEX;
        return NxCookConvexMesh(desc, stream);
    }
    // The description only points into the local vectors, so they must stay alive and unresized
    // until the cooking call returns.
    NxTriangleMeshDesc desc;
    desc.numVertices = static_cast<NxU32>(vertices.size());
    desc.numTriangles = static_cast<NxU32>(indices.size() / 3);
    desc.pointStrideBytes = sizeof(Vector3f);
    desc.triangleStrideBytes = 3 * sizeof(uint16_t);
    desc.points = vertices.data();
    desc.triangles = indices.data();
    desc.flags = NX_MF_16_BIT_INDICES;
    // A mirroring scale reverses the winding of each triangle, and with it the side its normal
    // points to.
    if (shapeFlags & kOddNegativeScale)
        desc.flags |= NX_MF_FLIPNORMALS;
    return NxCookTriangleMesh(desc, stream);
}

MemoryStream* CookMeshToNewStream(Mesh& mesh, bool convex)
{
    MemoryStream* stream = new MemoryStream(nullptr, 0);
    Matrix4x4f identity;
    identity.SetIdentity();
    // The result is not passed on. When extraction fails nothing has been stored, so the stream's
    // write size is still 0.
    CookMesh(mesh, convex, identity, 0, *stream);
    return stream;
}

void* CreatePhysicsMeshFromStream(bool convex, const NxStream& stream)
{
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    if (!sdk)
        return nullptr;
    if (convex)
        return sdk->createConvexMesh(stream);
    return sdk->createTriangleMesh(stream);
}

void* CreatePhysicsMeshFromMesh(Mesh& mesh, bool convex, const Matrix4x4f& scale, uint32_t shapeFlags)
{
    // Checked before cooking, so that no work is spent on a mesh that could not be created.
    if (!GetPhysicsSDK())
        return nullptr;
    MemoryStream stream(nullptr, 0);
    if (!CookMesh(mesh, convex, scale, shapeFlags, stream))
        return nullptr;
    return CreatePhysicsMeshFromStream(convex, stream);
}

// The pointer carries no type, so convex must be the value the mesh was created with: it picks
// both the cast and the release call.
void ReleasePhysicsMesh(bool convex, void* physicsMesh)
{
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    if (!sdk || !physicsMesh)
        return;
    if (convex)
        sdk->releaseConvexMesh(*static_cast<NxConvexMesh*>(physicsMesh));
    else
        sdk->releaseTriangleMesh(*static_cast<NxTriangleMesh*>(physicsMesh));
}

// Gives the mesh's own indices, not the welded ones, so they can look up the mesh's other vertex
// data. On failure out is left as it was.
bool GetCollisionTriangle(const Mesh& mesh, uint32_t faceID, uint32_t out[3])
{
    uint32_t first = 0;
    std::vector<uint16_t> triangles;
    for (uint32_t subMesh = 0; subMesh < mesh.GetSubMeshCount(); ++subMesh)
    {
        triangles.clear();
        if (!AppendSubMeshTriangles(mesh, subMesh, triangles))
            return false;
        const uint32_t count = static_cast<uint32_t>(triangles.size() / 3);
        // Face IDs run on across sub-meshes. With 10 triangles in the first and 4 in the second,
        // face 12 fails 12 < 10, then passes 12 < 14 with first at 10; at is 6, so entries 6 to 8
        // of the second list are returned.
        if (faceID < first + count)
        {
            const uint32_t at = 3 * (faceID - first);
            for (int corner = 0; corner < 3; ++corner)
                out[corner] = triangles[at + corner];
            return true;
        }
        first += count;
    }
    return false;
}
