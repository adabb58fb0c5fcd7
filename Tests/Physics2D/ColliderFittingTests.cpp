// 2D colliders added at run time fit what their game object shows: a sprite's
// rectangle or outline (holes included), a mesh's bounds, or their defaults
// on an empty game object.

#include "Tests/Physics2D/Physics2DFixture.h"

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Components/SpriteRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics2D/Colliders/BoxCollider2D.h"
#include "Runtime/Physics2D/Colliders/CircleCollider2D.h"
#include "Runtime/Physics2D/Colliders/EdgeCollider2D.h"
#include "Runtime/Physics2D/Colliders/PolygonCollider2D.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"

#include <cmath>
#include <functional>
#include <vector>

namespace
{
// Checks the size, centre and points a collider holds straight after AddComponent puts it on a
// game object. Each test first gives the object something to show (a sprite renderer, a mesh
// filter or nothing) and only then calls Fit, since no later call asks for a fit. The fixture sets
// a recording graphics device before textures and meshes are made, and notes the ids of those it
// creates directly, so that TearDown can destroy them while that device is still in place.
class ColliderFittingTest : public Physics2DTest
{
protected:
    void SetUp() override
    {
        Physics2DTest::SetUp();
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // Ids are kept instead of pointers, so an object that is already gone comes back as null
        // and is skipped rather than destroyed twice.
        for (InstanceID id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroyOneObject(object);
        // Cleared after the loop, so the textures and meshes still have their device while they
        // are destroyed, and before the fixture ends, because m_Device is a member and the global
        // pointer must not outlive it.
        SetGfxDevice(nullptr);
        Physics2DTest::TearDown();
    }

    // A sprite of width x height pixels at 100 pixels a unit, its pivot at its bottom left.
    Sprite* MakeSprite(int width, int height, const std::function<bool(int, int)>& opaque)
    {
        auto* texture = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        m_Made.push_back(texture->GetInstanceID());
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatARGB32, 0));
        std::vector<ColorRGBA32> pixels(size_t(width) * height);
        // The callback decides only the alpha, 255 or 0, so a hole is cut by returning false.
        // Pixel (x, y) lands at y * width + x, the row order SetPixels32 is given.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[size_t(y) * width + x] = ColorRGBA32(200, 100, 50, opaque(x, y) ? 255 : 0);
        texture->SetPixels32(0, pixels.data(), pixels.size());
        auto* sprite = static_cast<Sprite*>(Object::CreateByClassID(ClassID(Sprite), 0, kMemSprites, kCreateObjectDefault));
        m_Made.push_back(sprite->GetInstanceID());
        sprite->Reset();
        sprite->Initialize(*texture, Rectf(0, 0, float(width), float(height)), Vector2f(0, 0), 100, 0, 1,
                           Vector4f(0, 0, 0, 0));
        sprite->FinishLoading(kDefaultAwakeFromLoad);
        return sprite;
    }

    GameObject* SpriteObject(const char* name, Sprite* sprite)
    {
        GameObject* gameObject = NewGameObject(name);
        auto* renderer = static_cast<SpriteRenderer*>(
            AddComponent(*gameObject, ClassID(SpriteRenderer), nullptr, nullptr));
        renderer->SetSprite(PPtr<Sprite>(sprite));
        return gameObject;
    }

    // The class ID and the cast both come from T, which keeps the static_cast right. What the
    // object shows must be in place before this call.
    template <class T>
    T* Fit(GameObject& gameObject)
    {
        return static_cast<T*>(AddComponent(gameObject, T::GetClassIDStatic(), nullptr, nullptr));
    }

    RecordingGfxDevice m_Device;
    std::vector<InstanceID> m_Made;
};

void ExpectNear(const Vector2f& actual, const Vector2f& expected, float tolerance = 0.001f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}
} // namespace

TEST_F(ColliderFittingTest, OnASpriteTheBoxCircleAndEdgeCoverWhatItShows)
{
    Sprite* sprite = MakeSprite(200, 100, [](int, int) { return true; });
    GameObject* boxObject = SpriteObject("box", sprite);
    BoxCollider2D* box = Fit<BoxCollider2D>(*boxObject);
    // 200 x 100 pixels at 100 a unit give 2 x 1. With the pivot in the bottom left corner the
    // centre lies at (1, 0.5), not at the origin.
    ExpectNear(box->GetSize(), Vector2f(2, 1));
    ExpectNear(box->GetCenter(), Vector2f(1, 0.5f));

    CircleCollider2D* circle = Fit<CircleCollider2D>(*SpriteObject("circle", sprite));
    // The radius is half the longer side, 2 / 2 = 1, not half the diagonal, which would be about
    // 1.118. The circle therefore misses the corners but reaches beyond the top and bottom.
    EXPECT_NEAR(circle->GetRadius(), 1.0f, 0.001f);
    ExpectNear(circle->GetCenter(), Vector2f(1, 0.5f));

    EdgeCollider2D* edge = Fit<EdgeCollider2D>(*SpriteObject("edge", sprite));
    ASSERT_EQ(edge->GetPointCount(), 2);
    ExpectNear(edge->GetPoints()[0], Vector2f(0, 0.5f));
    ExpectNear(edge->GetPoints()[1], Vector2f(2, 0.5f));
}

TEST_F(ColliderFittingTest, OnAnEmptyGameObjectEachKeepsItsDefaults)
{
    BoxCollider2D* box = Fit<BoxCollider2D>(*NewGameObject("box"));
    ExpectNear(box->GetSize(), Vector2f(1, 1));
    ExpectNear(box->GetCenter(), Vector2f(0, 0));
    CircleCollider2D* circle = Fit<CircleCollider2D>(*NewGameObject("circle"));
    EXPECT_FLOAT_EQ(circle->GetRadius(), 0.5f);
    EdgeCollider2D* edge = Fit<EdgeCollider2D>(*NewGameObject("edge"));
    ASSERT_EQ(edge->GetPointCount(), 2);
    ExpectNear(edge->GetPoints()[0], Vector2f(-0.5f, 0));
    ExpectNear(edge->GetPoints()[1], Vector2f(0.5f, 0));
    PolygonCollider2D* polygon = Fit<PolygonCollider2D>(*NewGameObject("polygon"));
    ASSERT_EQ(polygon->GetPaths().GetPathCount(), 1);
    // A regular pentagon of radius 1, clockwise from the top: point k is (sin 72k, cos 72k) in
    // degrees, so k = 1 gives (0.951, 0.309).
    const Vector2f pentagon[5] = {{0, 1}, {0.951f, 0.309f}, {0.588f, -0.809f}, {-0.588f, -0.809f}, {-0.951f, 0.309f}};
    // An ASSERT, as the loop below indexes five points and must not run on a shorter path.
    ASSERT_EQ(polygon->GetPaths().GetPath(0).size(), 5u);
    for (int i = 0; i < 5; ++i)
        ExpectNear(polygon->GetPaths().GetPath(0)[i], pentagon[i]);
}

TEST_F(ColliderFittingTest, APolygonTakesTheSpritesOutlineWithItsHoleAndGetsFixtures)
{
    // A 64-pixel square with a 24-pixel hole in its middle.
    Sprite* ring = MakeSprite(64, 64, [](int x, int y) { return !(x >= 20 && x < 44 && y >= 20 && y < 44); });
    GameObject* gameObject = SpriteObject("ring", ring);
    Add<Rigidbody2D>(*gameObject);
    PolygonCollider2D* polygon = Fit<PolygonCollider2D>(*gameObject);
    EXPECT_EQ(polygon->GetPaths().GetPathCount(), 2) << "the outline and the hole";
    Step();
    // Box2D's polygon shapes are convex, so a ring cannot be a single one. How many pieces it is
    // cut into is left open; the test asks only that some exist.
    EXPECT_GT(polygon->GetShapeCount(), 0);
}

TEST_F(ColliderFittingTest, OnAMeshThePolygonIsThePentagonAroundIt)
{
    GameObject* gameObject = NewGameObject("mesh");
    auto* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    m_Made.push_back(mesh->GetInstanceID());
    mesh->Reset();
    const Vector3f corners[3] = {{-1, 0, 0}, {3, 0, 0}, {1, 1, 0}};  // 4 wide, centred on (1, 0.5)
    mesh->SetVertices(corners, 3);
    const uint32_t triangle[3] = {0, 1, 2};
    mesh->SetTriangles(triangle, 3, 0);
    // The bounds must be up to date before the fit: x from -1 to 3 and y from 0 to 1, a box of 4 x
    // 1.
    mesh->RecalculateBounds();
    // A mesh filter alone is enough for the fit; no mesh renderer is added.
    auto* filter = static_cast<MeshFilter*>(AddComponent(*gameObject, ClassID(MeshFilter), nullptr, nullptr));
    filter->SetSharedMesh(PPtr<Mesh>(mesh));
    PolygonCollider2D* polygon = Fit<PolygonCollider2D>(*gameObject);
    ASSERT_EQ(polygon->GetPaths().GetPathCount(), 1);
    ASSERT_EQ(polygon->GetPaths().GetPath(0).size(), 5u);
    ExpectNear(polygon->GetPaths().GetPath(0)[0], Vector2f(1, 2.5f));  // radius 2 above the centre
    // Point 2 of the unit pentagon, (0.588, -0.809), doubled and moved to the centre, gives
    // (2.176, -1.118). The wider tolerance covers the rounding of the three-decimal constants,
    // which the radius doubles.
    ExpectNear(polygon->GetPaths().GetPath(0)[2], Vector2f(1 + 2 * 0.588f, 0.5f - 2 * 0.809f), 0.002f);
}
