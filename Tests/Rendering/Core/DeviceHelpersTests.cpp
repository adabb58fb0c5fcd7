/*
 * Tests the helpers that turn float rects into device rects, flip them for the device's origin and
 * load orthographic matrices, along with the snapshots that put device matrices back. A recording
 * device stands in for either graphics API: its constructor takes the conventions and makes it the
 * current device. Screen height and window size come from fixed services, which a test installs by
 * pointer and removes before they leave scope. Expected values are worked out by hand, with NaN
 * and huge inputs among them.
 */
#include "Runtime/RenderingCore/DeviceHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"

namespace
{

// A recording device that keeps its viewport and takes the conventions of any kind.
class ConventionDevice : public RecordingGfxDevice
{
public:
    // Writes the conventions straight into the base class's fields, then installs itself, which is
    // how helpers without a device argument find it. Of two devices in one test, the one built
    // later is current.
    ConventionDevice(GfxDeviceRenderer kind, bool openGLConventions, bool halfTexel)
    {
        m_Renderer = kind;
        m_UsesOpenGLTextureCoords = openGLConventions;
        m_UsesHalfTexelOffset = halfTexel;
        SetGfxDevice(this);
    }
    // Leaves no current device rather than bringing back an earlier one.
    ~ConventionDevice() override { SetGfxDevice(nullptr); }

    // Kept so that helpers which ask the device for its viewport get back what was set; before the
    // first call the size is 0 x 0.
    void SetViewport(int x, int y, int width, int height) override
    {
        viewport[0] = x;
        viewport[1] = y;
        viewport[2] = width;
        viewport[3] = height;
    }
    void GetViewport(int out[4]) const override
    {
        for (int i = 0; i < 4; ++i)
            out[i] = viewport[i];
    }
    void SetInvertProjection(bool invert) { m_InvertProjectionMatrix = invert; }

    int viewport[4] = {0, 0, 0, 0};
};

class FixedScreen : public ScreenManagerInterface
{
public:
    // The height that an upside-down OpenGL device flips against.
    int GetHeight() const override { return 480; }
};

class FixedWindow : public RenderManagerServices
{
public:
    Rectf GetWindowRect() const override { return Rectf(0.0f, 0.0f, 640.0f, 480.0f); }
};

void ExpectRect(const RectInt& r, int x, int y, int width, int height)
{
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.width, width);
    EXPECT_EQ(r.height, height);
}

} // namespace

// Position and far edge are rounded separately and the size is their difference, so rects that
// share an edge before rounding still share it afterwards. The size can therefore differ from the
// rounded input size.
TEST(DeviceHelpers, RoundsTheFarEdgesAndDerivesSizesFromThem)
{
    struct Case
    {
        Rectf in;
        int x, y, width, height;
    };
    // The first case rounds 10.4 to 10 and 110.6 to 111, giving width 101 from 100.2. In the
    // third, y = -2.4 rounds to -2, while its far edge becomes -2.4 + 0.5 = -1.9 and truncates to
    // -1, so a height of 0 turns into 1. NaN counts as 0, hence the height 0 - 2 = -2, and huge
    // values stop at 1073741824 either way.
    const Case cases[] = {
        {Rectf(10.4f, 20.6f, 100.2f, 50.2f), 10, 21, 101, 50},  // far edges 110.6 and 70.8
        {Rectf(0.5f, 0.5f, 1.0f, 1.0f), 1, 1, 1, 1},
        {Rectf(-0.6f, -2.4f, 3.0f, 0.0f), -1, -2, 3, 1},        // the far edge -1.9 truncates toward zero
        {Rectf(128.0f, 128.0f, 128.0f, 128.0f), 128, 128, 128, 128},
        // Stored or script-set nonsense rounds to something, never to an undefined conversion.
        {Rectf(std::nanf(""), 2.0f, 3.0f, std::nanf("")), 0, 2, 0, -2},
        {Rectf(-1e30f, 0.0f, 1e30f, 4.0f), -1073741824, 0, 1073741824, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.in.x << ", " << c.in.y);
        ExpectRect(RectfToRectIntRounded(c.in), c.x, c.y, c.width, c.height);
    }
}

TEST(DeviceHelpers, ScriptViewportsRoundTheCornerAndTruncateTheHalfRaisedSizes)
{
    // Here the size is handled apart from the corner: 99.4 + 0.5 truncates to 99 and 50.6 + 0.5 to
    // 51.
    ExpectRect(RectfToViewportRect(Rectf(10.5f, 2.4f, 99.4f, 50.6f)), 11, 2, 99, 51);
    // Sizes truncate toward zero and are not clamped, so -3 + 0.5 = -2.5 becomes -2 and stays
    // negative.
    ExpectRect(RectfToViewportRect(Rectf(-1.5f, 0.0f, -3.0f, 0.2f)), -1, 0, -2, 0);
    ExpectRect(RectfToViewportRect(Rectf(std::nanf(""), 1e30f, 1e30f, std::nanf(""))), 0, 1073741824, 1073741824, 0);
}

TEST(DeviceHelpers, FlipsRectsOnlyWhereTheDeviceOriginIsAtTheTop)
{
    FixedScreen screen;
    ScreenManagerInterface::Install(&screen);

    ConventionDevice gl(kGfxRendererOpenGL, true, false);
    RectInt rect(0, 0, 800, 100);
    FlipRectForDevice(gl, rect);
    // The device origin is at the bottom here, so the rect comes back unchanged.
    ExpectRect(rect, 0, 0, 800, 100);

    // An OpenGL device rendering upside down flips against the screen.
    gl.SetInvertProjection(true);
    FlipRectForDevice(gl, rect);
    // The new y is the screen height less the rect's far edge: 480 - (0 + 100) = 380.
    ExpectRect(rect, 0, 380, 800, 100);
    ScreenManagerInterface::Install(nullptr);
}

TEST(DeviceHelpers, DirectThreeDFlipsAgainstItsBackBufferUnlessARenderTextureIsActive)
{
    // Declared before the device that will point at it, so it is still alive when the device is
    // destroyed.
    RenderSurfaceBase backBuffer = RenderSurfaceBase::BackBuffer(true);
    backBuffer.width = 800;
    backBuffer.height = 600;
    ConventionDevice d3d(kGfxRendererD3D9, false, true);
    d3d.SetBackBufferColorSurface(&backBuffer);

    RectInt rect(0, 0, 800, 100);
    FlipRectForDevice(d3d, rect);
    // The back buffer's height counts here, with no screen installed: 600 - (0 + 100) = 500.
    ExpectRect(rect, 0, 500, 800, 100);

    // A rect reaching past the top is clamped at row 0.
    RectInt tall(0, 550, 10, 100);
    FlipRectForDevice(d3d, tall);
    // Flipping gives 600 - 650 = -50. The 50 rows beyond the edge are cut from the height as well,
    // which leaves 50.
    ExpectRect(tall, 0, 0, 10, 50);

    // Any active render texture switches the flip off, so the rect must pass through unchanged.
    d3d.SetActiveRenderTextureID(11);
    RectInt target(0, 0, 800, 100);
    FlipRectForDevice(d3d, target);
    ExpectRect(target, 0, 0, 800, 100);
    d3d.SetActiveRenderTextureID(0);
}

TEST(DeviceHelpers, FullScreenOrthoShiftsByHalfATexelOnlyWhereTheDeviceNeedsIt)
{
    ConventionDevice d3d(kGfxRendererD3D9, false, true);
    // The viewport must be set before the matrix is loaded, since the shift is half a texel of its
    // size: 0.5 / 800 across and 0.5 / 600 down.
    d3d.SetViewport(0, 0, 800, 600);

    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, d3d);
    const Matrix4x4f projection(d3d.GetProjectionMatrix());
    // The shifted corner (0.000625, -0.000833) lands on the clip corner.
    const Vector3f corner = projection.MultiplyPoint3(Vector3f(0.5f / 800.0f, -0.5f / 600.0f, 0.0f));
    EXPECT_NEAR(corner.x, -1.0f, 1e-6f);
    EXPECT_NEAR(corner.y, -1.0f, 1e-6f);
    EXPECT_EQ(Matrix4x4f(d3d.GetViewMatrix()).GetPosition(), Vector3f::zero);

    // The third argument turns the shift off even on a device that needs it, so 0, 0 lands exactly
    // on the clip corner.
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, true, d3d);
    const Vector3f unshifted = Matrix4x4f(d3d.GetProjectionMatrix()).MultiplyPoint3(Vector3f::zero);
    EXPECT_FLOAT_EQ(unshifted.x, -1.0f);
    EXPECT_FLOAT_EQ(unshifted.y, -1.0f);
}

TEST(DeviceHelpers, PixelMatrixMovesHalfATexelTowardTheDeviceOrigin)
{
    ConventionDevice d3d(kGfxRendererD3D9, false, true);
    const Rectf rect(0.0f, 0.0f, 200.0f, 100.0f);
    const Matrix4x4f plain = GetPixelOrthoMatrix(rect);

    LoadPixelMatrix(rect, d3d, true, false);
    const Matrix4x4f shifted(d3d.GetProjectionMatrix());
    // Over a width of 200, element (0, 0) is 2 / 200 = 0.01, so half a pixel moves the image by
    // 0.005 in clip space. In y the sign is the opposite one.
    EXPECT_FLOAT_EQ(shifted.Get(0, 3), plain.Get(0, 3) - plain.Get(0, 0) * 0.5f);
    EXPECT_FLOAT_EQ(shifted.Get(1, 3), plain.Get(1, 3) + plain.Get(1, 1) * 0.5f);

    LoadPixelMatrix(rect, d3d, true, true);
    // The last argument reverses the vertical shift, for a target whose origin is at the other
    // end.
    EXPECT_FLOAT_EQ(Matrix4x4f(d3d.GetProjectionMatrix()).Get(1, 3), plain.Get(1, 3) - plain.Get(1, 1) * 0.5f);

    ConventionDevice gl(kGfxRendererOpenGL, true, false);
    LoadPixelMatrix(rect, gl, true, false);
    // A device without the half-texel offset gets the plain matrix, so exact equality is expected.
    EXPECT_EQ(Matrix4x4f(gl.GetProjectionMatrix()).Get(0, 3), plain.Get(0, 3));
}

TEST(DeviceHelpers, WindowPixelMatrixCoversTheRenderManagersWindow)
{
    FixedWindow window;
    RenderManagerServices::Install(&window);
    ConventionDevice gl(kGfxRendererOpenGL, true, false);
    // Takes no arguments: the window comes from the installed service and the device is the
    // current one, set by the constructor above.
    SetupWindowPixelMatrix();
    EXPECT_EQ(gl.viewport[2], 640);
    EXPECT_EQ(gl.viewport[3], 480);
    const Vector3f corner = Matrix4x4f(gl.GetProjectionMatrix()).MultiplyPoint3(Vector3f(640.0f, 480.0f, 0.0f));
    EXPECT_FLOAT_EQ(corner.x, 1.0f);
    EXPECT_FLOAT_EQ(corner.y, 1.0f);
    RenderManagerServices::Install(nullptr);
}

TEST(DeviceHelpers, SnapshotsRestoreTheMatricesAndTheWorldClipPlanes)
{
    ConventionDevice gl(kGfxRendererOpenGL, true, false);
    Matrix4x4f world, view, projection;
    world.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    view.SetTranslate(Vector3f(0.0f, 0.0f, -5.0f));
    projection.SetOrtho(-2.0f, 2.0f, -1.0f, 1.0f, 0.5f, 10.0f);
    // Setting the view resets the world matrix, so the world goes last.
    gl.SetViewMatrix(view.GetPtr());
    gl.SetProjectionMatrix(projection.GetPtr());
    gl.SetWorldMatrix(world.GetPtr());

    // Both snapshots record the same state, but the second covers only view and projection.
    // Restoring it first shows what it leaves alone.
    DeviceMatrixSnapshot all(gl);
    DeviceViewProjectionSnapshot viewProjection(gl);
    const Matrix4x4f identity;
    gl.SetWorldMatrix(identity.GetPtr());
    gl.SetViewMatrix(identity.GetPtr());
    gl.SetProjectionMatrix(identity.GetPtr());

    viewProjection.Restore();
    // The world matrix is still the identity here, because this snapshot does not hold it.
    EXPECT_EQ(Matrix4x4f(gl.GetWorldMatrix()).GetPosition(), Vector3f::zero);
    EXPECT_EQ(Matrix4x4f(gl.GetViewMatrix()).GetPosition(), view.GetPosition());
    all.Restore();
    EXPECT_EQ(Matrix4x4f(gl.GetWorldMatrix()).GetPosition(), world.GetPosition());

    // Left plane x >= -2 and near plane at distance 0.5 in front of a camera at z = 5.
    const BuiltinShaderParamValues& values = gl.GetBuiltinParamValues();
    // A plane is stored as a normal and an offset, with points inside giving a value of at least
    // 0. The left plane x >= -2 therefore reads 1, 0, 0 with w = 2.
    const Vector4f left = values.GetVectorParam(kShaderVecCameraWorldClipPlanes0);
    EXPECT_NEAR(left.x, 1.0f, 1e-5f);
    EXPECT_NEAR(left.w, 2.0f, 1e-5f);
    // The near plane is the fifth of the planes. The view moves the world by -5, so the camera
    // stands at z = 5 looking down -z; the plane lies at z = 4.5 and reads -z + 4.5 >= 0.
    const Vector4f nearPlane = values.GetVectorParam(static_cast<BuiltinShaderVectorParam>(kShaderVecCameraWorldClipPlanes0 + 4));
    EXPECT_NEAR(nearPlane.z, -1.0f, 1e-5f);
    EXPECT_NEAR(nearPlane.w, 4.5f, 1e-5f);
}

TEST(DeviceHelpers, ClipRectKeepsThePartInsideTheLimit)
{
    Rectf inside(-10.0f, -10.0f, 50.0f, 50.0f);
    ClipRect(inside, Rectf(0.0f, 0.0f, 100.0f, 100.0f));
    // The rect spans -10 to 40, so cutting at 0 also shortens it from 50 to 40 instead of just
    // moving it.
    EXPECT_EQ(inside, Rectf(0.0f, 0.0f, 40.0f, 40.0f));

    Rectf outside(150.0f, 10.0f, 20.0f, 20.0f);
    ClipRect(outside, Rectf(0.0f, 0.0f, 100.0f, 100.0f));
    // Starting at 150, beyond the limit of 100, leaves a width of 0 rather than -50. The height is
    // clipped on its own and stays 20.
    EXPECT_EQ(outside.width, 0.0f);
    EXPECT_EQ(outside.height, 20.0f);
}

// Get still returns a usable object when nothing is installed. It reports failure without touching
// the caller's rect and gives an empty window. This relies on other tests removing the services
// they install.
TEST(DeviceHelpers, WithoutARenderManagerThereIsNoWindowAndNoCamera)
{
    Rectf rect(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_FALSE(RenderManagerServices::Get().GetCurrentCameraPixelRect(rect));
    EXPECT_EQ(rect, Rectf(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_TRUE(RenderManagerServices::Get().GetWindowRect().IsEmpty());
}
