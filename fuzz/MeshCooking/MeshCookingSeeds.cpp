// Seeds: a square of two triangles, a box given as a hull, a strip, a mesh
// with lines beside its triangles, and the cooked forms of the square and the
// box as the cooker writes them, and the square cooked as a tearable cloth.

#include "Platform/PhysicsKit/NxCloth.h"
#include "Platform/PhysicsKit/NxMeshes.h"
#include "Runtime/Physics/Cooking/MemoryStream.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/MeshCooking/MeshCookingInput.h"

#include <string>

namespace
{
// Puts the byte in front that the target tests first: 0 leads to a mesh description, 1 to cooked
// data.
std::vector<uint8_t> Selected(uint8_t selector, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out(1, selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Copies only the bytes written to the stream, as GetWriteSize counts them.
std::vector<uint8_t> Cooked(const MemoryStream& stream)
{
    return Selected(1, std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetWriteSize()));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    // A failure sticks through &=, yet the later seeds are still written; the exit code is then 1.
    bool ok = true;

    FuzzMesh square;
    square.points = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}};
    square.parts.push_back({0, {0, 1, 2, 0, 2, 3}});
    ok &= WriteSeed(folder, "square", Selected(0, square.Write()));

    FuzzMesh box;
    // The bits of i choose the signs of x, y and z: i = 5 gives (0.5, -0.5, 0.5).
    for (int i = 0; i < 8; ++i)
        box.points.emplace_back((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
    // Four triangles cover only the two z faces, but they name all eight corners.
    box.parts.push_back({0, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6}});
    box.scale = Vector3f(2, -1, 1);
    box.flags = 1;
    ok &= WriteSeed(folder, "hull", Selected(0, box.Write()));

    FuzzMesh strip = square;
    // As a strip, 0 1 3 2 covers the square with the triangles 0 1 3 and 1 3 2.
    strip.parts = {{1, {0, 1, 3, 2}}};
    strip.flags = 2;
    ok &= WriteSeed(folder, "strip", Selected(0, strip.Write()));

    FuzzMesh lines = square;
    lines.parts.push_back({3, {0, 1, 1, 2}});
    ok &= WriteSeed(folder, "lines", Selected(0, lines.Write()));

    NxTriangleMeshDesc triangles;
    triangles.numVertices = 4;
    triangles.numTriangles = 2;
    triangles.pointStrideBytes = sizeof(Vector3f);
    // Three 16-bit indices make 6 bytes. The description points into square's own vectors, so
    // square must stay unchanged until the last cook that uses it.
    triangles.triangleStrideBytes = 6;
    triangles.points = square.points.data();
    triangles.triangles = square.parts[0].indices.data();
    triangles.flags = NX_MF_16_BIT_INDICES;
    MemoryStream cookedSquare(nullptr, 0);
    ok &= NxCookTriangleMesh(triangles, cookedSquare);
    ok &= WriteSeed(folder, "cooked-square", Cooked(cookedSquare));

    // Gives no triangles; the flag has the cooker compute the hull from the points, which are
    // passed without box.scale.
    NxConvexMeshDesc hull;
    hull.numVertices = 8;
    hull.pointStrideBytes = sizeof(Vector3f);
    hull.points = box.points.data();
    hull.flags = NX_CF_COMPUTE_CONVEX;
    MemoryStream cookedBox(nullptr, 0);
    ok &= NxCookConvexMesh(hull, cookedBox);
    ok &= WriteSeed(folder, "cooked-box", Cooked(cookedBox));

    NxClothMeshDesc cloth;
    static_cast<NxSimpleTriangleMesh&>(cloth) = triangles;
    // The assignment above also copied the flags, and this line replaces them. The 16-bit flag
    // therefore has to be repeated, or the indices would no longer be marked as 16-bit.
    cloth.flags = static_cast<NxU32>(NX_MF_16_BIT_INDICES) | NX_CLOTH_MESH_TEARABLE;
    MemoryStream cookedCloth(nullptr, 0);
    ok &= NxCookClothMesh(cloth, cookedCloth);
    ok &= WriteSeed(folder, "cooked-cloth", Cooked(cookedCloth));
    return ok ? 0 : 1;
}
