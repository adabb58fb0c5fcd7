// Mesh colliders: cooking an engine mesh, sharing the mesh's cooked forms,
// private forms of scaled colliders, and what rays report on a mesh.

#include "Platform/PhysicsKit/NxMeshes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/Components/MeshCollider.h"
#include "Runtime/Physics/Cooking/MeshCooking.h"
#include "Runtime/Physics/Queries/PhysicsQueries.h"
#include "Runtime/Physics/Queries/RaycastHit.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Physics/PhysicsTestSupport.h"

#include <limits>

namespace
{
// Ray length for casts that distance must not limit; the tests that expect a miss pass a finite
// length instead.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Builds engine meshes and colliders for the tests and looks into the cooked result. A collider
// gets its shape as soon as its mesh is assigned, so the tests read shapes without a simulation
// step in between.
class MeshColliderTest : public PhysicsTest
{
protected:
    void TearDown() override
    {
        // The base teardown goes first, so that whatever it takes down still finds its meshes
        // alive. A mesh that a test has destroyed already no longer resolves from its ID and is
        // skipped below.
        PhysicsTest::TearDown();
        for (InstanceID id : meshes)
            if (Object* mesh = Object::IDToPointer(id))
                DestroyOneObject(mesh);
    }

    Mesh* NewMesh()
    {
        Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        meshes.push_back(mesh->GetInstanceID());
        return mesh;
    }

    // A 2 x 2 square in the XZ plane at y = 0, facing up, its texture
    // coordinates the point's x and z mapped to [0, 1].
    Mesh* Square(bool withUv = true)
    {
        Mesh* mesh = NewMesh();
        const Vector3f points[4] = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}};
        mesh->SetVertices(points, 4);
        if (withUv)
        {
            const Vector2f uv[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
            mesh->SetUv(0, uv, 4);
        }
        // Both triangles wind so that the normal points to +y: for 0, 1, 2 the edges (0, 0, 2) and
        // (2, 0, 2) have the cross product (0, 4, 0). They share the diagonal x = z; face 1 is the
        // side where x > z.
        const uint32_t triangles[6] = {0, 1, 2, 0, 2, 3};
        mesh->SetTriangles(triangles, 6, 0);
        return mesh;
    }

    GameObject* Collide(const char* name, Mesh* mesh, const Vector3f& position = Vector3f(0, 0, 0))
    {
        GameObject* gameObject = Make(name, position, "MeshCollider");
        Get<MeshCollider>(gameObject)->SetSharedMesh(mesh->GetInstanceID());
        return gameObject;
    }

    // Null when the game object has no shape, so a test asserts the result before reading the
    // cooked data.
    static NxTriangleMesh* TrianglesOf(GameObject* gameObject)
    {
        NxShape* shape = ShapeOf(gameObject);
        return shape ? shape->triangleMesh() : nullptr;
    }

    // Reads the saved description as tightly packed 32-bit indices, three to a triangle, without
    // looking at a stride or an index-size flag.
    static std::vector<NxU32> CookedTriangles(NxTriangleMesh* mesh)
    {
        NxTriangleMeshDesc desc;
        mesh->saveToDesc(desc);
        const auto* triangles = static_cast<const NxU32*>(desc.triangles);
        return std::vector<NxU32>(triangles, triangles + 3 * desc.numTriangles);
    }

    // The normal of the first cooked triangle, from its winding.
    static NxVec3 FirstNormal(NxTriangleMesh* mesh)
    {
        NxTriangleMeshDesc desc;
        mesh->saveToDesc(desc);
        const auto* points = static_cast<const NxVec3*>(desc.points);
        const auto* triangles = static_cast<const NxU32*>(desc.triangles);
        const NxVec3 a = points[triangles[1]] - points[triangles[0]];
        const NxVec3 b = points[triangles[2]] - points[triangles[0]];
        // Cross product of the two edges, not normalized, so the sign of a component is what
        // counts. It looks at the stored index order alone and ignores the flip flag of the
        // description.
        return NxVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }

    // Instance IDs instead of pointers, because some tests destroy a mesh themselves before the
    // teardown reaches it.
    std::vector<InstanceID> meshes;
};

TEST_F(MeshColliderTest, CookingWeldsEqualPointsAndDoublesALoneTriangle)
{
    Mesh* mesh = NewMesh();
    // Points 2 and 4 repeat points 0 and 1, and the triangle below refers to the repeats, so its
    // indices are right only if they go through the remapping.
    const Vector3f points[5] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    mesh->SetVertices(points, 5);
    const uint32_t triangle[3] = {2, 3, 4};
    mesh->SetTriangles(triangle, 3, 0);

    std::vector<Vector3f> vertices;
    std::vector<uint16_t> indices, remap;
    ASSERT_TRUE(ExtractCollisionData(*mesh, vertices, indices, remap));
    // Welding keeps the first of equal points in source order. The remap has one entry per source
    // point, and the triangle 2, 3, 4 becomes remap[2], remap[3], remap[4] = 0, 2, 1.
    EXPECT_EQ(vertices, (std::vector<Vector3f>{points[0], points[1], points[3]}));
    EXPECT_EQ(remap, (std::vector<uint16_t>{0, 1, 0, 2, 1}));
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 2, 1}));

    GameObject* collider = Collide("One", mesh);
    ASSERT_NE(TrianglesOf(collider), nullptr);
    // The lone triangle is cooked twice with the same winding; the copy is not a reversed back
    // side.
    EXPECT_EQ(CookedTriangles(TrianglesOf(collider)), (std::vector<NxU32>{0, 2, 1, 0, 2, 1}));
}

TEST_F(MeshColliderTest, MeshesThatCannotBeCookedGiveTheirErrorAndNoShape)
{
    Mesh* lines = Square();
    // The square keeps its triangles in submesh 0. One line submesh beside them is enough for the
    // whole mesh to be refused.
    lines->SetSubMeshCount(2, false);
    const uint32_t line[2] = {0, 1};
    ASSERT_TRUE(lines->SetTriangles(line, 2, 1, kPrimitiveLines));
    // Uploaded to a device without readability: the mesh drops its CPU copy.
    RecordingGfxDevice device;
    // The device must be in place before the hidden mesh is made and uploaded, since the upload
    // goes to it.
    SetGfxDevice(&device);
    Mesh* hidden = Square();
    hidden->UploadMeshData(true);
    EXPECT_EQ(hidden->GetVertexData().GetDataPtr(), nullptr);
    const struct
    {
        Mesh* mesh;
        const char* error;
    } cases[] = {
        {lines, "Failed to extract collision data: non-triangle mesh."},
        {hidden, "CollisionMeshData couldn't be created because the mesh has been marked as non-accessible"},
    };
    for (const auto& item : cases)
    {
        // Cleared for each case, so that the message found belongs to this collider and not to the
        // one before.
        CapturedLog().clear();
        GameObject* collider = Collide("Uncooked", item.mesh);
        EXPECT_EQ(ShapeOf(collider), nullptr) << item.error;
        EXPECT_TRUE(LogContains(item.error)) << item.error;
    }
    // Destroyed while its device is still set. The device is a local of this test, so the global
    // pointer has to be cleared before it goes out of scope.
    DestroyOneObject(hidden);
    SetGfxDevice(nullptr);
}

TEST_F(MeshColliderTest, UnscaledCollidersShareAMeshAndScaledOnesCookTheirOwn)
{
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    // The SDK outlives a single test and may hold other meshes, so the test compares differences
    // from this count.
    const NxU32 before = sdk->getNbTriangleMeshes();
    Mesh* mesh = Square();
    GameObject* first = Collide("First", mesh);
    GameObject* second = Collide("Second", mesh, Vector3f(5, 0, 0));
    ASSERT_NE(TrianglesOf(first), nullptr);
    // A different position does not matter for sharing: two colliders, one cooked mesh.
    EXPECT_EQ(TrianglesOf(first), TrianglesOf(second));
    EXPECT_TRUE(Get<MeshCollider>(second)->UsesSharedMesh());
    EXPECT_EQ(sdk->getNbTriangleMeshes(), before + 1);

    // Scaled: a mesh of its own with scaled points; destroying it releases only that.
    second->GetTransform().SetLocalScale(Vector3f(2, 2, 2));
    ASSERT_NE(TrianglesOf(second), nullptr);
    EXPECT_NE(TrianglesOf(second), TrianglesOf(first));
    EXPECT_FALSE(Get<MeshCollider>(second)->UsesSharedMesh());
    EXPECT_EQ(sdk->getNbTriangleMeshes(), before + 2);
    RaycastHit hit;
    // At scale 2 the second square reaches from x = 3 to 7. Unscaled it would end at 6, so a hit
    // at 6.5 shows that the cooked points are scaled.
    EXPECT_TRUE(physics->RaycastClosest(Vector3f(6.5f, 5, 0), Vector3f(0, -1, 0), kInfinity, hit, ~0u));
    DestroyGameObjectHierarchy(*second);
    EXPECT_EQ(sdk->getNbTriangleMeshes(), before + 1);
    // The shared form must survive the scaled collider: the first square is still hit.
    EXPECT_TRUE(physics->RaycastClosest(Vector3f(0.5f, 5, 0.5f), Vector3f(0, -1, 0), kInfinity, hit, ~0u));

    // Mirrored: the triangles are cooked flipped, so that they still face up.
    GameObject* mirrored = Collide("Mirrored", mesh, Vector3f(0, 0, 10));
    mirrored->GetTransform().SetLocalScale(Vector3f(-1, 1, 1));
    ASSERT_NE(TrianglesOf(mirrored), nullptr);
    NxTriangleMeshDesc desc;
    TrianglesOf(mirrored)->saveToDesc(desc);
    EXPECT_TRUE(desc.flags & NX_MF_FLIPNORMALS);
    EXPECT_GT(FirstNormal(TrianglesOf(first)).y, 0);
    // Negating x alone would turn the square over: the edges (0, 0, 2) and (-2, 0, 2) give y = 2 *
    // -2 = -4. A positive y therefore means that the stored index order was reversed as well.
    EXPECT_GT(FirstNormal(TrianglesOf(mirrored)).y, 0);
}

TEST_F(MeshColliderTest, AChangedMeshKeepsShapesAndLaterCollidersCookPrivately)
{
    Mesh* mesh = Square();
    GameObject* early = Collide("Early", mesh);
    NxTriangleMesh* shared = TrianglesOf(early);
    ASSERT_NE(shared, nullptr);

    const Vector3f raised[4] = {{-1, 3, -1}, {-1, 3, 1}, {1, 3, 1}, {1, 3, -1}};
    mesh->SetVertices(raised, 4);
    // Changing the vertices does not cook again for an existing shape. The shared form keeps the
    // old points, which is why the collider made next cannot use it.
    EXPECT_EQ(TrianglesOf(early), shared);
    GameObject* late = Collide("Late", mesh, Vector3f(10, 0, 0));
    EXPECT_FALSE(Get<MeshCollider>(late)->UsesSharedMesh());
    RaycastHit hit;
    ASSERT_TRUE(physics->RaycastClosest(Vector3f(0, 10, 0), Vector3f(0, -1, 0), kInfinity, hit, ~0u));
    // The early collider still answers at the old height 0 although its mesh now lies at 3; the
    // late one was cooked from the raised points.
    EXPECT_NEAR(hit.point.y, 0, 1e-5f);
    ASSERT_TRUE(physics->RaycastClosest(Vector3f(10, 10, 0), Vector3f(0, -1, 0), kInfinity, hit, ~0u));
    EXPECT_NEAR(hit.point.y, 3, 1e-5f);
}

TEST_F(MeshColliderTest, ConvexRebuildsTheShapeAndDestroyingTheMeshRemovesShapes)
{
    Mesh* mesh = NewMesh();
    std::vector<Vector3f> corners;
    // The bits of i choose the signs of x, y and z: corner 3 is (0.5, 0.5, -0.5). Corners 0 to 3
    // form the face at z = -0.5 and 4 to 7 the one at z = 0.5.
    for (int i = 0; i < 8; ++i)
        corners.emplace_back((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
    mesh->SetVertices(corners.data(), 8);
    // Two faces only: the hull still closes the box.
    const uint32_t faces[12] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6};
    mesh->SetTriangles(faces, 12, 0);
    GameObject* collider = Collide("Hull", mesh);
    GameObject* other = Collide("Other", mesh, Vector3f(5, 0, 0));
    RaycastHit hit;
    // As a triangle mesh the box has no top or bottom, and the ray falls between its two faces.
    EXPECT_FALSE(physics->RaycastClosest(Vector3f(0, 5, 0), Vector3f(0, -1, 0), 20, hit, ~0u));

    Get<MeshCollider>(collider)->SetConvex(true);
    ASSERT_NE(ShapeOf(collider), nullptr);
    EXPECT_EQ(ShapeOf(collider)->getType(), NX_SHAPE_CONVEX);
    ASSERT_TRUE(physics->RaycastClosest(Vector3f(0, 5, 0), Vector3f(0, -1, 0), 20, hit, ~0u));
    // The hull has a top at y = 0.5, so the ray from y = 5 travels 4.5.
    EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);

    // One collider holds a convex form by now and the other a triangle mesh; both lose their
    // shapes with the mesh.
    DestroyOneObject(mesh);
    EXPECT_EQ(ShapeOf(collider), nullptr);
    EXPECT_EQ(ShapeOf(other), nullptr);
}

TEST_F(MeshColliderTest, HitsOnAMeshGiveTheTextureCoordinateOfThePoint)
{
    Mesh* mesh = Square();
    GameObject* quad = Collide("Quad", mesh);
    GameObject* bare = Collide("Bare", Square(false), Vector3f(10, 0, 0));
    GameObject* box = Make("Box", Vector3f(20, 0, 0), "BoxCollider");
    RaycastHit hit;
    // (0.5, -0.5) maps to (0.75, 0.25); the second set falls back to the first.
    ASSERT_TRUE(physics->RaycastClosest(Vector3f(0.5f, 5, -0.5f), Vector3f(0, -1, 0), kInfinity, hit, ~0u));
    EXPECT_EQ(hit.collider, Get<Collider>(quad));
    for (int channel : {0, 1})
    {
        const Vector2f uv = CalculateRaycastTexCoord(hit.collider, hit.uv, hit.point, hit.faceID, channel);
        EXPECT_NEAR(uv.x, 0.75f, 1e-5f) << channel;
        EXPECT_NEAR(uv.y, 0.25f, 1e-5f) << channel;
    }
    // A face the mesh no longer has maps to the origin.
    const uint32_t one[3] = {0, 1, 2};
    // The hit at (0.5, -0.5) has x > z and so lies on the second triangle. With one triangle left
    // its face index is past the end, while the shape and the stored hit stay as they were.
    mesh->SetTriangles(one, 3, 0);
    EXPECT_EQ(CalculateRaycastTexCoord(hit.collider, hit.uv, hit.point, hit.faceID, 0), Vector2f(0, 0));

    // One mesh has no texture coordinates and the other collider has no mesh. A real answer at
    // this offset on the square would be (0.6, 0.6), so the origin cannot be mistaken for one.
    for (GameObject* other : {bare, box})
    {
        const Vector3f above = other->GetTransform().GetPosition() + Vector3f(0.2f, 5, 0.2f);
        ASSERT_TRUE(physics->RaycastClosest(above, Vector3f(0, -1, 0), kInfinity, hit, ~0u));
        EXPECT_EQ(CalculateRaycastTexCoord(hit.collider, hit.uv, hit.point, hit.faceID, 0), Vector2f(0, 0));
    }

    // Sphere queries and casts meet the surface too.
    EXPECT_TRUE(physics->CheckSphere(Vector3f(0, 0.4f, 0), 0.5f, ~0u));
    // Equal end points make the capsule a sphere. Its centre starts at y = 10 and stops one radius
    // above the surface, after 9.5.
    ASSERT_TRUE(physics->CapsuleCast(Vector3f(0, 10, 0), Vector3f(0, 10, 0), 0.5f, Vector3f(0, -1, 0), kInfinity, hit, ~0u));
    EXPECT_NEAR(hit.distance, 9.5f, 1e-3f);
}

TEST_F(MeshColliderTest, AConvexBodyRestsOnAMeshFloor)
{
    Mesh* floor = Square();
    GameObject* ground = Collide("Ground", floor);
    // A scaled floor cooks its own mesh, 20 units wide and still at y = 0.
    ground->GetTransform().SetLocalScale(Vector3f(10, 1, 10));
    Mesh* cube = NewMesh();
    std::vector<Vector3f> corners;
    for (int i = 0; i < 8; ++i)
        corners.emplace_back((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
    cube->SetVertices(corners.data(), 8);
    const uint32_t faces[6] = {0, 2, 1, 4, 5, 6};
    cube->SetTriangles(faces, 6, 0);
    GameObject* body = Make("Body", Vector3f(0, 2, 0), "Rigidbody", "MeshCollider");
    // Set before the mesh is assigned, so that the first shape the moving body gets is already a
    // hull.
    Get<MeshCollider>(body)->SetConvex(true);
    Get<MeshCollider>(body)->SetSharedMesh(cube->GetInstanceID());
    ASSERT_NE(ShapeOf(body), nullptr);
    EXPECT_EQ(ShapeOf(body)->getType(), NX_SHAPE_CONVEX);
    Step(150);
    // The centre rests half an edge above the floor; the tolerance leaves room for the depth to
    // which resting bodies sink in.
    EXPECT_NEAR(body->GetTransform().GetPosition().y, 0.5f, 0.05f);
}
}  // namespace
