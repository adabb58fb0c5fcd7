// Shadow culling and shadow maps: shadow distances, cascade splits, the
// caster volume, which renderers cast, map sizes and budgets, cascade light
// cameras and the shadow keywords.
#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Shadows/ShadowBlur.h"
#include "Runtime/Rendering/Shadows/ShadowMaps.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Shaders/RenderLoopKeywords.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Tests/Rendering/RenderingTestSupport.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// A renderer with a fixed box and layer, registered in the scene registry.
class CasterBox : public RendererBase
{
public:
    // The constructor fills in only the local bounds. The world bounds stay unset until
    // UpdateTransformInfo runs, so a test must let a cull happen before it reads them.
    CasterBox(const Vector3f& centre, int layer) : RendererBase(kRendererMesh), m_Layer(layer)
    {
        m_TransformInfo.localAABB = AABB(centre, Vector3f(0.5f, 0.5f, 0.5f));
        // Marks the bounds as stale, because the box is set up by hand and no transform change
        // will do it.
        m_BoundsDirty = true;
    }
    // The box has no transform, so its local bounds serve unchanged as its world bounds, and the
    // centre given to the constructor is a world position.
    void UpdateTransformInfo() override { m_TransformInfo.worldAABB = m_TransformInfo.localAABB; }
    int GetLayer() const override { return m_Layer; }

private:
    int m_Layer;
};

// Fixture that starts each test from the same shadow settings and undoes its changes to global
// state: the quality manager slot, the device capabilities, the scene renderer registry and the
// global shader keywords. Tests may therefore write to these freely, as long as they go through
// the fixture's teardown.
class ShadowTest : public CameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        // The slot may already hold a quality object. One is made only if it is empty, and
        // madeQuality remembers that this fixture has to destroy it.
        quality = static_cast<QualitySettings*>(GetManagerFromSlot(kManagerSlotQualitySettings));
        if (!quality)
        {
            quality = static_cast<QualitySettings*>(
                Object::CreateByClassID(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
            quality->Reset();
            SetManagerInSlot(kManagerSlotQualitySettings, quality);
            madeQuality = true;
        }
        // The expected numbers in the tests build on these values: a distance of 50, projection 0
        // (close fit) and a single cascade. A test that needs stable fit or more cascades sets
        // them itself.
        quality->SetShadowDistance(50.0f);
        quality->SetShadowProjection(0);
        quality->SetShadowCascades(1);
        // A copy by value, since tests write through the reference that GetGraphicsCaps returns.
        savedCaps = GetGraphicsCaps();
    }
    void TearDown() override
    {
        // The registry holds plain pointers to the boxes, so they must be taken out before
        // boxes.clear() frees them. Going from the highest handle down means that closing the gap
        // after a removal cannot disturb the handles still to be visited.
        for (int handle = GetSceneRendererRegistry().GetNodeCount() - 1; handle >= 0; --handle)
            GetSceneRendererRegistry().RemoveRenderer(handle);
        boxes.clear();
        CameraTest::TearDown();
        if (madeQuality)
        {
            // The slot is emptied before the object is destroyed, so the manager table never
            // points at freed memory. An object that was there before SetUp is left alone, though
            // its shadow settings keep the last values set.
            SetManagerInSlot(kManagerSlotQualitySettings, nullptr);
            DestroyObjectImmediateChecked(quality, true);
        }
        GetGraphicsCaps() = savedCaps;
        GetGlobalShaderKeywords().Reset();
    }

    // Builds a light of the given type with hard shadows. A light needs a game object to give it a
    // position, so a camera's game object is borrowed as the holder.
    Light& MakeLight(int type, const Vector3f& position)
    {
        Camera& holder = MakeCameraAt("Lamp", position);
        // The holder's camera is switched off so that it does not act as a second view beside the
        // one under test.
        holder.SetEnabled(false);
        auto* light = static_cast<Light*>(Object::CreateByClassID(ClassID(Light), 0, kMemBaseObject, kCreateObjectDefault));
        light->Reset();
        light->SetType(type);
        light->SetShadowType(kShadowHard);
        holder.GetGameObject().AttachComponent(*light);
        return *light;
    }

    // Creates a box, registers it and returns a reference that stays valid when more boxes are
    // added: the vector holds unique_ptrs, so its growth moves the pointers and not the boxes.
    CasterBox& AddBox(const Vector3f& centre, int layer = 0)
    {
        boxes.push_back(std::make_unique<CasterBox>(centre, layer));
        GetSceneRendererRegistry().AddRenderer(boxes.back().get());
        return *boxes.back();
    }

    QualitySettings* quality = nullptr;
    // True only if SetUp created the quality object, in which case TearDown clears the slot and
    // destroys it.
    bool madeQuality = false;
    DeviceCapabilities savedCaps;
    // Owns the boxes. The registry refers to them without owning them.
    std::vector<std::unique_ptr<CasterBox>> boxes;
};

TEST_F(ShadowTest, ShadowDistanceSphereOffsetAndFade)
{
    Camera& camera = MakeCamera("Eye");
    camera.SetFar(30.0f);
    EXPECT_FLOAT_EQ(GetShadowDistance(camera), 30.0f);  // the far plane is nearer than the quality level's
    camera.SetFar(100.0f);
    // With the far plane at 100 the quality level's 50 is the smaller of the two and wins.
    EXPECT_FLOAT_EQ(GetShadowDistance(camera), 50.0f);

    // The rows fit k = 0.4 · (1 − fov / 180), held at 0 from 180 degrees on: 90 gives 0.4 · 0.5 =
    // 0.2, while 200 would give a negative value and yields 0.
    struct
    {
        float fov;
        float k;
    } const offsets[] = {{180.0f, 0.0f}, {200.0f, 0.0f}, {0.0f, 0.4f}, {90.0f, 0.2f}};
    for (const auto& row : offsets)
    {
        camera.SetFov(row.fov);
        EXPECT_FLOAT_EQ(GetSphereOffsetFactor(camera), row.k) << row.fov;
    }

    // Stable fit: the sphere sits k·d ahead of the camera with radius (1 − k)·d.
    camera.SetFov(90.0f);
    quality->SetShadowProjection(1);
    Vector3f centre;
    float radius = 0.0f;
    ASSERT_TRUE(CalculateShadowSphere(camera, 50.0f, centre, radius));
    // With fov 90, k is 0.2 and d is 50, so the centre lies 0.2 · 50 = 10 ahead and the radius is
    // 0.8 · 50 = 40.
    EXPECT_NEAR(centre.z, 10.0f, 1e-4f);  // the camera looks along +z
    EXPECT_FLOAT_EQ(radius, 40.0f);
    // Close fit has no sphere. The function reports that by returning false, so callers must check
    // the result before they use centre or radius.
    quality->SetShadowProjection(0);
    EXPECT_FALSE(CalculateShadowSphere(camera, 50.0f, centre, radius));

    Vector4f fade, centreAndType;
    CalculateShadowFadeParams(camera, 0.75f, fade, centreAndType);
    // The x component is one minus the shadow strength: 1 − 0.75 = 0.25.
    EXPECT_FLOAT_EQ(fade.x, 0.25f);
    EXPECT_FLOAT_EQ(fade.y, 2.0f);  // far ÷ shadow distance
    EXPECT_EQ(centreAndType.w, 0.0f);
    // A shadow distance of zero makes far ÷ distance infinite. The test fixes that result together
    // with z = 0 and w = 1, so code that consumes these parameters has to cope with an infinite y.
    quality->SetShadowDistance(0.0f);
    CalculateShadowFadeParams(camera, 0.75f, fade, centreAndType);
    EXPECT_FLOAT_EQ(fade.x, 0.25f);
    EXPECT_EQ(fade.y, std::numeric_limits<float>::infinity());
    EXPECT_EQ(fade.z, 0.0f);
    EXPECT_EQ(fade.w, 1.0f);
}

TEST_F(ShadowTest, CascadeSplitsAndCounts)
{
    // Five entries hold the boundaries of up to four cascades: cascade i runs from entry i to
    // entry i + 1.
    float distances[5] = {}, fractions[5] = {};
    // Each cascade is twice as deep as the one before. Two cascades share the range as 1 : 2, so
    // the first ends at 1/3, which is 1 + 30 / 3 = 11.
    CalculateCascadeSplits(1.0f, 31.0f, 2, distances, fractions);
    EXPECT_FLOAT_EQ(fractions[1], 0.33333334f);
    EXPECT_FLOAT_EQ(distances[1], 11.0f);
    EXPECT_FLOAT_EQ(distances[2], 31.0f);
    // Four cascades share the range as 1 : 2 : 4 : 8, fifteen parts in all. The boundaries fall at
    // 1/15, 3/15 and 7/15, and over a range of 15 the third one is at 7.
    CalculateCascadeSplits(0.0f, 15.0f, 4, distances, fractions);
    EXPECT_FLOAT_EQ(fractions[1], 0.06666667f);
    EXPECT_FLOAT_EQ(fractions[2], 0.2f);
    EXPECT_FLOAT_EQ(fractions[3], 0.46666667f);
    EXPECT_FLOAT_EQ(distances[3], 7.0f);

    Camera& camera = MakeCamera("Eye");
    Light& sun = MakeLight(kLightDirectional, Vector3f::zero);
    Light& lamp = MakeLight(kLightPoint, Vector3f::zero);
    CameraCullResults results;
    // SetupShadowCascades is not handed the camera. It works from the shadowCullData that Cull
    // fills in, so Cull has to come first.
    camera.Cull(results);
    ShadowCullData& data = results.shadowCullData;
    Matrix4x4f matrices[4];
    // Identity matrices make the zeroing visible: a 1 at (0, 0) means the matrix was left alone, a
    // 0 means it was cleared.
    for (Matrix4x4f& m : matrices)
        m.SetIdentity();

    quality->SetShadowCascades(2);
    SetupShadowCascades(sun, data, matrices);
    EXPECT_EQ(data.cascadeCount, 2);
    EXPECT_FLOAT_EQ(data.splitDistances[2], 50.0f);
    // Past the last real split each entry is 1.1 times the previous one: distances go 50, 55, and
    // fractions go 1, 1.1, 1.21. The boundaries thus keep rising even in unused slots.
    EXPECT_FLOAT_EQ(data.splitDistances[3], 50.0f * 1.1f);  // later entries keep growing
    EXPECT_FLOAT_EQ(data.splitFractions[4], 1.1f * 1.1f);
    EXPECT_EQ(matrices[2].Get(0, 0), 0.0f);                   // matrices past the count are zeroed
    EXPECT_EQ(matrices[1].Get(0, 0), 1.0f);
    // Close fit is active, so there are no split spheres. No squared distance lies below minus
    // infinity, so a comparison with w cannot pick such a cascade.
    EXPECT_EQ(data.cascadeSpheres[0].w, -std::numeric_limits<float>::infinity());

    quality->SetShadowCascades(4);
    SetupShadowCascades(sun, data, matrices);
    EXPECT_EQ(data.cascadeCount, 4);
    SetupShadowCascades(lamp, data, matrices);
    EXPECT_EQ(data.cascadeCount, 1);  // a point light has one
    camera.SetOrthographic(true);
    // Cull runs again after the camera changes, because the cull data still describes the camera
    // as it was at the previous call. The reference data names the same object and is refreshed
    // with it.
    camera.Cull(results);
    SetupShadowCascades(sun, results.shadowCullData, matrices);
    EXPECT_EQ(results.shadowCullData.cascadeCount, 1);  // so has an orthographic camera
    EXPECT_FLOAT_EQ(results.shadowCullData.splitDistances[1], 50.0f);
    // Without the collector pass cascades cannot be told apart on screen.
    camera.SetOrthographic(false);
    camera.Cull(results);
    // The quality level still asks for four cascades here, so the drop to one comes from this flag
    // alone. TearDown puts the capabilities back.
    GetGraphicsCaps().shadowFlagA = false;
    SetupShadowCascades(sun, results.shadowCullData, matrices);
    EXPECT_EQ(results.shadowCullData.cascadeCount, 1);
}

TEST_F(ShadowTest, ALightOnAFrustumPlaneAddsThePlaneButNoEdge)
{
    Matrix4x4f projection, view, worldToClip, clipToWorld;
    projection.SetPerspective(60.0f, 1.0f, 1.0f, 20.0f);
    // The perspective projection looks along −z. Flipping z lets the test place its points in
    // front of the camera at positive z.
    view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    worldToClip = projection * view;
    InvertMatrix4x4Full(worldToClip, clipToWorld);
    Plane planes[6];
    ExtractProjectionPlanes(worldToClip, planes);
    const bool noSkip[6] = {};

    // A point light on the left plane (within 0.01) still counts as facing it;
    // one clear of it outside does not, and the plane moves out to hold it.
    auto volume = [&](float leftDistance, Plane out[10]) {
        // Drops a point from inside the frustum onto the left plane by removing its signed
        // distance along the normal, then shifts it by leftDistance. Normals point inwards, so
        // 0.005 lands just inside the plane and −0.5 half a unit outside.
        const Vector3f inside(0.0f, 0.0f, 10.0f);
        const Vector3f onLeft = inside - planes[0].normal * (Dot(planes[0].normal, inside) + planes[0].distance);
        return CalculateShadowCasterCullingPlanes(planes, clipToWorld, Vector3f::zero, 1.0f, 1.0f, kLightPoint,
                                                  onLeft + planes[0].normal * leftDistance, noSkip, out);
    };
    // Looks for the left plane by direction alone. A dot product above 0.9999 allows the normals
    // to differ by less than one degree, and the plane's distance is not compared.
    auto hasLeft = [&](const Plane* out, int count) {
        for (int i = 0; i < count; ++i)
            if (Dot(out[i].normal, planes[0].normal) > 0.9999f)
                return true;
        return false;
    };
    Plane onPlane[10], outside[10];
    const int onPlaneCount = volume(0.005f, onPlane);
    EXPECT_EQ(onPlaneCount, 6);  // every plane, no edge
    EXPECT_TRUE(hasLeft(onPlane, onPlaneCount));
    const int outsideCount = volume(-0.5f, outside);
    EXPECT_EQ(outsideCount, 5);
    EXPECT_FALSE(hasLeft(outside, outsideCount));

    // A directional light straight down the view faces only the far plane.
    Plane sun[10];
    // The vector argument is a direction here, whereas it is a position for the point light above.
    // With a 60 degree view the side normals lean forward and have a dot product of +0.5 with the
    // light direction, and the near plane has +1. The far plane has −1 and is the one facing the
    // light.
    const int sunCount = CalculateShadowCasterCullingPlanes(planes, clipToWorld, Vector3f::zero, 1.0f, 1.0f,
                                                            kLightDirectional, Vector3f(0.0f, 0.0f, 1.0f), noSkip, sun);
    EXPECT_EQ(sunCount, 5);  // the far plane and its four silhouette edges
}

TEST_F(ShadowTest, CastersFollowShadowFlagsLightmapsAndLayers)
{
    // Each of the other boxes differs from this one in a single property that can exclude it, so a
    // wrong result points to the rule that failed.
    CasterBox& plain = AddBox(Vector3f(0.0f, 0.0f, 10.0f));
    CasterBox& noCast = AddBox(Vector3f(1.0f, 0.0f, 10.0f));
    noCast.SetCastShadows(false);
    CasterBox& baked = AddBox(Vector3f(-1.0f, 0.0f, 10.0f));
    // Index 0 is a valid lightmap, so it must count as baked.
    baked.SetLightmapIndex(0);
    CasterBox& otherLayer = AddBox(Vector3f(0.0f, 1.0f, 10.0f), 5);
    Camera& camera = MakeCamera("Eye");
    Light& sun = MakeLight(kLightDirectional, Vector3f::zero);
    // Clears bit 5 in the light's mask, which shuts out the box on layer 5 and leaves the other
    // layers lit.
    sun.SetCullingMask(~(1u << 5));

    CameraCullResults results;
    camera.Cull(results);
    auto casters = [&](bool excludeLightmapped) {
        // CullShadowCasters narrows the lists in place, so each call gets a fresh copy of the
        // visible indices. Otherwise the second call would start from what the first had left
        // over.
        dynamic_array<int> lists[kCullListCount];
        for (int list = 0; list < kCullListCount; ++list)
            lists[list].assign(results.visibleIndices[list].begin(), results.visibleIndices[list].end());
        CullShadowCasters(sun, results.shadowCullData, excludeLightmapped, lists);
        std::vector<const RendererBase*> out;
        // The surviving entries are indices into the culled scene's list of dynamic nodes and have
        // to be translated back to renderers through that same list.
        const RendererCullingList& dynamicList = results.sceneCullParameters.renderers[kCullListDynamic];
        for (int index : lists[kCullListDynamic])
            out.push_back(dynamicList.nodes[index].renderer);
        return out;
    };
    EXPECT_EQ(casters(true), std::vector<const RendererBase*>{&plain});
    // The baked box returns once lightmapped casters are allowed, in the order of registration.
    // The one that casts nothing and the one on layer 5 stay out in both calls.
    EXPECT_EQ(casters(false), (std::vector<const RendererBase*>{&plain, &baked}));
    (void)otherLayer;

    // Close fit with one cascade: every caster keeps mask 1.
    dynamic_array<ShadowCasterData> list(kMemTempAlloc);
    ShadowCasterData caster;
    // Only a pointer to the bounds is stored, so the box must outlive the list. The bounds are
    // current because the cull above has already run.
    caster.worldBounds = &plain.GetTransformInfo().worldAABB;
    caster.cascadeMask = 1;
    list.push_back(caster);
    ShadowCascadeInfo cascade;
    cascade.valid = true;
    // A sphere of radius 1 placed 1000 units to the side, far from the caster at (0, 0, 10). Close
    // fit must ignore it.
    cascade.splitSphereCenter = Vector3f(1000.0f, 0.0f, 0.0f);
    cascade.splitSphereRadius = 1.0f;
    CullCastersByCascade(list, &cascade, 1, Quaternionf(0, 0, 0, 1), Vector3f(0, 0, 1), results.shadowCullData);
    EXPECT_EQ(list[0].cascadeMask, 1u);
    // Stable fit drops a cascade whose sphere the caster cannot reach.
    quality->SetShadowProjection(1);
    // The arguments are the same as before and there is no new Cull, so the changed projection
    // setting alone clears the mask.
    CullCastersByCascade(list, &cascade, 1, Quaternionf(0, 0, 0, 1), Vector3f(0, 0, 1), results.shadowCullData);
    EXPECT_EQ(list[0].cascadeMask, 0u);
}

TEST_F(ShadowTest, ShadowMapSizesAndBudget)
{
    // A reference to the global capabilities, so every row's limits take effect at once.
    DeviceCapabilities& caps = GetGraphicsCaps();
    caps.maxRenderTextureSize = 16384;
    caps.maxCubeMapSize = 16384;
    ShadowCullData data;
    VisibleLight light;
    light.type = kLightDirectional;
    light.screenRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    // Each row gives the view size, the video memory, the largest render texture, the resolution
    // shift, the light type and the part of the screen the light covers. Directional rows start
    // from the longer side times 3.8 (1920 → 7296), go up to a power of two and are then limited
    // and shifted. The minimum is 32 for a directional light, but the spot row ends at 16.
    struct
    {
        float width, height, memoryMB;
        int maxRT, shift, type;
        float rect;
        int expected;
    } const rows[] = {
        {1920, 1080, 512, 16384, 0, kLightDirectional, 1.0f, 4096},  // 7296 → 8192 → 4096
        {1920, 1080, 512, 2048, 0, kLightDirectional, 1.0f, 2048},   // the device's maximum
        {1920, 1080, 256, 16384, 0, kLightDirectional, 1.0f, 2048},  // small video memory
        {640, 480, 512, 16384, 3, kLightDirectional, 1.0f, 512},     // 2432 → 4096 → ÷ 8
        {32, 32, 512, 16384, 3, kLightDirectional, 1.0f, 32},        // 121 → 128 → 16 → minimum 32
        {32, 32, 512, 16384, 3, kLightSpot, 0.5f, 16},
        {1000, 1000, 512, 16384, 0, kLightPoint, 0.3f, 512},
        {1000, 1000, 512, 16384, 0, kLightArea, 1.0f, 128},
    };
    for (const auto& row : rows)
    {
        // Every input that varies is written again for each row, since data, light and caps are
        // shared and would otherwise carry over values from the row before.
        data.viewWidth = row.width;
        data.viewHeight = row.height;
        data.resolutionShift = row.shift;
        caps.videoMemoryMB = row.memoryMB;
        caps.maxRenderTextureSize = row.maxRT;
        light.type = row.type;
        light.screenRect = Rectf(0.0f, 0.0f, row.rect, row.rect);
        EXPECT_EQ(GetShadowMapSize(light, data), row.expected) << row.width << " " << row.type;
    }

    // Four bytes per texel. Widening the first factor makes the whole product 64-bit, so large
    // maps do not overflow an int.
    auto bytes = [](int w, int h) { return int64_t(w) * h * 4; };
    int w = 2048, h = 2048;
    // Width and height are changed in place. Halving both once turns 16 MB into 1024 · 1024 · 4 =
    // 4 MB, which fits.
    EXPECT_TRUE(FitShadowMapToBudget(10000, w, h, bytes));  // 16 MB against a 10 MB budget
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 1024);
    // The previous call shrank both values, so they are set again.
    w = h = 2048;
    EXPECT_FALSE(FitShadowMapToBudget(-1, w, h, bytes));  // nothing fits a negative budget
}

TEST_F(ShadowTest, CascadeBeyondTheShadowDistanceIsInvalid)
{
    Camera& camera = MakeCamera("Eye");
    camera.SetNear(1.0f);
    CameraCullResults results;
    camera.Cull(results);
    ShadowCullData& data = results.shadowCullData;
    // The splits are written by hand so that cascade 0 covers the whole shadow range, independent
    // of the quality level.
    data.splitFractions[0] = 0.0f;
    data.splitFractions[1] = 1.0f;
    const MinMaxAABB receivers(Vector3f(-5, -1, 5), Vector3f(5, 1, 15));
    const Quaternionf down(0.70710677f, 0.0f, 0.0f, 0.70710677f);  // 90° about x: looking along -y
    ShadowCascadeInfo cascade;
    ASSERT_TRUE(SetupDirectionalShadowCascade(data, 0, 512, 512, receivers, receivers, down, cascade));
    // The receivers' centre lands inside the map's depth and texture range.
    Vector3f uv;
    // The receivers' box is centred on (0, 0, 10), so this point must fall strictly inside the
    // map. Results at exactly 0 or 1 would mean the fit has no margin.
    cascade.shadowMatrix.PerspectiveMultiplyPoint3(Vector3f(0, 0, 10), uv);
    EXPECT_GT(uv.x, 0.0f);
    EXPECT_LT(uv.x, 1.0f);
    EXPECT_GT(uv.z, 0.0f);
    EXPECT_LT(uv.z, 1.0f);

    data.shadowDistance = 0.5f;  // nearer than the near plane
    // A separate result object, because the first one has already been set up as valid.
    ShadowCascadeInfo beyond;
    EXPECT_FALSE(SetupDirectionalShadowCascade(data, 0, 512, 512, receivers, receivers, down, beyond));
    EXPECT_FALSE(beyond.valid);
}

TEST_F(ShadowTest, Keywords)
{
    using namespace RenderLoopKeywords;
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    // All of them are switched on first, so the test shows that SetNoShadowsKeywords clears each
    // one and does not merely leave it off.
    for (int keyword : {ShadowsDepth, ShadowsScreen, ShadowsCube, ShadowsSoft, ShadowsSplitSpheres, ShadowsNative})
        keywords.Enable(keyword);
    SetNoShadowsKeywords();
    EXPECT_TRUE(keywords.IsEnabled(ShadowsOff));
    for (int keyword : {ShadowsDepth, ShadowsScreen, ShadowsCube, ShadowsSoft, ShadowsSplitSpheres, ShadowsNative})
        EXPECT_FALSE(keywords.IsEnabled(keyword)) << keyword;

    GetGraphicsCaps().hasNativeShadowMap = true;
    // The last two arguments say whether the shadows are collected into a screen texture and
    // whether soft shadows are allowed. The keywords are global and not reset between the calls
    // below, so each call must also clear what the previous one set.
    SetShadowsKeywords(kLightDirectional, kShadowHard, true, true);
    EXPECT_TRUE(keywords.IsEnabled(ShadowsScreen));
    EXPECT_FALSE(keywords.IsEnabled(ShadowsOff));
    EXPECT_FALSE(keywords.IsEnabled(ShadowsSplitSpheres));
    EXPECT_FALSE(keywords.IsEnabled(ShadowsNative));  // collected: the map is read by the collector, not natively
    // Split spheres belong to stable fit, so the same directional light now gets the keyword it
    // lacked under close fit.
    quality->SetShadowProjection(1);
    SetShadowsKeywords(kLightDirectional, kShadowSoft, true, false);
    EXPECT_TRUE(keywords.IsEnabled(ShadowsSplitSpheres));
    EXPECT_FALSE(keywords.IsEnabled(ShadowsSoft));  // soft shadows not allowed
    // A spot light that is not collected reads its depth map directly, so the native keyword
    // appears. The screen keyword left by the directional light has to go.
    SetShadowsKeywords(kLightSpot, kShadowSoft, false, true);
    EXPECT_TRUE(keywords.IsEnabled(ShadowsDepth));
    EXPECT_TRUE(keywords.IsEnabled(ShadowsNative));
    EXPECT_TRUE(keywords.IsEnabled(ShadowsSoft));
    EXPECT_FALSE(keywords.IsEnabled(ShadowsScreen));
}
TEST_F(ShadowTest, BlurOffsetsScaleWithTheViewAreaAndTheDeviceChoosesTheRotatedBlur)
{
    // The first offset of the blur kernel before scaling. Each result is this value times
    // softness, view factor and texel size.
    const float first[2] = {-0.957152f, -0.387798f};
    // The factor follows the square root of the area: 1280 x 960 has four times the pixels of 640
    // x 480 and gives 2. At 2560 x 1920 the root would be 4 and is held at 2, and at 320 x 240 it
    // would be 0.5 and is raised to 1.
    struct
    {
        float width, height, softness, factor;
    } const rows[] = {
        {640, 480, 4, 1},   {320, 240, 4, 1},  // the area is clamped to at least 640 x 480
        {1280, 960, 4, 2},  {2560, 1920, 4, 2},  // and to at most twice that
        {640, 480, 0, 0},                      // no softness, no offsets
    };
    for (const auto& row : rows)
    {
        Vector4f offsets[8];
        // The texel sizes differ in x and y, so swapping the two axes would show up in the
        // results.
        CalculateShadowBlurOffsets(row.softness, row.width, row.height, 1.0f / 512.0f, 1.0f / 256.0f, offsets);
        const float scale = row.factor * row.softness;
        EXPECT_FLOAT_EQ(offsets[0].x, first[0] * scale / 512.0f) << row.width;
        EXPECT_FLOAT_EQ(offsets[0].y, first[1] * scale / 256.0f) << row.width;
        // The last of the eight offsets is checked as well, so the scaling has to reach the end of
        // the array.
        EXPECT_FLOAT_EQ(offsets[7].x, -0.455428f * scale / 512.0f) << row.width;
        EXPECT_EQ(offsets[3].z, 0.0f);
        EXPECT_EQ(offsets[3].w, 0.0f);
    }
    EXPECT_TRUE(UseRotatedShadowBlur(-1));  // a device missing from the fill-rate table counts as fast
    // The limit is inclusive: 4000 still gets the rotated blur, 3999 does not.
    EXPECT_TRUE(UseRotatedShadowBlur(4000));
    EXPECT_FALSE(UseRotatedShadowBlur(3999));
}
} // namespace
