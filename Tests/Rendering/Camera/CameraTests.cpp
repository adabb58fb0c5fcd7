/*
 * Tests a camera from its defaults through storage, validity, projection, rays, viewport, copying
 * and the choice of rendering path to a standalone render. The tests get cameras from the fixture
 * and read the results back from the camera, the render manager or a recording device. WriteCamera
 * and ReadCamera form a round trip through a byte array, so a test can check what a second camera
 * holds after loading. Graphics capabilities and the current device are global, so the tests that
 * change them undo that before they end.
 */
#include <cmath>

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Rendering/RenderingTestSupport.h"

namespace
{
typedef dynamic_array<UInt8> Bytes;

// Streams the camera through the write cache into a temporary byte array. FinishWriting has to
// come before the return, because the cache may still hold bytes that have not reached the array.
Bytes WriteCamera(Camera& camera)
{
    Bytes bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    camera.TransferWithStreamedBinaryWrite(write);
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

// Loads the bytes into an existing camera, then calls CheckConsistency so that out-of-range values
// are repaired before a test looks at them. The bytes must outlive the call, since the reader
// works on the caller's array.
void ReadCamera(Camera& camera, const Bytes& bytes)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(kReadWriteFromSerializedFile);
    read.GetCache().Open(&memory, 0, bytes.size());
    camera.TransferWithStreamedBinaryRead(read);
    camera.CheckConsistency();
    // The read has to stop exactly at the end. If reading and writing disagreed on a field or its
    // padding, the final position would differ from the size.
    EXPECT_EQ(read.GetCache().Finish(), bytes.size());
}

// Compares each component on its own with an absolute tolerance. Callers that go back from screen
// to world pass a wider one, because the inverse transform adds rounding.
void ExpectVector(const Vector3f& v, float x, float y, float z, float tolerance = 1e-4f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}
} // namespace

TEST_F(CameraTest, ANewCameraHasTheDefaults)
{
    Camera& camera = MakeCamera("Main");
    EXPECT_EQ(camera.GetClearFlags(), kCameraClearSkybox);
    EXPECT_EQ(camera.GetFov(), 60.0f);
    EXPECT_FLOAT_EQ(camera.GetNear(), 0.3f);
    EXPECT_EQ(camera.GetFar(), 1000.0f);
    EXPECT_EQ(camera.GetNormalizedViewportRect(), Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(camera.GetDepth(), 0.0f);
    // All 32 bits are set, so a new camera leaves out no layer.
    EXPECT_EQ(camera.GetCullingMask(), 0xFFFFFFFFu);
    // The implicit aspect follows the 640 x 480 window as soon as the camera registers.
    EXPECT_FLOAT_EQ(camera.GetAspect(), 640.0f / 480.0f);
    // Nothing but MakeCamera was called, so the camera has registered itself, and without a target
    // texture it belongs to the on-screen list.
    ASSERT_EQ(GetRenderManager().GetOnscreenCameras().size(), 1u);
}

// Sets odd values on one camera, stores it and checks what another camera holds after the load.
// Only the loaded camera is examined, so the test says nothing about what the setters of the
// source do with such values.
TEST_F(CameraTest, StoredValuesOutOfRangeAreRepairedWhenLoaded)
{
    struct Case
    {
        int path;
        bool orthographic;
        float zNear, zFar;
        int expectedPath;
        float expectedNear, expectedFar;
    };
    // The path is held between -1 and 2, so 7 becomes 2 and -4 becomes -1. A perspective near
    // plane is raised to at least 0.01, while the orthographic case keeps 0.001. A far plane in
    // front of the near plane is pushed behind it: near 0.01 with far 0.005 gives far 0.02.
    const Case cases[] = {
        {7, false, 0.3f, 1000.0f, 2, 0.3f, 1000.0f},
        {-4, false, 0.3f, 1000.0f, -1, 0.3f, 1000.0f},
        {1, false, 0.001f, 1000.0f, 1, 0.01f, 1000.0f},
        {1, true, 0.001f, 1000.0f, 1, 0.001f, 1000.0f},  // an orthographic near plane may come close
        {1, false, 0.01f, 0.005f, 1, 0.01f, 0.02f},
    };
    Camera& source = MakeCamera("Source");
    Camera& target = MakeCamera("Target");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.zNear << " " << c.zFar);
        // Source and target are shared by all cases, so each case sets all four values and nothing
        // carries over from the one before.
        source.SetRenderingPath(c.path);
        source.SetOrthographic(c.orthographic);
        source.SetNear(c.zNear);
        source.SetFar(c.zFar);
        ReadCamera(target, WriteCamera(source));
        EXPECT_EQ(target.GetStoredRenderingPath(), c.expectedPath);
        EXPECT_FLOAT_EQ(target.GetNear(), c.expectedNear);
        EXPECT_FLOAT_EQ(target.GetFar(), c.expectedFar);
    }
}

// The clear flags, viewport, culling mask and depth differ from the defaults of a new camera. A
// field lost on either side of the round trip would leave the target at its default and fail.
TEST_F(CameraTest, AStoredCameraKeepsItsSettings)
{
    // The second argument is the depth, read back from the target below.
    Camera& source = MakeCamera("Source", 3.0f);
    source.SetClearFlags(kCameraClearSolidColor);
    source.SetNormalizedViewportRect(Rectf(0.25f, 0.0f, 0.5f, 1.0f));
    source.SetCullingMask(0x30u);
    source.SetOrthographic(true);
    source.SetOrthographicSize(7.0f);
    source.SetHDR(true);
    Camera& target = MakeCamera("Target");
    ReadCamera(target, WriteCamera(source));
    EXPECT_EQ(target.GetClearFlags(), kCameraClearSolidColor);
    EXPECT_EQ(target.GetNormalizedViewportRect(), Rectf(0.25f, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ(target.GetCullingMask(), 0x30u);
    EXPECT_TRUE(target.GetOrthographic());
    EXPECT_EQ(target.GetOrthographicSize(), 7.0f);
    EXPECT_EQ(target.GetDepth(), 3.0f);
    EXPECT_TRUE(target.GetHDR());
}

// Each case breaks one setting and expects the same three results: the camera calls itself
// invalid, culling marks its results invalid without logging, and a standalone render returns
// false.
TEST_F(CameraTest, AnInvalidCameraIsNeitherCulledNorRendered)
{
    struct Case
    {
        const char* what;
        std::function<void(Camera&)> spoil;
    };
    // A NaN compares false with every number, so a check such as width <= 0 would let it pass; the
    // validity test has to reject it as well. The case off the target starts at x = 1, the right
    // edge, so no width is left after clipping.
    const Case cases[] = {
        {"width 0", [](Camera& c) { c.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.0f, 1.0f)); }},
        {"off the target", [](Camera& c) { c.SetNormalizedViewportRect(Rectf(1.0f, 0.0f, 1.0f, 1.0f)); }},
        {"near equals far", [](Camera& c) { c.SetNear(5.0f); c.SetFar(5.0f); }},
        {"no field of view", [](Camera& c) { c.SetFov(0.0f); }},
        {"orthographic size 0", [](Camera& c) { c.SetOrthographic(true); c.SetOrthographicSize(0.0f); }},
        {"NaN viewport", [](Camera& c) { c.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, std::nanf(""), 1.0f)); }},
        {"NaN far plane", [](Camera& c) { c.SetFar(std::nanf("")); }},
        {"NaN field of view", [](Camera& c) { c.SetFov(std::nanf("")); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh camera for each case keeps one spoiled setting from hiding behind another.
        Camera& camera = MakeCamera(c.what);
        c.spoil(camera);
        EXPECT_FALSE(camera.IsValidToRender());
        // Emptied just before the cull, so only messages logged by Cull itself can fail the check.
        // Messages from creating or spoiling the camera do not count.
        CameraMessages().clear();
        CameraCullResults results;
        camera.Cull(results);
        EXPECT_FALSE(results.isValid);
        EXPECT_TRUE(CameraMessages().empty());
        EXPECT_FALSE(camera.StandaloneRender());
    }
}

// A camera remembers the last custom projection whose near plane was not tilted and hands it out
// for the skybox. The test sets a plain matrix, then a tilted one, and finally resets both.
TEST_F(CameraTest, TheSkyboxKeepsTheLastProjectionWithoutAnObliqueNearPlane)
{
    Camera& camera = MakeCamera("Main");
    const Matrix4x4f implicit = camera.GetImplicitProjectionMatrix(camera.GetNear());
    // With no custom matrix set, the projection is the implicit one, so the two agree exactly.
    EXPECT_EQ(implicit.Get(0, 0), camera.GetProjectionMatrix().Get(0, 0));

    Matrix4x4f custom;
    custom.SetPerspective(40.0f, 2.0f, camera.GetNear(), camera.GetFar());
    camera.SetProjectionMatrix(custom);
    Matrix4x4f oblique = custom;
    // In a plain perspective matrix x has no influence on depth and this element is 0. Any other
    // value tilts the near plane, which is what marks the matrix as oblique.
    oblique.Get(2, 0) = 0.1f;
    camera.SetProjectionMatrix(oblique);

    EXPECT_EQ(camera.GetProjectionMatrix().Get(2, 0), 0.1f);
    // Asks with the same near distance that the custom matrix was built with, so all 16 elements
    // can be compared with it.
    const Matrix4x4f skybox = camera.GetImplicitProjectionMatrix(camera.GetNear());
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(skybox[i], custom[i], 1e-4f) << i;

    // The reset must also drop the remembered matrix. Otherwise element (0, 0) would stay near
    // 1.374 (40 degrees at aspect 2) instead of returning to about 1.299 (60 degrees at 4:3).
    camera.ResetProjectionMatrix();
    EXPECT_NEAR(camera.GetImplicitProjectionMatrix(camera.GetNear()).Get(0, 0), implicit.Get(0, 0), 1e-6f);
}

TEST_F(CameraTest, ProjectionNearComesFromTheMatrixOnlyForACentredFrustum)
{
    Camera& camera = MakeCamera("Main");
    Matrix4x4f centred;
    // Near 2 and far 50 differ from the camera's own 0.3 and 1000, so the values read below can
    // only come from the matrix.
    centred.SetPerspective(60.0f, 1.0f, 2.0f, 50.0f);
    camera.SetProjectionMatrix(centred);
    EXPECT_NEAR(camera.GetProjectionNear(), 2.0f, 1e-3f);
    // Rounding in the matrix moves the far distance much more than the near one, hence the wider
    // tolerance.
    EXPECT_NEAR(camera.GetProjectionFar(), 50.0f, 1e-2f);

    Matrix4x4f offCentre;
    // The bounds -1 and 2 are not symmetric, so the distances are not taken from this matrix. The
    // getter falls back to the camera's own near plane, although the matrix was built with 2.
    offCentre.SetFrustum(-1.0f, 2.0f, 1.0f, -1.0f, 2.0f, 50.0f);
    camera.SetProjectionMatrix(offCentre);
    EXPECT_FLOAT_EQ(camera.GetProjectionNear(), camera.GetNear());
}

TEST_F(CameraTest, PointsProjectToPixelsAndBack)
{
    // The camera looks along +z, so the world origin lies 10 units ahead, in the middle of the 640
    // x 480 window. The z of a screen or viewport point is that distance in world units, not a
    // depth value.
    Camera& camera = MakeCameraAt("Main", Vector3f(0.0f, 0.0f, -10.0f));
    bool ok = false;
    const Vector3f centre = camera.WorldToScreenPoint(Vector3f::zero, &ok);
    EXPECT_TRUE(ok);
    ExpectVector(centre, 320.0f, 240.0f, 10.0f);
    ExpectVector(camera.ScreenToWorldPoint(centre), 0.0f, 0.0f, 0.0f, 1e-3f);
    ExpectVector(camera.WorldToViewportPoint(Vector3f::zero), 0.5f, 0.5f, 10.0f);
    // A screen point at distance 0 is the camera itself.
    ExpectVector(camera.ScreenToWorldPoint(Vector3f(100.0f, 50.0f, 0.0f)), 0.0f, 0.0f, -10.0f, 1e-3f);

    // On the camera plane there is no projection.
    const Vector3f onPlane = camera.WorldToScreenPoint(Vector3f(3.0f, 0.0f, -10.0f), &ok);
    // The flag was true from the first call, so the failing call must have written false itself.
    // The point shares its z with the camera, which would mean dividing by a distance of 0; the
    // result is a zero vector instead.
    EXPECT_FALSE(ok);
    EXPECT_EQ(onPlane, Vector3f::zero);
}

TEST_F(CameraTest, RaysOfAnOrthographicCameraAreParallel)
{
    Camera& camera = MakeCameraAt("Main", Vector3f(0.0f, 0.0f, -10.0f));
    camera.SetOrthographic(true);
    const Ray a = camera.ScreenPointToRay(Vector2f(10.0f, 10.0f));
    const Ray b = camera.ScreenPointToRay(Vector2f(600.0f, 400.0f));
    ExpectVector(a.direction, b.direction.x, b.direction.y, b.direction.z, 1e-6f);
    ExpectVector(a.direction, 0.0f, 0.0f, 1.0f);
    // The pixel moves the origin of an orthographic ray, not its direction: the pixel at x = 600
    // starts further right than the one at x = 10.
    EXPECT_GT(b.origin.x, a.origin.x);

    camera.SetOrthographic(false);
    const Ray c = camera.ScreenPointToRay(Vector2f(10.0f, 10.0f));
    const Ray d = camera.ScreenPointToRay(Vector2f(600.0f, 400.0f));
    // In perspective the rays spread. These two pixels lie roughly 80 degrees apart, far beyond
    // the 8 degrees or so that a cosine of 0.99 allows.
    EXPECT_LT(Dot(c.direction, d.direction), 0.99f);
    EXPECT_NEAR(Magnitude(c.direction), 1.0f, 1e-5f);
}

TEST_F(CameraTest, TheViewportIsScaledIntoTheTargetAndClipped)
{
    RenderTexture* texture = static_cast<RenderTexture*>(
        Object::CreateByClassID(ClassID(RenderTexture), 0, kMemBaseObject, kCreateObjectDefault));
    // Reset comes before the sizes, so that the 256 x 256 set afterwards is what the texture
    // keeps.
    texture->Reset();
    texture->SetWidth(256);
    texture->SetHeight(256);
    Camera& camera = MakeCamera("Main");
    camera.SetTargetTexture(texture);
    camera.SetNormalizedViewportRect(Rectf(0.5f, 0.5f, 1.0f, 1.0f));
    // Scaling gives 128, 128 with a size of 256 x 256, which reaches past the texture; clipping
    // leaves 128 x 128.
    EXPECT_EQ(camera.GetScreenViewportRect(true), Rectf(128.0f, 128.0f, 128.0f, 128.0f));
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.0f);
    // A camera with a target renders off-screen.
    EXPECT_EQ(GetRenderManager().GetOffscreenCameras().size(), 1u);
    EXPECT_TRUE(GetRenderManager().GetOnscreenCameras().empty());

    // On the screen, a window not at the origin moves the rect unless the origin is asked for.
    camera.SetTargetTexture(nullptr);
    // Dropping the target moves the camera back from the off-screen list to the on-screen one.
    EXPECT_EQ(GetRenderManager().GetOnscreenCameras().size(), 1u);
    GetRenderManager().SetWindowRect(Rectf(10.0f, 20.0f, 256.0f, 256.0f));
    // The clipped rect of 128, 128 is moved by the window origin: 10 + 128 = 138 and 20 + 128 =
    // 148.
    EXPECT_EQ(camera.GetScreenViewportRect(false), Rectf(138.0f, 148.0f, 128.0f, 128.0f));

    camera.SetPixelRect(Rectf(0.0f, 0.0f, 64.0f, 128.0f));
    // The pixel rect is relative to the window's own corner, so the origin at 10, 20 does not
    // enter: 64 / 256 = 0.25 and 128 / 256 = 0.5. The implicit aspect follows as 64 / 128.
    EXPECT_EQ(camera.GetNormalizedViewportRect(), Rectf(0.0f, 0.0f, 0.25f, 0.5f));
    EXPECT_FLOAT_EQ(camera.GetAspect(), 0.5f);
    camera.SetAspect(3.0f);
    camera.SetPixelRect(Rectf(0.0f, 0.0f, 128.0f, 128.0f));
    // An aspect set by hand is no longer derived from the rect; the square rect would have given
    // 1.
    EXPECT_EQ(camera.GetAspect(), 3.0f);
    // The camera let go of the texture above, so nothing in this test still draws into it when it
    // is destroyed.
    DestroyOneObject(texture);
}

TEST_F(CameraTest, CopyFromTakesThePlaceAndTheSettings)
{
    Camera& source = MakeCameraAt("Source", Vector3f(1.0f, 2.0f, 3.0f));
    // The layer and the position belong to the game object rather than the camera, so CopyFrom has
    // to reach beyond the camera's own fields.
    source.GetGameObject().SetLayer(4);
    source.SetFov(35.0f);
    source.SetCullingMask(0x11u);
    Matrix4x4f custom;
    custom.SetOrtho(-1.0f, 1.0f, -1.0f, 1.0f, 0.5f, 20.0f);
    source.SetProjectionMatrix(custom);
    Camera& copy = MakeCamera("Copy");
    copy.CopyFrom(source);
    ExpectVector(copy.GetGameObject().GetTransform().GetPosition(), 1.0f, 2.0f, 3.0f);
    EXPECT_EQ(copy.GetGameObject().GetLayer(), 4u);
    EXPECT_EQ(copy.GetFov(), 35.0f);
    EXPECT_EQ(copy.GetCullingMask(), 0x11u);
    // The copy must know that its matrix is a custom one, or it would rebuild the projection from
    // its field of view.
    EXPECT_FALSE(copy.IsImplicitProjectionMatrix());
    EXPECT_EQ(copy.GetProjectionMatrix().Get(0, 0), custom.Get(0, 0));
    // The view matrix holds the negated position, and camera space looks down -z, so z changes
    // sign twice: 1, 2, 3 becomes -1, -2, 3.
    ExpectVector(copy.GetWorldToCameraMatrix().GetPosition(), -1.0f, -2.0f, 3.0f);
}

// Runs the transfer with a back end that records a tree of field names, types and flags. The order
// matters as much as the names, because the binary stream is read back in the order it was
// written.
TEST_F(CameraTest, TheStoredLayoutNamesItsFieldsInOrder)
{
    Camera& camera = MakeCamera("Main");
    TypeTree tree;
    ProxyTransfer proxy(tree, kReadWriteFromSerializedFile, &camera, 0);
    camera.TransferWithProxyTransfer(proxy);
    std::vector<std::string> names;
    for (const TypeTree& field : tree.children)
        names.push_back(field.m_Name.c_str());
    // These strings are part of the stored format, spaces and uneven capitals included, so
    // renaming a member in the code must not change them.
    const std::vector<std::string> expected = {
        "m_GameObject", "m_Enabled", "m_ClearFlags", "m_BackGroundColor", "m_NormalizedViewPortRect",
        "near clip plane", "far clip plane", "field of view", "orthographic", "orthographic size", "m_Depth",
        "m_CullingMask", "m_RenderingPath", "m_TargetTexture", "m_TargetDisplay", "m_HDR", "m_OcclusionCulling",
        "m_StereoConvergence", "m_StereoSeparation"};
    EXPECT_EQ(names, expected);
    for (const TypeTree& field : tree.children)
    {
        const std::string name = field.m_Name.c_str();
        const bool flagged = name == "m_ClearFlags" || name == "m_BackGroundColor" || name == "field of view";
        // Checked in both directions: the three named fields must carry the bit and all others
        // must not.
        EXPECT_EQ((field.m_MetaFlag & kMetaFlagClassBit11) != 0, flagged) << name;
        if (name == "orthographic" || name == "m_OcclusionCulling")
        {
            // The flag pads the stream after the field. Without it the float after the one-byte
            // orthographic value would start at an uneven offset.
            EXPECT_NE(field.m_MetaFlag & kMetaFlagAlignBytes, 0) << name;
        }
        if (name == "m_TargetTexture")
        {
            // The target is stored as a reference to a texture, not as the texture's own data.
            EXPECT_EQ(std::string(field.m_Type.c_str()), "PPtr<RenderTexture>");
        }
    }
}

TEST_F(CameraTest, DeferredFallsBackToForwardOrVertexLit)
{
    struct Case
    {
        int stored;
        int shaderCaps;
        int expected;
    };
    // The stored path is only a request. At 30 the deferred request drops to forward, at 10 both
    // deferred and forward drop to vertex lit, and a vertex lit request stays as it is even at 30.
    const Case cases[] = {
        {kRenderingPathPrePass, 30, kRenderingPathForward}, {kRenderingPathPrePass, 10, kRenderingPathVertex},
        {kRenderingPathForward, 10, kRenderingPathVertex},  {kRenderingPathVertex, 30, kRenderingPathVertex},
    };
    Camera& camera = MakeCamera("Main");
    // The capabilities are shared by the whole test program. The checks below are EXPECTs, which
    // carry on after a failure, so the restoring lines are reached; a failing ASSERT would leave
    // the changed values behind.
    const int savedCaps = GetGraphicsCaps().shaderCaps;
    const bool savedDeferred = GetGraphicsCaps().hasDeferredSupport;
    GetGraphicsCaps().hasDeferredSupport = false;
    for (const Case& c : cases)
    {
        camera.SetRenderingPath(c.stored);
        GetGraphicsCaps().shaderCaps = c.shaderCaps;
        EXPECT_EQ(camera.GetRenderingPath(), c.expected) << c.stored << " at " << c.shaderCaps;
    }
    // A device with deferred support keeps a perspective camera deferred while
    // render textures are usable; an orthographic one draws forward.
    const bool savedRenderToTexture = GetGraphicsCaps().hasRenderToTexture;
    GetGraphicsCaps().hasRenderToTexture = true;
    const bool savedRenderTextures = RenderTexture::IsEnabled();
    GetGraphicsCaps().hasDeferredSupport = true;
    GetGraphicsCaps().shaderCaps = 30;
    RenderTexture::SetEnabled(true);
    camera.SetRenderingPath(kRenderingPathPrePass);
    EXPECT_EQ(camera.GetRenderingPath(), kRenderingPathPrePass);
    camera.SetOrthographic(true);
    EXPECT_EQ(camera.GetRenderingPath(), kRenderingPathForward);
    camera.SetOrthographic(false);
    RenderTexture::SetEnabled(false);
    EXPECT_EQ(camera.GetRenderingPath(), kRenderingPathForward);
    // Restored in reverse order, so SetEnabled runs with hasRenderToTexture at the same value as
    // when the saved state was read.
    RenderTexture::SetEnabled(savedRenderTextures);
    GetGraphicsCaps().hasRenderToTexture = savedRenderToTexture;
    GetGraphicsCaps().hasDeferredSupport = savedDeferred;
    GetGraphicsCaps().shaderCaps = savedCaps;
    // No device: no high-dynamic-range target whatever the camera asks.
    camera.SetHDR(true);
    EXPECT_FALSE(camera.GetUsingHDR());
}

TEST_F(CameraTest, AStandaloneRenderLeavesTheDeviceMatricesAsItFoundThem)
{
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    Matrix4x4f projection;
    // A width of 4 gives element (0, 0) the value 2 / 4 = 0.5, which the camera's own projection,
    // about 1.3, cannot be mistaken for.
    projection.SetOrtho(0.0f, 4.0f, 0.0f, 3.0f, -1.0f, 1.0f);
    device.SetProjectionMatrix(projection.GetPtr());
    Camera& camera = MakeCameraAt("Main", Vector3f(0.0f, 0.0f, -10.0f));
    EXPECT_TRUE(camera.StandaloneRender());
    EXPECT_EQ(Matrix4x4f(device.GetProjectionMatrix()).Get(0, 0), projection.Get(0, 0));
    // The test never sets a view matrix, so the view must still have no translation; a camera at z
    // = -10 would have left one behind.
    EXPECT_EQ(Matrix4x4f(device.GetViewMatrix()).GetPosition(), Vector3f::zero);
    // The device lives on this stack frame, so the global pointer is cleared before it goes.
    SetGfxDevice(nullptr);
}
