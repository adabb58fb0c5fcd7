// Lens flares (the asset's layouts and quads, the manager's fades and
// occlusion) and halos (handles and the strip the manager writes).

#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/RaycastInterface.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Rendering/Lighting/Flare.h"
#include "Runtime/Rendering/Lighting/FlareManager.h"
#include "Runtime/Rendering/Lighting/Halo.h"
#include "Runtime/Rendering/Lighting/LensFlare.h"
#include "Runtime/Rendering/Managers/HaloManager.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/Rendering/RenderingTestSupport.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
template <class T>
T* NewObject()
{
    T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}

// Hits everything in the masked layers along the first rays it is asked, and records the masks.
class WallRaycast : public RaycastInterface
{
public:
    size_t CollideSegments(const RaycastQuery*, size_t, RaycastResult*, uint32_t, bool) override { return 0; }
    bool Raycast(const Vector3f&, const Vector3f&, float, uint32_t layerMask, RaycastHitRecord&) override
    {
        return (layerMask & wallLayers) != 0;
    }
    uint32_t wallLayers = 0;
};
} // namespace

TEST(FlareLayout, EachLayoutCutsItsCells)
{
    struct Case
    {
        int layout;
        uint32_t image;
        FlareCell cell;
    };
    const float i = 0.01f;  // the inset
    const Case cases[] = {
        {0, 0, {i, i, 1 - i, 0.5f - i}},
        {0, 3, {i, 0.75f + i, 0.5f - i, 1 - i}},
        {1, 1, {0, 0.5f, 0.5f - i, 0.75f - i}},  // the three large cells keep their corner
        {1, 4, {0.75f + i, 0.5f + i, 1 - i, 0.625f - i}},
        {2, 0, {i, i, 1 - i, 1 - i}},
        {3, 3, {0.5f + i, 0.5f + i, 1 - i, 1 - i}},
        {3, 6, {0.0f + i, 1.5f + i, 0.5f - i, 2 - i}},  // past the cells: the pattern goes on
        {-7, 1, {i, 1 + i, 1 - i, 2 - i}},              // read as the whole texture
    };
    for (const Case& c : cases)
    {
        const FlareCell cell = GetFlareLayoutCell(c.layout, c.image, Vector2f(i, i));
        EXPECT_FLOAT_EQ(cell.uMin, c.cell.uMin) << c.layout << "/" << c.image;
        EXPECT_FLOAT_EQ(cell.vMin, c.cell.vMin) << c.layout << "/" << c.image;
        EXPECT_FLOAT_EQ(cell.uMax, c.cell.uMax) << c.layout << "/" << c.image;
        EXPECT_FLOAT_EQ(cell.vMax, c.cell.vMax) << c.layout << "/" << c.image;
    }
}

class FlareTest : public CameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        time->SetCaptureFramerate(60);
        time->Update();
    }
    void TearDown() override
    {
        SetRaycastInterface(nullptr);
        CameraTest::TearDown();
        for (Object* object : objects)
            DestroyOneObject(object);
        SetManagerInSlot(kManagerSlotTimeManager, nullptr);
        DestroyOneObject(time);
    }

    Flare* MakeFlare(Texture* texture = nullptr)
    {
        Flare* flare = NewObject<Flare>();
        flare->SetTexture(texture);
        objects.push_back(flare);
        return flare;
    }

    // An active game object with a lens flare of the flare, at the position and layer.
    LensFlare& MakeLensFlare(Flare* flare, const Vector3f& position, int layer = 0)
    {
        GameObject* go = NewObject<GameObject>();
        go->SetName("flare");
        go->AttachComponent(*NewObject<Transform>());
        go->GetTransform().SetPosition(position);
        go->SetLayer(layer);
        LensFlare* lens = NewObject<LensFlare>();
        lens->SetFlare(flare);
        go->AttachComponent(*lens);
        go->Activate();
        return *lens;
    }

    Camera& MakeFlareCamera()
    {
        Camera& camera = MakeCamera("eye");
        camera.GetGameObject().AttachComponent(*NewObject<FlareLayer>());
        GetRenderManager().SetCurrentCamera(&camera);
        return camera;
    }

    // Frames until the fade of the flare reaches the value (within the float steps' rounding).
    int FramesUntil(const Camera& camera, int handle, float value)
    {
        for (int frame = 1; frame <= 1000; ++frame)
        {
            GetFlareManager().Update();
            if (std::abs(GetFlareManager().GetFade(camera, handle) - value) < 1e-5f)
                return frame;
        }
        return -1;
    }

    TimeManager* time = nullptr;
    std::vector<Object*> objects;
};

TEST_F(FlareTest, TheInsetIsHalfATexelAndNoneWithoutATexture)
{
    Texture2D* texture = NewObject<Texture2D>();
    objects.push_back(texture);
    ASSERT_TRUE(texture->InitTexture(64, 64, kTexFormatARGB32, 0, 1));
    EXPECT_EQ(MakeFlare(texture)->GetInset(), Vector2f(1.0f / 128.0f, 1.0f / 128.0f));
    EXPECT_EQ(MakeFlare()->GetInset(), Vector2f(0.0f, 0.0f));
}

TEST_F(FlareTest, ElementsLieOnTheLineThroughTheCentreAndTakeTheLightsColour)
{
    Flare* flare = MakeFlare();
    std::vector<FlareElement>& elements = flare->GetElements();
    elements.assign(3, FlareElement());
    elements[0].m_Rotate = true;  // rotated, at the light
    elements[0].m_Zoom = false;
    elements[1].m_Position = 2.0f;  // mirrored through the centre
    elements[1].m_UseLightColor = false;
    elements[1].m_Color = ColorRGBAf(1.0f, 0.5f, 0.0f, 1.0f);
    elements[2].m_Fade = false;
    FlareVertex v[12];
    const ColorRGBAf light(1.0f, 1.0f, 0.5f, 1.0f);

    // At the screen centre a rotated element turns as if the light were to the right.
    ASSERT_EQ(flare->BuildVertices(Vector3f(0, 0, -10), 0.5f, light, false, v, 3), 12);
    const float s = 0.5f * -10 * 0.01f;
    EXPECT_EQ(v[0].position, Vector3f(-1.4f * s, 0, -10));
    EXPECT_EQ(v[1].position, Vector3f(0, -1.4f * s, -10));

    flare->BuildVertices(Vector3f(2, 1, -10), 0.5f, light, true, v, 3);
    // Position 2 sits mirrored through the centre, zoomed by the brightness.
    const float zoomed = s * 0.5f;
    EXPECT_EQ(v[4].position, Vector3f(-2 - zoomed, -1 - zoomed, -10));
    // Its own colour times the brightness, red and blue exchanged for the device.
    EXPECT_EQ(v[4].color, ColorRGBA32::FromColorRGBAf(ColorRGBAf(0.0f, 0.25f, 0.5f, 0.5f)));
    // The light's colour times the element's (1, 1, 1, 0), without fading.
    EXPECT_EQ(v[8].color, ColorRGBA32::FromColorRGBAf(ColorRGBAf(0.5f, 1.0f, 1.0f, 0.0f)));
    // Layout 0, image 0: the top half, v flipped.
    EXPECT_EQ(v[8].uv, Vector2f(1.0f, 1.0f));
    EXPECT_EQ(v[10].uv, Vector2f(0.0f, 0.5f));
}

TEST_F(FlareTest, FadesFollowVisibilityAtTheFadeSpeed)
{
    Camera& camera = MakeFlareCamera();
    // In view ahead of the camera (it looks along +z), fade speed 3 at 60 frames a second.
    LensFlare& lens = MakeLensFlare(MakeFlare(), Vector3f(0, 0, 10));
    const int handle = lens.GetHandle();
    ASSERT_NE(handle, -1);
    EXPECT_EQ(FramesUntil(camera, handle, 1.0f), 20);
    lens.GetGameObject().GetTransform().SetPosition(Vector3f(100, 0, 10));  // out of view
    EXPECT_EQ(FramesUntil(camera, handle, 0.0f), 40);

    // Layer 2 is among the default ignore layers (6): the entry is never updated.
    LensFlare& ignored = MakeLensFlare(MakeFlare(), Vector3f(0, 0, 10), 2);
    GetFlareManager().Update();
    EXPECT_EQ(GetFlareManager().GetFade(camera, ignored.GetHandle()), 0.0f);

    // A removed flare's entry is taken again, from fade 0.
    lens.GetGameObject().GetTransform().SetPosition(Vector3f(0, 0, 10));
    GetFlareManager().Update();
    ASSERT_GT(GetFlareManager().GetFade(camera, handle), 0.0f);
    lens.SetEnabled(false);
    LensFlare& next = MakeLensFlare(MakeFlare(), Vector3f(0, 0, 10));
    EXPECT_EQ(next.GetHandle(), handle);
    EXPECT_EQ(GetFlareManager().GetFade(camera, handle), 0.0f);
}

TEST_F(FlareTest, ObjectsInTheWayHideAFlareUnlessTheirLayerIsIgnored)
{
    Camera& camera = MakeFlareCamera();
    LensFlare& lens = MakeLensFlare(MakeFlare(), Vector3f(0, 0, 10));
    WallRaycast wall;
    SetRaycastInterface(&wall);
    wall.wallLayers = 1u << 0;  // a wall on layer 0 occludes
    EXPECT_EQ(FramesUntil(camera, lens.GetHandle(), 1.0f), -1);
    wall.wallLayers = 1u << 1;  // on layer 1, one of the ignored layers, it does not
    EXPECT_EQ(FramesUntil(camera, lens.GetHandle(), 1.0f), 20);

    // A camera without a flare layer has no fades.
    Camera& plain = MakeCamera("plain");
    EXPECT_EQ(GetFlareManager().GetFade(plain, lens.GetHandle()), -1.0f);
}

class HaloTest : public CameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        halos = CreateManagerInSlot<HaloManager>(kManagerSlotHaloManager);
    }
    void TearDown() override
    {
        CameraTest::TearDown();
        SetManagerInSlot(kManagerSlotHaloManager, nullptr);
        DestroyOneObject(halos);
    }

    HaloManager* halos = nullptr;
};

TEST_F(HaloTest, HandlesCountOnFromTheLastRecord)
{
    EXPECT_EQ(halos->AddHalo(), 1);
    EXPECT_EQ(halos->AddHalo(), 2);
    EXPECT_EQ(halos->AddHalo(), 3);
    halos->RemoveHalo(2);
    ASSERT_EQ(halos->GetHalos().size(), 2u);
    EXPECT_EQ(halos->GetHalos()[0].handle, 1);
    EXPECT_EQ(halos->GetHalos()[1].handle, 3);
    EXPECT_EQ(halos->AddHalo(), 4);
}

TEST_F(HaloTest, NearHalosFadeAndHalosBehindOrOutOfTheMaskAreLeftOut)
{
    struct Case
    {
        float distance;
        uint32_t cullingMask;
        int drawn;
        uint8_t red;
    };
    // Size 5: at 7.5 the fade is 128 (200 * 129 >> 8 = 100); from 10 on full colour; at 4 not drawn.
    const Case cases[] = {
        {7.5f, ~0u, 1, 100}, {10.0f, ~0u, 1, 200}, {30.0f, ~0u, 1, 200}, {4.0f, ~0u, 0, 0}, {10.0f, ~2u, 0, 0},
    };
    Matrix4x4f view;
    view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));  // looking along +z
    for (const Case& c : cases)
    {
        const int handle = halos->AddHalo();
        halos->UpdateHalo(handle, Vector3f(1, 2, c.distance), ColorRGBA32(200, 100, 50, 255), 5.0f, 2u);
        FlareVertex strip[HaloManager::kVerticesPerHalo];
        ASSERT_EQ(halos->BuildHaloVertices(view, c.cullingMask, false, strip, 1), c.drawn) << c.distance;
        halos->RemoveHalo(handle);
        if (c.drawn == 0)
            continue;
        EXPECT_EQ(strip[0].color.r, c.red) << c.distance;
        // The centre sits a third of the size nearer; the rim, each point followed by the centre.
        EXPECT_FLOAT_EQ(strip[0].position.z, -c.distance + 0.333f * 5.0f);
        EXPECT_EQ(strip[2].position, Vector3f(1 - 5, 2, -c.distance));
        EXPECT_EQ(strip[2].uv, Vector2f(0.0f, 0.5f));
        EXPECT_EQ(strip[3].position, strip[0].position);
        EXPECT_EQ(strip[18].position, Vector3f(1 - 5, 2, -c.distance));
        EXPECT_EQ(strip[20].position, strip[0].position);
    }
}

TEST_F(HaloTest, AHaloComponentKeepsItsRecordAtItsPosition)
{
    GameObject* go = NewObject<GameObject>();
    go->AttachComponent(*NewObject<Transform>());
    Halo* halo = NewObject<Halo>();
    go->AttachComponent(*halo);
    go->SetLayer(3);
    go->Activate();
    ASSERT_EQ(halos->GetHalos().size(), 1u);
    go->GetTransform().SetPosition(Vector3f(4, 5, 6));
    const HaloRecord& record = halos->GetHalos()[0];
    EXPECT_EQ(record.position, Vector3f(4, 5, 6));
    EXPECT_EQ(record.size, 5.0f);
    EXPECT_EQ(record.layerMask, 1u << 3);
    EXPECT_EQ(record.color, ColorRGBA32(128, 128, 128, 255));
    halo->SetEnabled(false);
    EXPECT_TRUE(halos->GetHalos().empty());
}
