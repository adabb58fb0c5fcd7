// The kit's cloth: the cooked cloth form, cloth hanging from and resting on
// shapes, the flags, and tearing within the receive buffers.

#include "Platform/PhysicsKit/NxCloth.h"
#include "Runtime/Physics/Cooking/MemoryStream.h"
#include "Tests/Physics/Kit/KitTestSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
// A square patch of n x n points, spacing 0.1, in the XZ plane around (0, height, 0).
struct Patch
{
    // Row by row: point row * n + column. The first n entries are the row with the lowest z, which
    // the tests that attach or pin an edge rely on.
    std::vector<NxVec3> points;
    std::vector<NxU16> triangles;

    Patch(int n, float height)
    {
        // Subtracting (n - 1) / 2.0f centres the patch, and the float divisor keeps the half for
        // even n: n = 10 runs from -0.45 to 0.45, n = 3 from -0.1 to 0.1.
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n; ++column)
                points.emplace_back((column - (n - 1) / 2.0f) * 0.1f, height, (row - (n - 1) / 2.0f) * 0.1f);
        for (int row = 0; row + 1 < n; ++row)
            for (int column = 0; column + 1 < n; ++column)
            {
                // The corners of one cell: b is the next column, c the next row, d the opposite
                // corner. For n = 3 the first cell has 0, 1, 3, 4 and gives the triangles 0 3 1
                // and 1 3 4. This winding makes the cross product of a triangle's edges point up,
                // which agrees with the normals HoldAtRest sets.
                const NxU16 a = static_cast<NxU16>(row * n + column), b = static_cast<NxU16>(a + 1),
                            c = static_cast<NxU16>(a + n), d = static_cast<NxU16>(a + n + 1);
                triangles.insert(triangles.end(), {a, c, b, b, c, d});
            }
    }

    NxClothMeshDesc Desc(bool tearable) const
    {
        // The description points into this patch's vectors, so the patch must outlive it, and
        // adding points or triangles afterwards can leave its pointers dangling.
        NxClothMeshDesc desc;
        desc.numVertices = static_cast<NxU32>(points.size());
        desc.numTriangles = static_cast<NxU32>(triangles.size() / 3);
        desc.pointStrideBytes = sizeof(NxVec3);
        desc.triangleStrideBytes = 3 * sizeof(NxU16);
        desc.points = points.data();
        desc.triangles = triangles.data();
        desc.flags = NX_MF_16_BIT_INDICES | (tearable ? NX_CLOTH_MESH_TEARABLE : 0);
        return desc;
    }
};

// The engine's side of a cloth: receive buffers of a given capacity.
struct Receive
{
    std::vector<NxVec3> positions, normals;
    std::vector<NxU16> indices, parents;
    NxU32 vertexCount = 0, indexCount = 0, parentCount = 0;

    // In the initialiser list the name in parentheses is the parameter, so indices(indices) sizes
    // the member by the count passed in. Without parents the vector stays empty, which Data()
    // takes as the sign to offer no parent buffer.
    Receive(size_t vertices, size_t indices, bool withParents)
        : positions(vertices), normals(vertices), indices(indices), parents(withParents ? vertices : 0)
    {
    }

    NxMeshData Data()
    {
        // The result holds raw pointers into the vectors and to the three counters. This object
        // must therefore stay in place, with its vectors unresized, for as long as a cloth writes
        // through them.
        NxMeshData data;
        data.verticesPosBegin = positions.data();
        data.verticesNormalBegin = normals.data();
        // Positions and normals are tightly packed in vectors of their own, so both have the
        // stride of one vector.
        data.verticesPosByteStride = data.verticesNormalByteStride = sizeof(NxVec3);
        data.maxVertices = static_cast<NxU32>(positions.size());
        data.numVerticesPtr = &vertexCount;
        data.indicesBegin = indices.data();
        data.indicesByteStride = sizeof(NxU16);
        data.maxIndices = static_cast<NxU32>(indices.size());
        data.numIndicesPtr = &indexCount;
        // With no parents asked for, the parent fields keep the defaults of NxMeshData.
        if (!parents.empty())
        {
            data.parentIndicesBegin = parents.data();
            data.parentIndicesByteStride = sizeof(NxU16);
            data.maxParentIndices = static_cast<NxU32>(parents.size());
            data.numParentIndicesPtr = &parentCount;
        }
        data.flags = NX_MDF_16_BIT_INDICES;
        return data;
    }

    float LowestY() const
    {
        // Only the first vertexCount entries count; the rest of the buffer is spare room for
        // tearing. While nothing has been received the result is the largest float.
        float lowest = std::numeric_limits<float>::max();
        for (NxU32 i = 0; i < vertexCount; ++i)
            lowest = std::min(lowest, positions[i].y);
        return lowest;
    }
    float HighestY() const
    {
        // Starts at minus max(), because min() of a float type is the smallest positive value and
        // would hide heights below zero.
        float highest = -std::numeric_limits<float>::max();
        for (NxU32 i = 0; i < vertexCount; ++i)
            highest = std::max(highest, positions[i].y);
        return highest;
    }
};

// Builds cloths in two stages, cooking a Patch into a stream and creating the mesh from it, and
// ties each cloth to a Receive that the test then reads. The mesh is left with the SDK and the
// cloth with the scene, so a test that counts or reuses them has to release them itself.
class KitClothTest : public KitTest
{
protected:
    NxClothMesh* Mesh(const Patch& patch, bool tearable)
    {
        // Cooking writes into this empty stream and createClothMesh reads the same stream back, so
        // nothing touches the disk.
        MemoryStream stream(nullptr, 0);
        if (!NxCookClothMesh(patch.Desc(tearable), stream))
            return nullptr;
        return sdk->createClothMesh(stream);
    }

    // The receive buffers must outlive the cloth, which is given pointers into them. A caller that
    // passes NX_CLF_TEARABLE must also pass tearable = true, since a tearable cloth is refused
    // when its mesh was not cooked tearable.
    NxCloth* Cloth(const Patch& patch, Receive& receive, NxU32 flags = NX_CLF_GRAVITY, bool tearable = false)
    {
        NxClothDesc desc;
        desc.clothMesh = Mesh(patch, tearable);
        desc.meshData = receive.Data();
        desc.thickness = 0.02f;
        desc.flags = flags;
        desc.tearFactor = 1.5f;
        return scene->createCloth(desc);
    }

    NxActor* StaticBox(const NxVec3& centre, const NxVec3& halfExtents)
    {
        NxBoxShapeDesc box;
        box.dimensions = halfExtents;
        // No body description is set, which is what makes the actor static. The box's top lies at
        // centre.y + halfExtents.y.
        NxActorDesc desc;
        desc.shapes.push_back(&box);
        desc.globalPose.t = centre;
        return scene->createActor(desc);
    }

    // Steps until the cloth sleeps, at most the given number of steps.
    bool StepUntilAsleep(NxCloth& cloth, int most)
    {
        // The sleep test comes before each step, so a cloth already asleep is not stepped at all.
        for (int i = 0; i < most && !cloth.isSleeping(); ++i)
            Step();
        return cloth.isSleeping();
    }

    // Every particle held around its rest point, its normal up.
    static void HoldAtRest(NxCloth& cloth, const Patch& patch,
                           const std::vector<NxClothConstrainCoefficients>& coefficients)
    {
        // The count comes from the patch, so coefficients must have at least one entry for each of
        // its points.
        const NxU32 count = static_cast<NxU32>(patch.points.size());
        const std::vector<NxVec3> normals(count, NxVec3(0, 1, 0));
        cloth.setConstrainPositions(count, patch.points.data(), sizeof(NxVec3));
        cloth.setConstrainNormals(count, normals.data(), sizeof(NxVec3));
        cloth.setConstrainCoefficients(count, coefficients.data(), sizeof(NxClothConstrainCoefficients));
    }

    // The smallest patch, 2 x 2: four points and two triangles. Each call cooks anew, so a caller
    // may damage the bytes it gets without affecting the next case.
    std::vector<NxU8> CookedPatch()
    {
        MemoryStream stream(nullptr, 0);
        EXPECT_TRUE(NxCookClothMesh(Patch(2, 0).Desc(true), stream));
        // Copied out because the stream, and the buffer with it, ends with this function.
        return std::vector<NxU8>(stream.GetBuffer(), stream.GetBuffer() + stream.GetWriteSize());
    }
};

TEST_F(KitClothTest, TheCookedFormReadsBackAndItsReaderRefusesDamage)
{
    {
        std::vector<NxU8> bytes = CookedPatch();
        MemoryStream stream(bytes.data(), static_cast<NxU32>(bytes.size()));
        NxClothMesh* mesh = sdk->createClothMesh(stream);
        ASSERT_NE(mesh, nullptr);
        NxClothMeshDesc desc;
        ASSERT_TRUE(mesh->saveToDesc(desc));
        EXPECT_EQ(desc.numVertices, 4u);
        EXPECT_EQ(desc.numTriangles, 2u);
        EXPECT_TRUE(mesh->isTearable());
    }
    // Offsets into the cooked bytes: the points start at 16 and take 4 * 12 = 48 bytes, so the
    // triangle count is at 64 and the first index at 68.
    const size_t pointsAt = 16, trianglesAt = pointsAt + 4 * 12;
    // Goes through memcpy because an offset in a byte vector need not be aligned for a 32-bit
    // store.
    auto putDword = [](std::vector<NxU8>& bytes, size_t at, NxU32 value) { std::memcpy(&bytes[at], &value, 4); };
    // Each entry spoils one thing in an otherwise good form. The point count 0x40000000 times 12
    // bytes is exactly 3 * 2^32, so a size worked out in 32 bits would wrap to 0 and seem to fit.
    // 0x10001 is one more than the 65536 points 16-bit indices can name, and index 9 is past the
    // last point, 3.
    const std::pair<const char*, std::function<void(std::vector<NxU8>&)>> damages[] = {
        {"tag", [&](std::vector<NxU8>& b) { b[0] ^= 1; }},
        {"version", [&](std::vector<NxU8>& b) { putDword(b, 4, 7); }},
        {"point count past the end", [&](std::vector<NxU8>& b) { putDword(b, 12, 0x40000000u); }},
        {"more points than 16 bits name", [&](std::vector<NxU8>& b) { putDword(b, 12, 0x10001u); }},
        {"triangle count past the end", [&](std::vector<NxU8>& b) { putDword(b, trianglesAt, 0xFFFFFFFFu); }},
        {"index past the points", [&](std::vector<NxU8>& b) { b[trianglesAt + 4] = 9; }},
        {"point not finite",
         [&](std::vector<NxU8>& b) {
             const float infinity = std::numeric_limits<float>::infinity();
             std::memcpy(&b[pointsAt], &infinity, 4);
         }},
        {"cut short", [&](std::vector<NxU8>& b) { b.resize(b.size() - 1); }},
    };
    for (const auto& damage : damages)
    {
        std::vector<NxU8> bytes = CookedPatch();
        damage.second(bytes);
        MemoryStream stream(bytes.data(), static_cast<NxU32>(bytes.size()));
        // Cleared for each case, so that the error found below belongs to this damage and not to
        // an earlier one.
        output.errors.clear();
        EXPECT_EQ(sdk->createClothMesh(stream), nullptr) << damage.first;
        EXPECT_FALSE(output.errors.empty()) << damage.first;
    }
    // The one mesh is the undamaged one from the first block, which is never released here; the
    // refused forms have left nothing behind.
    EXPECT_EQ(sdk->getNbClothMeshes(), 1u);
}

TEST_F(KitClothTest, DescriptionsTheKitCannotSimulateAreRefused)
{
    Patch patch(3, 1);
    // Room for 8 vertices where the 3 x 3 patch has 9; the 24 indices do fit, so the vertices
    // alone are short.
    Receive small(patch.points.size() - 1, patch.triangles.size(), false);
    // One description is altered step by step, and each fault is put right before the next is
    // made, so every refusal has a single cause.
    NxClothDesc desc;
    desc.clothMesh = Mesh(patch, false);
    desc.meshData = small.Data();
    EXPECT_EQ(scene->createCloth(desc), nullptr);  // buffers too small for the mesh
    Receive receive(patch.points.size(), patch.triangles.size(), false);
    desc.meshData = receive.Data();
    desc.flags |= NX_CLF_TEARABLE;
    EXPECT_EQ(scene->createCloth(desc), nullptr);  // tearable cloth of a mesh not cooked tearable
    desc.flags = NX_CLF_GRAVITY;
    // Outside the accepted range; the value 1 set below passes.
    desc.bendingStiffness = 2;
    EXPECT_EQ(scene->createCloth(desc), nullptr);
    desc.bendingStiffness = 1;
    NxCloth* cloth = scene->createCloth(desc);
    ASSERT_NE(cloth, nullptr);
    // The counters are already filled in when createCloth returns, before the first step: 9
    // vertices and 24 indices.
    EXPECT_EQ(receive.vertexCount, patch.points.size());
    EXPECT_EQ(receive.indexCount, patch.triangles.size());
    // A released mesh stays while its cloth lives.
    sdk->releaseClothMesh(*desc.clothMesh);
    // The mesh leaves the count at once, although the cloth made from it is still stepped below.
    EXPECT_EQ(sdk->getNbClothMeshes(), 0u);
    // The same description was accepted a moment ago; what has changed since is the release of its
    // mesh.
    EXPECT_EQ(scene->createCloth(desc), nullptr);
    Step(3);
    scene->releaseCloth(*cloth);
    EXPECT_EQ(scene->getNbCloths(), 0u);
}

TEST_F(KitClothTest, AClothAttachedAlongAnEdgeHangsBelowItsBoxAndComesToRest)
{
    // A vertical bar whose bottom face holds the patch's first row.
    Patch patch(10, 1.0f);
    // The bottom face is at 1.05 - 0.05 = 1.0, the height of the patch, and covers z from -0.47 to
    // -0.43. That takes in the row at -0.45 but not the next at -0.35, hence exactly ten attached
    // particles.
    NxActor* bar = StaticBox(NxVec3(0, 1.05f, -0.45f), NxVec3(0.6f, 0.05f, 0.02f));
    Receive receive(patch.points.size(), patch.triangles.size(), false);
    NxCloth* cloth = Cloth(patch, receive);
    ASSERT_NE(cloth, nullptr);
    cloth->attachToShape(bar->getShapes()[0], 0);
    EXPECT_EQ(cloth->getNbAttachedParticles(), 10u);
    EXPECT_TRUE(StepUntilAsleep(*cloth, 1500));
    // Hanging: the free edge is about the patch's length below the bar.
    EXPECT_NEAR(receive.HighestY(), 1.0f, 0.01f);
    // Nine spacings of 0.1 make the patch 0.9 long, so the free edge should hang near y = 0.1; the
    // limit of 0.25 leaves room for folds.
    EXPECT_LT(receive.LowestY(), 1.0f - 0.75f);
    for (NxU32 i = 0; i < 10; ++i)
        EXPECT_NEAR(receive.positions[i].y, 1.0f, 1e-4f);

    // Let go of the bar: it falls.
    cloth->detachFromShape(bar->getShapes()[0]);
    EXPECT_EQ(cloth->getNbAttachedParticles(), 0u);
    // The cloth fell asleep above, and the steps that follow are meant to move it.
    cloth->wakeUp();
    // Twenty steps of 0.02 s are 0.4 s, in which free fall covers about 0.78, far more than the
    // 0.05 asked for.
    Step(20);
    EXPECT_LT(receive.HighestY(), 0.95f);
}

TEST_F(KitClothTest, AClothDroppedOnABoxRestsOnItsTop)
{
    Patch patch(8, 1.5f);
    // The top is at 0.5 + 0.5 = 1.0. The patch reaches 0.35 from the centre and the box only 0.2,
    // so the rim hangs over.
    StaticBox(NxVec3(0, 0.5f, 0), NxVec3(0.2f, 0.5f, 0.2f));
    Floor();
    Receive receive(patch.points.size(), patch.triangles.size(), false);
    NxCloth* cloth = Cloth(patch, receive);
    ASSERT_NE(cloth, nullptr);
    EXPECT_TRUE(StepUntilAsleep(*cloth, 1500));
    // Draped over the box: its top holds the middle, nothing sinks into it.
    float middle = 0;
    for (NxU32 i = 0; i < receive.vertexCount; ++i)
    {
        const NxVec3& p = receive.positions[i];
        // Stays well inside the box's edge at 0.2, where the cloth bends down and may lie lower
        // than the top.
        if (std::fabs(p.x) < 0.15f && std::fabs(p.z) < 0.15f)
        {
            // The allowance of 0.02 equals the thickness that Cloth() sets.
            EXPECT_GT(p.y, 1.0f - 0.02f) << i;
            middle = std::max(middle, p.y);
        }
    }
    // As middle starts at 0, this also fails when no particle is found over the box. The upper
    // limit then rules out a cloth still hanging near its starting height of 1.5.
    EXPECT_GT(middle, 1.0f - 0.02f);
    EXPECT_LT(middle, 1.0f + 0.1f);
}

TEST_F(KitClothTest, AClothInSeparatePiecesAskedToCollideWithItselfStillFallsAndComesToRest)
{
    // Two patches side by side in one mesh: the library's self-collision
    // trees never finish on pieces that share no edge, so this cloth
    // simulates without self collision instead of hanging.
    Patch patch(3, 1.0f);
    // A second patch rather than patch itself, because the loops below append to patch's vectors
    // and must not walk them at the same time.
    const Patch other(3, 1.0f);
    // Taken before any point is added: the first patch has 9 points, so index 0 of the second
    // becomes 9.
    const NxU16 offset = static_cast<NxU16>(patch.points.size());
    for (NxVec3 point : other.points)
    {
        // The pieces then span x from -0.1 to 0.1 and from 0.9 to 1.1, too far apart to touch.
        point.x += 1;
        patch.points.push_back(point);
    }
    for (NxU16 index : other.triangles)
        patch.triangles.push_back(static_cast<NxU16>(index + offset));
    Floor();
    Receive receive(patch.points.size(), patch.triangles.size(), false);
    NxCloth* cloth = Cloth(patch, receive, NX_CLF_GRAVITY | NX_CLF_SELFCOLLISION);
    ASSERT_NE(cloth, nullptr);
    EXPECT_TRUE(StepUntilAsleep(*cloth, 1500));
    // Both started at 1.0, so a height between these limits shows that they fell and that the
    // floor stopped them.
    EXPECT_GT(receive.LowestY(), -0.05f);
    EXPECT_LT(receive.HighestY(), 0.2f);
}

TEST_F(KitClothTest, FlagsHoldTheClothStillOrLetItPassThrough)
{
    Patch patch(5, 1.0f);
    StaticBox(NxVec3(0, 0.5f, 0), NxVec3(1, 0.1f, 1));
    struct Case
    {
        const char* what;
        NxU32 flags;
        float lowest, highest;  // where the patch is after a second
    };
    // The box's top is at 0.5 + 0.1 = 0.6, so a cloth that collides ends between 0.58, one
    // thickness lower, and 0.7. Without collision a second of free fall is about 4.9, which takes
    // it from 1.0 far below the box. The two cases that must not move have equal limits.
    const Case cases[] = {
        {"gravity", NX_CLF_GRAVITY, 0.58f, 0.7f},
        {"static", NX_CLF_GRAVITY | NX_CLF_STATIC, 1.0f, 1.0f},
        {"no gravity", 0, 1.0f, 1.0f},
        {"no collision", NX_CLF_GRAVITY | NX_CLF_DISABLE_COLLISION, -10.0f, 0.3f},
    };
    for (const Case& test : cases)
    {
        Receive receive(patch.points.size(), patch.triangles.size(), false);
        NxCloth* cloth = Cloth(patch, receive, test.flags);
        ASSERT_NE(cloth, nullptr);
        Step(50);
        EXPECT_GE(receive.LowestY(), test.lowest - 1e-4f) << test.what;
        EXPECT_LE(receive.HighestY(), test.highest + 1e-4f) << test.what;
        // Released before receive goes out of scope at the end of this pass, since the cloth holds
        // pointers into it; the next case also starts with no other cloth around.
        scene->releaseCloth(*cloth);
    }
}

TEST_F(KitClothTest, APulledClothTearsWithinItsBuffers)
{
    Patch patch(6, 1.0f);
    // Placed so that its bottom face, at y = 1.0, covers just the first row, at z = -0.25.
    NxActor* bar = StaticBox(NxVec3(0, 1.05f, -0.25f), NxVec3(0.5f, 0.05f, 0.02f));
    // Room for eight more particles only.
    const size_t room = patch.points.size() + 8;
    Receive receive(room, patch.triangles.size(), true);
    NxCloth* cloth = Cloth(patch, receive, NX_CLF_GRAVITY | NX_CLF_TEARABLE, true);
    ASSERT_NE(cloth, nullptr);
    cloth->attachToShape(bar->getShapes()[0], 0);
    Step(10);
    // No particle has been added yet: the cloth's own weight does not tear it.
    EXPECT_EQ(receive.vertexCount, patch.points.size());
    for (int i = 0; i < 30; ++i)
    {
        // Pulls down around the middle of the free edge as it was at the start. The point stays
        // fixed in the world while the cloth moves, and the force is applied anew before each
        // step.
        cloth->addDirectedForceAtPos(NxVec3(0, 1, 0.25f), NxVec3(0, -2000, 0), 0.3f, NX_FORCE);
        Step();
    }
    EXPECT_GT(receive.vertexCount, patch.points.size());
    EXPECT_LE(receive.vertexCount, room);
    // One parent is given for each vertex, old and new.
    EXPECT_EQ(receive.parentCount, receive.vertexCount);
    for (NxU32 i = 0; i < receive.parentCount; ++i)
    {
        // An original particle is its own parent, and a torn-off one names a particle with a lower
        // index. Following parents therefore always ends at an original.
        if (i < patch.points.size())
            EXPECT_EQ(receive.parents[i], i);
        else
            EXPECT_LT(receive.parents[i], i);
    }
    // Tearing splits particles and points triangles at the copies; it neither adds nor removes
    // triangles, so 5 * 5 * 6 = 150 indices remain.
    EXPECT_EQ(receive.indexCount, patch.triangles.size());
    for (NxU32 i = 0; i < receive.indexCount; ++i)
        ASSERT_LT(receive.indices[i], receive.vertexCount);
    // Every new particle is named by some triangle.
    for (NxU32 v = static_cast<NxU32>(patch.points.size()); v < receive.vertexCount; ++v)
        EXPECT_NE(std::find(receive.indices.begin(), receive.indices.end(), v), receive.indices.end()) << v;
}

TEST_F(KitClothTest, ReleasingTheBodyAClothIsAnchoredToLetsTheClothGo)
{
    Patch patch(5, 1.0f);
    NxBoxShapeDesc box;
    box.dimensions = NxVec3(0.5f, 0.05f, 0.05f);
    // The box spans z from -0.25 to -0.15 at the height of the patch, so it encloses the first
    // row, at z = -0.2.
    NxActor* body = Body(box, NxVec3(0, 1.0f, -0.2f));
    ASSERT_NE(body, nullptr);
    Receive receive(patch.points.size(), patch.triangles.size(), false);
    NxCloth* cloth = Cloth(patch, receive);
    ASSERT_NE(cloth, nullptr);
    cloth->attachToShape(body->getShapes()[0], NX_CLOTH_ATTACHMENT_TWOWAY);
    EXPECT_GT(cloth->getNbAttachedParticles(), 0u);
    Step(5);
    scene->releaseActor(*body);
    // Checked before the next step: the release itself must drop the attachment, with no call to
    // detachFromShape.
    EXPECT_EQ(cloth->getNbAttachedParticles(), 0u);
    Step(5);
    EXPECT_LT(receive.HighestY(), 1.0f);
}
// A patch held around its rest shape: the first row pinned (maximum distance
// 0), the rest within 0.05, while gravity pulls.
TEST_F(KitClothTest, ConstraintsHoldEveryParticleWithinItsMaximumDistanceAfterEachStep)
{
    Patch patch(5, 1.0f);
    Receive receive(patch.points.size(), patch.triangles.size(), false);
    NxCloth* cloth = Cloth(patch, receive);
    ASSERT_NE(cloth, nullptr);
    const NxU32 count = static_cast<NxU32>(patch.points.size());
    // The order of the values is maximum distance, its bias, then the radius and distance of the
    // collision sphere; a radius of 0 is used here.
    std::vector<NxClothConstrainCoefficients> coefficients(count, NxClothConstrainCoefficients{0.05f, 0, 0, 0});
    for (int i = 0; i < 5; ++i)
        coefficients[i].maxDistance = 0;
    HoldAtRest(*cloth, patch, coefficients);
    float largest = 0;
    for (int step = 0; step < 60; ++step)
    {
        Step();
        for (NxU32 i = 0; i < count; ++i)
        {
            // Measured from the particle's own rest point, which HoldAtRest gave as its constraint
            // position.
            const float distance = (receive.positions[i] - patch.points[i]).magnitude();
            ASSERT_LE(distance, coefficients[i].maxDistance + 1e-5f) << "particle " << i << " step " << step;
            largest = std::max(largest, distance);
        }
    }
    EXPECT_GT(largest, 0.04f);  // gravity really pulled them to their limit

    // The bias moves the allowed sphere along the normal: a bias of -1 lets
    // a particle hang twice as far below its constraint position.
    for (NxClothConstrainCoefficients& c : coefficients)
        c.maxDistanceBias = c.maxDistance > 0 ? -1.0f : 0.0f;
    // The positions and normals set earlier stay in force; the coefficients alone are sent again.
    cloth->setConstrainCoefficients(count, coefficients.data(), sizeof(NxClothConstrainCoefficients));
    Step(60);
    float lowest = 0;
    // Starts at 5 to pass over the pinned first row.
    for (NxU32 i = 5; i < count; ++i)
        lowest = std::min(lowest, receive.positions[i].y - patch.points[i].y);
    // The bias moves the sphere's centre down by 1 * 0.05, and its radius adds another 0.05, so
    // -0.1 is the lowest point. Without the bias -0.05 would be the limit, so passing -0.06 proves
    // that it took effect.
    EXPECT_LT(lowest, -0.06f);
    EXPECT_GE(lowest, -0.1f - 1e-5f);
}

TEST_F(KitClothTest, ACollisionSphereBehindTheConstraintKeepsParticlesOutside)
{
    Patch patch(3, 1.0f);
    Receive receive(patch.points.size(), patch.triangles.size(), false);
    NxCloth* cloth = Cloth(patch, receive);
    ASSERT_NE(cloth, nullptr);
    const NxU32 count = static_cast<NxU32>(patch.points.size());
    // Each sphere of radius 0.3 sits 0.25 below its particle: gravity presses
    // the particle into it, and it may fall no more than 0.05.
    HoldAtRest(*cloth, patch, std::vector<NxClothConstrainCoefficients>(count, {0.5f, 0, 0.3f, 0.25f}));
    Step(60);
    for (NxU32 i = 0; i < count; ++i)
    {
        // The normals point up, so the centre lies straight below the rest point, at y = 0.75.
        const NxVec3 centre = patch.points[i] - NxVec3(0, 0.25f, 0);
        EXPECT_GE((receive.positions[i] - centre).magnitude(), 0.3f - 1e-4f) << i;
    }
}

TEST_F(KitClothTest, SetPositionsMovesParticlesAtRestAndNonFiniteInputIsRefused)
{
    Patch patch(3, 1.0f);
    Receive receive(patch.points.size(), patch.triangles.size(), false);
    // With no flags there is no gravity, so the particles stay where setPositions puts them.
    NxCloth* cloth = Cloth(patch, receive, 0);
    ASSERT_NE(cloth, nullptr);
    std::vector<NxVec3> moved = patch.points;
    for (NxVec3& point : moved)
        point += NxVec3(0, 2, 0);
    // More entries than particles: only one per particle is read.
    moved.push_back(NxVec3(9, 9, 9));
    cloth->setPositions(static_cast<NxU32>(moved.size()), moved.data(), sizeof(NxVec3));
    for (NxU32 i = 0; i < patch.points.size(); ++i)
        EXPECT_NEAR(cloth->getPosition(i).y, 3.0f, 1e-6f);

    output.errors.clear();
    std::vector<NxVec3> bad = patch.points;
    // A single bad coordinate, in the middle particle, must be enough to refuse the whole array.
    bad[4].x = std::numeric_limits<float>::quiet_NaN();
    cloth->setPositions(static_cast<NxU32>(bad.size()), bad.data(), sizeof(NxVec3));
    cloth->setConstrainPositions(static_cast<NxU32>(bad.size()), bad.data(), sizeof(NxVec3));
    NxClothConstrainCoefficients infinite{std::numeric_limits<float>::infinity(), 0, 0, 0};
    cloth->setConstrainCoefficients(1, &infinite, sizeof(infinite));
    cloth->setConstrainPositions(1, nullptr, sizeof(NxVec3));
    // One error for each of the four calls above: two arrays with a NaN, an infinite distance and
    // a null pointer.
    EXPECT_EQ(output.errors.size(), 4u);
    // The refused array has its good entries at y = 1.0, so particle 0 still at 3.0 shows that it
    // was not taken in part.
    EXPECT_NEAR(cloth->getPosition(0).y, 3.0f, 1e-6f);
    // Nothing took: the cloth still moves freely.
    Step(10);
    for (NxU32 i = 0; i < receive.vertexCount; ++i)
        EXPECT_TRUE(receive.positions[i].isFinite());
}
} // namespace
