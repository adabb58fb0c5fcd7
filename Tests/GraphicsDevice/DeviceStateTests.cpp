// The matrix conventions and frame statistics every device shares.

#include "Runtime/GraphicsDevice/DeviceTransformState.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"

#include <gtest/gtest.h>

// The flip is a state and not a toggle, so asking for it twice must give the same matrix as asking
// once. Switching it off must bring back the former elements bit for bit, which is why the
// comparisons use no tolerance.
TEST(DeviceProjection, InvertingTwiceFlipsOnce)
{
    RecordingGfxDevice device;
    Matrix4x4f projection;
    projection.SetPerspective(60.0f, 1.5f, 0.3f, 1000.0f);
    device.SetProjectionMatrix(projection.GetPtr());
    const Matrix4x4f before(device.GetDeviceProjectionMatrix());

    device.SetInvertProjectionMatrix(true);
    device.SetInvertProjectionMatrix(true);
    EXPECT_TRUE(device.GetInvertProjectionMatrix());
    const Matrix4x4f flipped(device.GetDeviceProjectionMatrix());
    // Elements are stored column by column, so 5 is the y scale and 13 the y translation. Element
    // 0, the x scale, must not change with them.
    EXPECT_EQ(flipped[5], -before[5]);
    EXPECT_EQ(flipped[13], -before[13]);
    EXPECT_EQ(flipped[0], before[0]);
    // The x of the projection parameters tells shaders the direction: -1 while flipped, 1
    // otherwise. It has to move together with the matrix.
    EXPECT_EQ(device.GetBuiltinParamValues().GetVectorParam(kShaderVecProjectionParams).x, -1.0f);

    device.SetInvertProjectionMatrix(false);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(device.GetDeviceProjectionMatrix()[i], before[i]) << "element " << i;
    EXPECT_EQ(device.GetBuiltinParamValues().GetVectorParam(kShaderVecProjectionParams).x, 1.0f);
}

TEST(DeviceProjection, NonOpenGLDevicesFlipAndMapDepthToZeroOne)
{
    Matrix4x4f m; // identity
    CalculateDeviceProjectionMatrix(m, false, true);
    // Depth z becomes 0.5 * z + 0.5 * w, which puts 0.5 into elements 10 and 14, and the flip
    // turns element 5 from 1 into -1.
    const float expected[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], expected[i]) << "element " << i;

    Matrix4x4f ortho;
    ortho.SetOrtho(-1, 1, -1, 1, 1, 3); // depth -1..1 from z = -1 to z = -3
    Matrix4x4f device = ortho;
    // Without the flip only depth changes: the near plane's -1 becomes 0.5 * -1 + 0.5 = 0 and the
    // far plane's 1 stays 1.
    CalculateDeviceProjectionMatrix(device, false, false);
    EXPECT_NEAR(device.MultiplyPoint3(Vector3f(0, 0, -1)).z, 0.0f, 1e-6f);
    EXPECT_NEAR(device.MultiplyPoint3(Vector3f(0, 0, -3)).z, 1.0f, 1e-6f);

    Matrix4x4f gl = ortho;
    // With the OpenGL argument set the matrix must come back untouched, even though the flip is
    // asked for as well.
    CalculateDeviceProjectionMatrix(gl, true, true);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(gl[i], ortho[i]) << "element " << i;
}

TEST(DeviceTransformState, WorldViewIsRecomputedOnlyAfterAChange)
{
    RecordingGfxDevice device;
    Matrix4x4f view, world;
    view.SetTranslate(Vector3f(0, 0, -10));
    world.SetTranslate(Vector3f(1, 2, 3));
    // The view goes first because setting it resets the world matrix; in the other order the
    // translation by (1, 2, 3) would be lost.
    device.SetViewMatrix(view.GetPtr());
    EXPECT_TRUE(Matrix4x4f(device.GetWorldMatrix()).IsIdentity()); // a new view resets the world
    device.SetWorldMatrix(world.GetPtr());

    float worldView[16];
    device.GetWorldViewMatrix(worldView);
    EXPECT_EQ(Matrix4x4f(worldView).GetPosition(), Vector3f(1, 2, -7));

    // The built-in view is read only when world or view changed since.
    device.GetBuiltinParamValues().GetWritableMatrixParam(kShaderMatView).SetIdentity();
    // The built-in view is now the identity, but no setter ran, so the kept product with z = 3 -
    // 10 = -7 is returned.
    device.GetWorldViewMatrix(worldView);
    EXPECT_EQ(Matrix4x4f(worldView).GetPosition(), Vector3f(1, 2, -7));
    // Setting the same world again counts as a change even though its values are equal. The
    // product is then rebuilt from the identity view, which gives z = 3.
    device.SetWorldMatrix(world.GetPtr());
    device.GetWorldViewMatrix(worldView);
    EXPECT_EQ(Matrix4x4f(worldView).GetPosition(), Vector3f(1, 2, 3));
}

// Setting the view must also refresh the combined matrix. The view moves the origin to x = 1 and
// the projection doubles it to 2, while z = 0 is mapped to 0.5 * 0 + 0.5 = 0.5.
TEST(DeviceTransformState, ViewProjectionFollowsTheView)
{
    RecordingGfxDevice device;
    Matrix4x4f projection;
    projection.SetScale(Vector3f(2, 2, 2));
    device.SetProjectionMatrix(projection.GetPtr());
    Matrix4x4f view;
    view.SetTranslate(Vector3f(1, 0, 0));
    device.SetViewMatrix(view.GetPtr());
    const BuiltinShaderParamValues& builtins = device.GetBuiltinParamValues();
    EXPECT_EQ(builtins.GetMatrixParam(kShaderMatView).GetPosition(), Vector3f(1, 0, 0));
    // Matrix 1 is the device projection, its depth already mapped to 0..1.
    EXPECT_EQ(builtins.GetMatrixParam(kShaderMatViewProj).GetPosition(), Vector3f(2, 0, 0.5f));
}

TEST(GfxDeviceStats, ScreenParamsKeepByteSizesThatAreNotGiven)
{
    GfxDeviceStats stats;
    EXPECT_EQ(stats.GetScreenStats().screenBytes, 49152);
    // A -1 keeps the stored value, so the 12 bytes per pixel here come from the defaults.
    stats.SetScreenParams(800, 600, -1, -1, -1, -1);
    EXPECT_EQ(stats.GetScreenStats().screenBytes, 800 * 600 * 12);
    // Samples multiply the back buffer and depth sizes but not the front buffer's: (4 + 4) * 4 + 3
    // = 35 bytes per pixel.
    stats.SetScreenParams(1920, 1080, 4, 3, 4, 4);
    EXPECT_EQ(stats.GetScreenStats().screenBytes, 1920 * 1080 * ((4 + 4) * 4 + 3));
    EXPECT_EQ(stats.GetScreenStats().frontBufferBytes, 3);
    // The three -1 arguments keep 4, 3 and 4 from the call before, which gives (4 + 4) * 1 + 3 =
    // 11 bytes per pixel.
    stats.SetScreenParams(1920, 1080, -1, -1, -1, 0); // no multisampling counts once
    EXPECT_EQ(stats.GetScreenStats().screenBytes, 1920 * 1080 * 11);
    // 2^28 pixels of (16 + 16) * 8 + 16 = 272 bytes are far more than a signed 32-bit count can
    // hold.
    stats.SetScreenParams(16384, 16384, 16, 16, 16, 8); // saturates instead of wrapping
    EXPECT_EQ(stats.GetScreenStats().screenBytes, INT32_MAX);
}

TEST(GfxDeviceStats, CountersMoveOnlyWhileActiveAndSurviveASavedBracket)
{
    RecordingGfxDevice device;
    // Nothing has begun the frame statistics yet, so neither the draw nor the batch may be
    // counted.
    device.Draw(30, kPrimitiveTriangles);
    device.AddBatchingStats(10, 20, 3);
    EXPECT_EQ(device.GetFrameStats().GetDrawStats().calls, 0);
    EXPECT_EQ(device.GetFrameStats().GetDrawStats().batches, 0);

    device.BeginFrameStats();
    // 30 triangle indices make 10 triangles and 8 quad indices make 4, hence 14 triangles and 38
    // vertices. The batching call adds one batch of 3 calls and leaves the triangle and vertex
    // counts to the draws.
    device.Draw(30, kPrimitiveTriangles);
    device.Draw(8, kPrimitiveQuads);
    device.AddBatchingStats(10, 20, 3);
    const GfxDeviceStats::DrawStats& draw = device.GetFrameStats().GetDrawStats();
    EXPECT_EQ(draw.calls, 2);
    EXPECT_EQ(draw.tris, 14);
    EXPECT_EQ(draw.trisSent, 14);
    EXPECT_EQ(draw.verts, 38);
    EXPECT_EQ(draw.batches, 1);
    EXPECT_EQ(draw.batchedCalls, 3);

    // Work inside a saved bracket does not count.
    device.SaveDrawStats();
    device.Draw(300, kPrimitiveTriangles);
    device.RestoreDrawStats();
    EXPECT_EQ(device.GetFrameStats().GetDrawStats().calls, 2);
    EXPECT_TRUE(device.GetFrameStats().IsActive()); // the bracket leaves the flag alone

    device.EndFrameStats();
    EXPECT_FALSE(device.GetFrameStats().IsActive());
    EXPECT_GE(device.GetFrameStats().GetRenderTime(), 0.0f);
    device.GetFrameStats().SetScreenParams(800, 600, -1, -1, -1, -1);
    device.ResetFrameStats();
    EXPECT_EQ(device.GetFrameStats().GetDrawStats().calls, 0);
    EXPECT_EQ(device.GetFrameStats().GetDrawStats().tris, 0);
    EXPECT_EQ(device.GetFrameStats().GetScreenStats().width, 800); // the screen block stays
}

TEST(GfxDevice, PrimitiveCountsPerTopology)
{
    // Quads count as two triangles per four indices, so 8 give 4. A strip of n indices has n - 2
    // triangles or n - 1 lines, and inputs too short for one primitive must give 0 rather than a
    // negative count.
    const struct
    {
        GfxPrimitiveType type;
        int indices;
        int primitives;
    } cases[] = {{kPrimitiveTriangles, 9, 3}, {kPrimitiveTriangleStripDeprecated, 6, 4},
                 {kPrimitiveTriangleStripDeprecated, 1, 0}, {kPrimitiveQuads, 8, 4},
                 {kPrimitiveLines, 6, 3}, {kPrimitiveLineStrip, 6, 5}, {kPrimitiveLineStrip, 0, 0},
                 {kPrimitivePoints, 7, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(GetPrimitiveCount(c.indices, c.type), c.primitives) << int(c.type) << " " << c.indices;
}
