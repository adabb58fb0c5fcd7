// The kit's cooked meshes: what the cooker writes, what the reader refuses,
// and shapes made from the meshes in a scene.

#include "Platform/PhysicsKit/NxMeshes.h"
#include "Runtime/Physics/Cooking/MemoryStream.h"
#include "Tests/Physics/Kit/KitTestSupport.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
// A unit square in the XZ plane at y = 0, facing up.
const NxVec3 kSquare[4] = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}};
// Both triangles wind so that their normal is +y: the first has edges (0, 0, 2) and (2, 0, 2) from
// corner 0, whose cross product is (0, 4, 0). They share the diagonal from corner 0 to corner 2.
const NxU16 kSquareTriangles[6] = {0, 1, 2, 0, 2, 3};

class KitMeshTest : public KitTest
{
protected:
    static NxTriangleMeshDesc Square()
    {
        // The descriptor only points at the file's constant arrays, so it may be returned by
        // value. A test that swaps in its own points or triangles must keep that storage alive
        // until cooking is done.
        NxTriangleMeshDesc desc;
        desc.numVertices = 4;
        desc.numTriangles = 2;
        desc.pointStrideBytes = sizeof(NxVec3);
        desc.triangleStrideBytes = 3 * sizeof(NxU16);
        desc.points = kSquare;
        desc.triangles = kSquareTriangles;
        desc.flags = NX_MF_16_BIT_INDICES;
        return desc;
    }

    // The bytes of a cooked square, to damage.
    static std::vector<NxU8> CookedSquare()
    {
        MemoryStream stream(nullptr, 0);
        EXPECT_TRUE(NxCookTriangleMesh(Square(), stream));
        // Copied out by written size, because the stream that owns the buffer ends with this
        // function.
        return std::vector<NxU8>(stream.GetBuffer(), stream.GetBuffer() + stream.GetWriteSize());
    }

    // The bytes come by value, so the stream gets a writable pointer without touching the caller's
    // copy. An empty vector gives a stream of size 0, which is the "empty" damage case.
    NxTriangleMesh* Read(std::vector<NxU8> bytes)
    {
        MemoryStream stream(bytes.data(), static_cast<NxU32>(bytes.size()));
        return sdk->createTriangleMesh(stream);
    }

    NxActor* StaticMesh(NxTriangleMesh* mesh, const NxVec3& position)
    {
        NxTriangleMeshShapeDesc shape;
        shape.meshData = mesh;
        NxActorDesc desc;
        desc.shapes.push_back(&shape);
        desc.globalPose.t = position;
        return scene->createActor(desc);
    }

    NxConvexMesh* Cube(float half)
    {
        std::vector<NxVec3> points;
        // Each bit of i picks the sign on one axis: i = 5 (binary 101) gives (half, -half, half),
        // so the eight values make the eight corners.
        for (int i = 0; i < 8; ++i)
            points.emplace_back((i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half);
        // An inner point the hull drops.
        points.emplace_back(0, 0, 0);
        NxConvexMeshDesc desc;
        desc.numVertices = static_cast<NxU32>(points.size());
        desc.pointStrideBytes = sizeof(NxVec3);
        desc.points = points.data();
        desc.flags = NX_CF_COMPUTE_CONVEX;
        MemoryStream stream(nullptr, 0);
        // Cooking and reading share one stream: the cooker fills it and the SDK then reads the
        // same bytes. A failed cook answers null, which callers must check.
        if (!NxCookConvexMesh(desc, stream))
            return nullptr;
        return sdk->createConvexMesh(stream);
    }
};

TEST_F(KitMeshTest, TheReaderRefusesDamagedCookedMeshes)
{
    ASSERT_NE(Read(CookedSquare()), nullptr);
    // Header: tag, version, flags, point count; then 12 bytes a point, the
    // triangle count and 6 bytes a triangle.
    const size_t pointsAt = 16, trianglesAt = pointsAt + 4 * 12;
    struct Damage
    {
        const char* what;
        std::function<void(std::vector<NxU8>&)> apply;
    };
    auto putDword = [](std::vector<NxU8>& bytes, size_t at, NxU32 value) { std::memcpy(&bytes[at], &value, 4); };
    // The square cooks to 80 bytes: points from 16, the triangle count at 64, indices from 68 to
    // the end. Each entry breaks one rule. The point count 0x40000000 times 12 bytes wraps to 0 in
    // 32 bits, so a size check done in 32-bit arithmetic would let it through. The index case sets
    // the low byte of the first index to 4, one past the last valid point, 3.
    const Damage damages[] = {
        {"tag", [&](std::vector<NxU8>& b) { b[0] ^= 1; }},
        {"version", [&](std::vector<NxU8>& b) { putDword(b, 4, 2); }},
        {"point count past the end", [&](std::vector<NxU8>& b) { putDword(b, 12, 0x40000000u); }},
        {"no points", [&](std::vector<NxU8>& b) { putDword(b, 12, 0); }},
        {"triangle count past the end", [&](std::vector<NxU8>& b) { putDword(b, trianglesAt, 0xFFFFFFFFu); }},
        {"index past the points", [&](std::vector<NxU8>& b) { b[trianglesAt + 4] = 4; }},
        {"point not finite",
         [&](std::vector<NxU8>& b) {
             // Byte 20 is the y of the first point, so a single bad coordinate must be enough to
             // refuse the whole mesh.
             const float nan = std::numeric_limits<float>::quiet_NaN();
             std::memcpy(&b[pointsAt + 4], &nan, 4);
         }},
        {"cut short", [&](std::vector<NxU8>& b) { b.resize(b.size() - 1); }},
        {"empty", [&](std::vector<NxU8>& b) { b.clear(); }},
    };
    for (const Damage& damage : damages)
    {
        // A fresh cook for each entry keeps damages from adding up, so a failure belongs to the
        // one named in the message.
        std::vector<NxU8> bytes = CookedSquare();
        damage.apply(bytes);
        // Emptied just before the read, so a message found afterwards must come from this refusal.
        output.errors.clear();
        EXPECT_EQ(Read(bytes), nullptr) << damage.what;
        EXPECT_FALSE(output.errors.empty()) << damage.what;
    }
    // Only the undamaged mesh read at the start is counted; a refused read must not leave a
    // half-made mesh registered with the SDK.
    EXPECT_EQ(sdk->getNbTriangleMeshes(), 1u);
}

TEST_F(KitMeshTest, RaysReportTheTriangleAndBarycentricCoordinates)
{
    NxTriangleMesh* mesh = Read(CookedSquare());
    ASSERT_NE(mesh, nullptr);
    NxActor* actor = StaticMesh(mesh, NxVec3(0, 2, 0));
    ASSERT_NE(actor, nullptr);
    // One shape uses the mesh, so the count is one.
    EXPECT_EQ(mesh->getReferenceCount(), 1u);

    // (0.5, -0.5) lies in the second triangle (0, 2, 3).
    NxRaycastHit hit;
    const NxRay down(NxVec3(0.5f, 10, -0.5f), NxVec3(0, -1, 0));
    ASSERT_NE(scene->raycastClosestShape(down, NX_ALL_SHAPES, hit), nullptr);
    // The ray starts at y = 10 and the actor lifts the flat mesh to y = 2, hence 8. The face
    // number counts from 0, so the second triangle is 1.
    EXPECT_NEAR(hit.distance, 8.0f, 1e-4f);
    EXPECT_EQ(hit.faceID, 1u);
    EXPECT_NEAR(hit.worldNormal.y, 1.0f, 1e-5f);
    // The point is (1 - u - v) p0 + u p2 + v p3.
    const NxVec3 point = kSquare[0] * (1 - hit.u - hit.v) + kSquare[2] * hit.u + kSquare[3] * hit.v;
    // Solving by hand gives u = 0.25 and v = 0.5: x = -1 + 2u + 2v = 0.5 and z = -1 + 2u = -0.5.
    // The actor is moved only along y, so mesh and world agree in x and z.
    EXPECT_NEAR(point.x, 0.5f, 1e-5f);
    EXPECT_NEAR(point.z, -0.5f, 1e-5f);
    // From below the same face is met, its normal toward the ray.
    const NxRay up(NxVec3(0.5f, -10, -0.5f), NxVec3(0, 1, 0));
    ASSERT_NE(scene->raycastClosestShape(up, NX_ALL_SHAPES, hit), nullptr);
    EXPECT_NEAR(hit.worldNormal.y, -1.0f, 1e-5f);
    // An infinite reach stays exact.
    ASSERT_NE(scene->raycastClosestShape(down, NX_ALL_SHAPES, hit, 0xffffffff, NX_MAX_REAL), nullptr);
    EXPECT_NEAR(hit.distance, 8.0f, 1e-4f);
    // The square ends at x = 1, so a ray down x = 3 passes beside it.
    EXPECT_FALSE(scene->raycastAnyShape(NxRay(NxVec3(3, 10, 0), NxVec3(0, -1, 0)), NX_ALL_SHAPES));

    // Spheres touch the surface from either side; a sphere cast lands on it.
    EXPECT_TRUE(scene->checkOverlapSphere(NxSphere(NxVec3(0, 2.4f, 0), 0.5f)));
    // The surface is at y = 2: a centre at 2.4 is 0.4 away, within the radius of 0.5, while one at
    // 2.6 is 0.6 away.
    EXPECT_FALSE(scene->checkOverlapSphere(NxSphere(NxVec3(0, 2.6f, 0), 0.5f)));
    NxSweepQueryHit sweep;
    // A capsule whose segment has equal ends is a ball.
    const NxCapsule ball(NxSegment(NxVec3(0, 10, 0), NxVec3(0, 10, 0)), 0.5f);
    ASSERT_EQ(scene->linearCapsuleSweep(ball, NxVec3(0, -20, 0), NX_SF_STATICS, nullptr, 1, &sweep, nullptr), 1u);
    // The sweep answers a fraction of the motion. The ball's lowest point starts at 9.5 and meets
    // the mesh at 2, so it travels 7.5 of 20 and t is 0.375.
    EXPECT_NEAR(sweep.t * 20, 7.5f, 1e-3f);

    // Released while a shape uses it: it stays until the shape goes.
    sdk->releaseTriangleMesh(*mesh);
    // The SDK stops counting the mesh at release, although the ray below still hits the shape that
    // uses it.
    EXPECT_EQ(sdk->getNbTriangleMeshes(), 0u);
    EXPECT_TRUE(scene->raycastAnyShape(down, NX_ALL_SHAPES));
    scene->releaseActor(*actor);
}

TEST_F(KitMeshTest, AFlippedMeshIsStoredInTheOtherWinding)
{
    NxTriangleMeshDesc flipped = Square();
    flipped.flags |= NX_MF_FLIPNORMALS;
    MemoryStream stream(nullptr, 0);
    ASSERT_TRUE(NxCookTriangleMesh(flipped, stream));
    NxTriangleMesh* mesh = sdk->createTriangleMesh(stream);
    ASSERT_NE(mesh, nullptr);
    NxTriangleMeshDesc saved;
    mesh->saveToDesc(saved);
    ASSERT_EQ(saved.numTriangles, 2u);
    const auto* triangles = static_cast<const NxU32*>(saved.triangles);
    // Flipping swaps the last two corners of each triangle: (0, 1, 2) becomes (0, 2, 1) and (0, 2,
    // 3) becomes (0, 3, 2). The saved indices are 32 bits wide though 16-bit ones were cooked, so
    // they are read as such.
    EXPECT_EQ(std::vector<NxU32>(triangles, triangles + 6), (std::vector<NxU32>{0, 2, 1, 0, 3, 2}));
    EXPECT_TRUE(saved.flags & NX_MF_FLIPNORMALS);

    // Barycentric coordinates still name the corners as given.
    StaticMesh(mesh, NxVec3(0, 0, 0));
    NxRaycastHit hit;
    ASSERT_NE(scene->raycastClosestShape(NxRay(NxVec3(0.5f, 1, -0.5f), NxVec3(0, -1, 0)), NX_ALL_SHAPES, hit),
              nullptr);
    // The weights go to the corners in the order first given, u to 2 and v to 3, although the
    // stored triangle is (0, 3, 2). Following the stored order would swap 0.25 and 0.5 and put z
    // at 0 instead of -0.5.
    const NxVec3 point = kSquare[0] * (1 - hit.u - hit.v) + kSquare[2] * hit.u + kSquare[3] * hit.v;
    EXPECT_NEAR(point.x, 0.5f, 1e-5f);
    EXPECT_NEAR(point.z, -0.5f, 1e-5f);
}

TEST_F(KitMeshTest, AConvexBodyFallsOntoAMeshAndRests)
{
    NxConvexMesh* cube = Cube(0.5f);
    ASSERT_NE(cube, nullptr);
    NxConvexMeshDesc hull;
    cube->saveToDesc(hull);
    // Nine points went in; the one at the centre is not part of the hull.
    EXPECT_EQ(hull.numVertices, 8u);

    std::vector<NxVec3> big(std::begin(kSquare), std::end(kSquare));
    for (NxVec3& point : big)
        point *= 10;
    NxTriangleMeshDesc floorDesc = Square();
    // The vector must stay in place until cooking returns, since the descriptor holds only a
    // pointer into it. Scaled by 10, the floor reaches from -10 to 10 in x and z.
    floorDesc.points = big.data();
    MemoryStream stream(nullptr, 0);
    ASSERT_TRUE(NxCookTriangleMesh(floorDesc, stream));
    StaticMesh(sdk->createTriangleMesh(stream), NxVec3(0, 0, 0));

    NxConvexShapeDesc shape;
    shape.meshData = cube;
    NxActor* body = Body(shape, NxVec3(0, 2, 0), 2.0f);
    ASSERT_NE(body, nullptr);
    // A unit cube of 2 kg: inertia 2/6 about each axis through its centre.
    EXPECT_NEAR(body->getMassSpaceInertiaTensor().x, 2.0f / 6.0f, 1e-3f);
    EXPECT_NEAR(body->getCMassLocalPosition().magnitude(), 0.0f, 1e-4f);

    NxRaycastHit hit;
    ASSERT_NE(scene->raycastClosestShape(NxRay(NxVec3(0.2f, 10, 0.1f), NxVec3(0, -1, 0)), NX_DYNAMIC_SHAPES, hit),
              nullptr);
    // The body's centre is at y = 2 and its top at 2.5, so a ray from 10 travels 7.5. Asking for
    // dynamic shapes leaves out the static floor.
    EXPECT_NEAR(hit.distance, 7.5f, 1e-4f);
    EXPECT_NEAR(hit.worldNormal.y, 1.0f, 1e-5f);

    // 150 steps of 0.02 s make 3 s. The cube's bottom has 1.5 m to fall, about 0.55 s, which
    // leaves time to settle with its centre half an edge above the mesh.
    Step(150);
    EXPECT_NEAR(body->getGlobalPosition().y, 0.5f, 0.05f);
}

TEST_F(KitMeshTest, CookingRefusesWhatMakesNoMesh)
{
    MemoryStream stream(nullptr, 0);
    NxTriangleMeshDesc outOfRange = Square();
    // Four vertices allow indices 0 to 3, so 4 is the first one out of range.
    const NxU16 bad[6] = {0, 1, 4, 0, 2, 3};
    outOfRange.triangles = bad;
    EXPECT_FALSE(NxCookTriangleMesh(outOfRange, stream));
    // Three points on one line enclose no volume, so no hull can be made from them.
    const NxVec3 line[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    NxConvexMeshDesc flat;
    flat.numVertices = 3;
    flat.pointStrideBytes = sizeof(NxVec3);
    flat.points = line;
    flat.flags = NX_CF_COMPUTE_CONVEX;
    EXPECT_FALSE(NxCookConvexMesh(flat, stream));
    // Both refusals wrote to the same stream, so this shows that a refused cook leaves no partial
    // bytes behind.
    EXPECT_EQ(stream.GetWriteSize(), 0u);
}
}  // namespace
