// The base bodies of the device interface and the state cache every device
// shares, seen through a device that records what reaches it.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/PluginRenderEvents.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include <thread>

namespace
{
// Builds the descriptor afresh on each call, so tests that compare two of them show that equal
// contents, and not the same object, find a cached record. This needs the padding bytes to come
// out the same every time.
GfxBlendState AlphaBlend()
{
    GfxBlendState state;
    state.srcBlend = 5;
    state.dstBlend = 10;
    state.srcBlendAlpha = 1;
    state.dstBlendAlpha = 10;
    state.renderTargetWriteMask = kColorWriteAll;
    return state;
}
} // namespace

TEST(GfxDeviceStateCache, ByteIdenticalDescriptorsShareOneRecordAndOneByteMakesAnother)
{
    RecordingGfxDevice device;
    const DeviceBlendState* first = device.CreateBlendState(AlphaBlend());
    const DeviceBlendState* again = device.CreateBlendState(AlphaBlend());
    EXPECT_EQ(first, again);
    // The second request was answered from the cache, so the device's own creation ran once.
    EXPECT_EQ(device.blendCreations, 1);
    const GfxBlendState expected = AlphaBlend();
    // The record keeps a copy of the whole descriptor, padding included.
    EXPECT_EQ(std::memcmp(&first->sourceState, &expected, sizeof(GfxBlendState)), 0);

    // Every byte counts, the padding after the write mask included.
    GfxBlendState padded = AlphaBlend();
    // Reaches past the named fields to change a byte that no field covers.
    reinterpret_cast<uint8_t*>(&padded)[25] = 1;
    GfxBlendState alphaToMask = AlphaBlend();
    alphaToMask.alphaToMask = 1;
    const DeviceBlendState* other = device.CreateBlendState(padded);
    const DeviceBlendState* third = device.CreateBlendState(alphaToMask);
    EXPECT_NE(other, first);
    EXPECT_NE(third, first);
    EXPECT_NE(third, other);
    // One creation for the shared record and one for each of the two variants.
    EXPECT_EQ(device.blendCreations, 3);

    GfxDepthState depth;
    depth.depthWrite = 1;
    depth.depthFunc = 4;
    EXPECT_EQ(device.CreateDepthState(depth), device.CreateDepthState(depth));
    GfxRasterState raster;
    // Negative zero equals zero as a number but differs in its sign bit. The cache compares bytes,
    // so it makes a second record.
    raster.slopeScaledDepthBias = -0.0f;
    EXPECT_NE(device.CreateRasterState(raster), device.CreateRasterState(GfxRasterState()));
}

// The engine's mask bits are translated once, when the record is created, and the record carries
// the result. Red becomes 1, green 2, blue 4 and alpha 8, so red with alpha gives 1 + 8 = 9.
TEST(GfxDeviceStateCache, ColorMaskIsReorderedRedFirst)
{
    const struct
    {
        uint8_t engine;
        uint32_t api;
    } cases[] = {{kColorWriteR, 1}, {kColorWriteG, 2}, {kColorWriteB, 4}, {kColorWriteA, 8}, {kColorWriteAll, 15},
                 {kColorWriteR | kColorWriteA, 9}};
    RecordingGfxDevice device;
    for (const auto& c : cases)
    {
        GfxBlendState state;
        state.renderTargetWriteMask = c.engine;
        // The cast holds because this device creates its blend states as BlendRecord.
        const auto* record = static_cast<const RecordingGfxDevice::BlendRecord*>(device.CreateBlendState(state));
        EXPECT_EQ(record->apiWriteMask, c.api) << int(c.engine);
    }
}

// A setter passes a call on only if the state or the value given with it differs from what was
// last applied.
TEST(GfxDeviceStateCache, SettersSkipTheCurrentStateUntilInvalidated)
{
    RecordingGfxDevice device;
    const DeviceBlendState* blend = device.CreateBlendState(AlphaBlend());
    device.SetBlendState(blend, 0.5f);
    device.SetBlendState(blend, 0.5f);
    EXPECT_EQ(device.CountCalls("SetBlendState"), 1);
    device.SetBlendState(blend, 0.25f); // a new alpha reference is a change
    EXPECT_EQ(device.CountCalls("SetBlendState"), 2);
    // Forgets what was applied without changing any state, so the same pair has to reach the
    // device again.
    device.InvalidateState();
    device.SetBlendState(blend, 0.25f);
    EXPECT_EQ(device.CountCalls("SetBlendState"), 3);

    const DeviceStencilState* stencil = device.CreateStencilState(GfxStencilState());
    device.SetStencilState(stencil, 1);
    device.SetStencilState(stencil, 1);
    // The reference value belongs to the comparison: 1, 1, 2 on one state makes two calls.
    device.SetStencilState(stencil, 2);
    EXPECT_EQ(device.CountCalls("SetStencilState"), 2);

    // A plug-in may have changed anything: both brackets forget the applied state.
    const DeviceDepthState* depth = device.CreateDepthState(GfxDepthState());
    device.SetDepthState(depth);
    device.BeforePluginEvent();
    device.SetDepthState(depth);
    device.AfterPluginEvent();
    device.SetDepthState(depth);
    // Nothing has happened since the line above, so this call is skipped. The three before it
    // count: the first, and one after each bracket.
    device.SetDepthState(depth);
    EXPECT_EQ(device.CountCalls("SetDepthState"), 3);
}

// The two lowest bits carry the normalization and the bit worth 4 the backface flag. Type 6 is 4 +
// 2 and gives "2 true"; 8 | 2 gives "2 false", since higher bits are dropped.
TEST(GfxDevice, WorldMatrixAndTypeSplitsTheTypeIntoNormalizationAndBackface)
{
    const struct
    {
        int type;
        const char* call;
    } cases[] = {{0, "SetNormalizationBackface 0 false"},
                 {6, "SetNormalizationBackface 2 true"},
                 {5, "SetNormalizationBackface 1 true"},
                 {3, "SetNormalizationBackface 3 false"},
                 {8 | 2, "SetNormalizationBackface 2 false"}};
    for (const auto& c : cases)
    {
        // A new device for each row, so the call list holds this row's two calls alone.
        RecordingGfxDevice device;
        device.SetWorldMatrixAndType(Matrix4x4f::identity.GetPtr(), c.type);
        ASSERT_EQ(device.calls.size(), 2u);
        EXPECT_EQ(device.calls[0], "SetWorldMatrix");
        EXPECT_EQ(device.calls[1], c.call) << c.type;
    }
}

TEST(GfxDevice, TextureAndComputeBufferIDsCountFromTheirOwnStarts)
{
    // The counters are the process's, not a device's: a test that ran earlier in
    // this program may have taken IDs already, so only a fresh process sees 11 and 1.
    RecordingGfxDevice device;
    const TextureID first = device.CreateTextureID();
    // A lower bound only, since the counter may already have moved on.
    EXPECT_GE(first, 11);
    EXPECT_EQ(device.CreateTextureID(), first + 1);
    device.FreeTextureID(first + 1);
    EXPECT_EQ(device.CreateTextureID(), first + 2); // never reused
    const ComputeBufferID firstBuffer = device.CreateComputeBufferID();
    // Compute buffers have a counter of their own, which the texture IDs taken above do not
    // advance.
    EXPECT_GE(firstBuffer, 1);
    EXPECT_EQ(device.CreateComputeBufferID(), firstBuffer + 1);
}

// Four recording operations are called on a device without display list support. Each must log one
// error and leave the device untouched.
TEST(GfxDevice, RecordingOperationsLogThatTheDeviceCannotRecord)
{
    StartLogCapture();
    RecordingGfxDevice device;
    const GfxRecordedFloat value;
    const GfxRecordedVector color;
    device.RecordSetBlendState(device.CreateBlendState(AlphaBlend()), value);
    device.RecordSetMaterial(color, color, color, color, value);
    device.RecordSetColor(color);
    device.RecordEnableFog(kFogLinear, value, value, value, color);
    int errors = 0;
    // Other messages may be in the log, so an entry counts only if it begins with this text and is
    // an error.
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.text.find("GfxDevice does not support recording") == 0 && entry.type == LogType_Error)
            ++errors;
    EXPECT_EQ(errors, 4);
    // Nothing was carried out immediately in place of being recorded.
    EXPECT_TRUE(device.calls.empty());
    EXPECT_FALSE(device.BeginRecording());
    // Starts as null, so the check below shows that a failed EndRecording put nothing there.
    GfxDisplayList* list = nullptr;
    EXPECT_FALSE(device.EndRecording(&list));
    EXPECT_EQ(list, nullptr);
}

TEST(GfxDevice, ImmediateShapeDrawsACubeOrASphereAndRefusesOtherShapes)
{
    StartLogCapture();
    RecordingGfxDevice device;
    // Shape 2 is neither cube nor sphere. It is refused before drawing begins, so the begin count
    // stays 0.
    device.ImmediateShape(0, 0, 0, 1, 2);
    EXPECT_TRUE(LogContains("Unknown ImmediateShape"));
    EXPECT_EQ(device.immediateBeginCount, 0);
    EXPECT_TRUE(device.immediateVertices.empty());

    device.ImmediateShape(1, 2, 3, 0.5f, kImmediateShapeCube);
    // Six faces of four corners, with three floats to a corner. A wrong count stops the test here,
    // before the loop reads past the end.
    ASSERT_EQ(device.immediateVertices.size(), 24u * 3);
    // Every quad is wound counter-clockwise seen from outside the cube.
    for (int quad = 0; quad < 6; ++quad)
    {
        // One quad takes 12 floats, so face 2 starts at float 24.
        const float* v = &device.immediateVertices[quad * 12];
        const Vector3f a(v[0], v[1], v[2]), b(v[3], v[4], v[5]), c(v[6], v[7], v[8]);
        // The midpoint of the diagonal is the middle of the face. Taking away the cube's centre
        // leaves a vector that points outwards.
        const Vector3f centre = (a + c) * 0.5f - Vector3f(1, 2, 3);
        // The cross product of two edges is the face normal. It agrees with the outward vector
        // only if the winding is right.
        EXPECT_GT(Dot(Cross(b - a, c - a), centre), 0.0f) << "face " << quad;
        for (int i = 0; i < 4; ++i)
        {
            // The size is the distance from centre to face: with 0.5 around x = 1, every corner
            // has x at 0.5 or 1.5.
            EXPECT_FLOAT_EQ(std::fabs(v[i * 3] - 1), 0.5f);
            EXPECT_FLOAT_EQ(std::fabs(v[i * 3 + 2] - 3), 0.5f);
        }
    }

    device.immediateVertices.clear();
    device.ImmediateShape(0, 0, 0, 2.0f, kImmediateShapeSphere);
    // 36 triangles with three vertices each.
    ASSERT_EQ(device.immediateVertices.size(), 108u * 3);
    for (int triangle = 0; triangle < 36; ++triangle)
    {
        const float* v = &device.immediateVertices[triangle * 9];
        const Vector3f a(v[0], v[1], v[2]), b(v[3], v[4], v[5]), c(v[6], v[7], v[8]);
        const Vector3f normal = Cross(b - a, c - a);
        // The sphere is centred on the origin, so the middle of a triangle is itself the outward
        // direction.
        const Vector3f centre = (a + b + c) / 3.0f;
        EXPECT_GT(Dot(normal, centre), 0.0f) << "triangle " << triangle;
        // Flat faces at the sphere: each triangle's plane lies at about the radius.
        EXPECT_NEAR(Dot(Normalize(normal), a), 2.0f, 0.02f) << "triangle " << triangle;
    }
    // One begin for the cube and one for the sphere; the refused shape added none.
    EXPECT_EQ(device.immediateBeginCount, 2);
}

// The limit is inclusive and holds for width and height separately: one side too long is enough
// for a refusal.
TEST(GfxDevice, RenderTargetSizeIsBoundByTheCapability)
{
    RecordingGfxDevice device;
    const int maxSize = GetGraphicsCaps().maxRenderTextureSize;
    EXPECT_TRUE(device.IsRenderTargetSizeSupported(maxSize, maxSize, 0, 8));
    EXPECT_FALSE(device.IsRenderTargetSizeSupported(maxSize + 1, 1, 0, 1));
    EXPECT_FALSE(device.IsRenderTargetSizeSupported(1, maxSize + 1, 0, 1));
}

// What a device gets if it overrides nothing: some calls pass on to a simpler one, some drop an
// argument, and the queries give a neutral answer.
TEST(GfxDevice, BaseBodiesForwardDropOrAnswerNone)
{
    RecordingGfxDevice device;
    RenderSurfaceHandle colors[1];
    // The flags are dropped on the way; the recorded call keeps the count, 2 and 3.
    device.SetRenderTargetsWithFlags(1, colors, RenderSurfaceHandle(), 2, 3, 0xFF);
    device.PresentFrameWithStereo(RenderSurfaceHandle());
    EXPECT_EQ(device.calls, (std::vector<std::string>{"SetRenderTargets 1 2 3", "PresentFrame"}));
    EXPECT_EQ(device.GetDefaultRTFormat(), 0);
    EXPECT_EQ(device.GetDefaultHDRRTFormat(), 2);
    EXPECT_TRUE(device.HandleInvalidState());
    EXPECT_EQ(device.InsertCPUFence(), 0u);
    EXPECT_EQ(device.GetNativeGfxDevice(), nullptr);
    EXPECT_FALSE(device.CreateComputeProgram(nullptr, 0).IsValid());
    // Without sparse support the tile is reported as 1 by 1, not as 0.
    const SparseTextureInfo tile = device.CreateSparseTexture(11, 256, 256, 4, 1, 0);
    EXPECT_EQ(tile.tileWidth, 1);
    EXPECT_EQ(tile.tileHeight, 1);
    // The native value itself comes back; nothing is looked up or created.
    EXPECT_EQ(device.CreateExternalTextureFromNative(0x1234), 0x1234);

    device.SetMaxBufferedFrames(3);
    EXPECT_EQ(device.GetMaxBufferedFrames(), 3);
    device.SetInverseScale(0.25f);
    // The inverse scale has no getter in this test; it is read from the w component of the
    // built-in instance vector.
    EXPECT_EQ(device.GetBuiltinParamValues().GetInstanceVectorParam().w, 0.25f);

    RenderSurfaceBase backBuffer;
    backBuffer.backBuffer = true;
    device.SetBackBufferColorSurface(&backBuffer);
    // The handle points at the caller's own surface, not at a copy, so the surface has to live as
    // long as the device may use it.
    EXPECT_EQ(device.GetBackBufferColorSurface().object, &backBuffer);
    EXPECT_FALSE(device.GetBackBufferDepthSurface().IsValid());
}

// An ID with no entry in the table reads as 0, both before a native texture is attached and after
// its removal.
TEST(GfxDevice, NativeTextureIDsComeFromTheHandleTable)
{
    RecordingGfxDevice device;
    const TextureID texture = device.CreateTextureID();
    EXPECT_EQ(device.GetNativeTextureID(texture), 0);
    device.UpdateExternalTextureFromNative(texture, 0xBEEF);
    EXPECT_EQ(device.GetNativeTextureID(texture), 0xBEEF);
    TextureHandleTable::RemoveTexture(texture);
    EXPECT_EQ(device.GetNativeTextureID(texture), 0);
    // The table is shared by all devices, so it is emptied for the tests that follow.
    TextureHandleTable::Cleanup();
}

TEST(GfxDevice, LiveBuffersAreListedUntilDeleted)
{
    RecordingGfxDevice device;
    VBO* a = device.CreateVBO();
    VBO* b = device.CreateVBO();
    EXPECT_EQ(device.GetLiveVBOCount(), 2u);
    device.DeleteVBO(a);
    EXPECT_EQ(device.GetLiveVBOCount(), 1u);
    device.DeleteVBO(b);
    // Deleting null is allowed and leaves the list as it was.
    device.DeleteVBO(nullptr);
    EXPECT_EQ(device.GetLiveVBOCount(), 0u);
}

namespace
{
// Writes down the reset operations it is asked for, by name.
class WalkedVBO : public RecordingVBO
{
public:
    // Keeps a reference to the caller's log, so the log must outlive the buffer.
    WalkedVBO(std::vector<std::string>& log, std::string name) : m_Log(log), m_Name(std::move(name)) {}
    void ReservedOperation() override { m_Log.push_back(m_Name + " reserved"); }
    void ReleaseDynamicStreams() override { m_Log.push_back(m_Name + " release"); }
    void RecreateAfterContextLoss() override { m_Log.push_back(m_Name + " recreate"); }

private:
    std::vector<std::string>& m_Log;
    std::string m_Name;
};

// A device whose buffers and streaming buffer all write to one log, so that log shows the order in
// which a reset reaches them.
class WalkingDevice : public RecordingGfxDevice
{
public:
    explicit WalkingDevice(std::vector<std::string>& log) : m_Streaming(log) {}
    VBO* Make(const char* name)
    {
        VBO* vbo = new WalkedVBO(m_Streaming.log, name);
        // This call puts the buffer on the device's live list; without it the walks would not find
        // it.
        OnCreateVBO(vbo);
        return vbo;
    }
    // The walk asks for the streaming buffer through this getter, so returning the logging one
    // brings it into the log.
    StreamingVertexBuffer& GetDynamicVBO() override { return m_Streaming; }

private:
    struct Streaming : StreamingVertexBuffer
    {
        explicit Streaming(std::vector<std::string>& l) : log(l) {}
        bool GetChunk(uint32_t, int, int, int, void**, uint16_t**) override { return false; }
        void ReleaseChunk(int, int) override {}
        void DrawChunk(const ChannelAssignments&) override {}
        // This entry comes after the "reserved" ones, so ReservedOperationOnAllVBOs is what
        // recreates the streaming buffer, once the listed buffers are done.
        // RecreateAllVBOsAfterContextLoss leaves it alone.
        void RecreateAfterContextLoss() override { log.push_back("streaming buffer"); }
        std::vector<std::string>& log;
    } m_Streaming;
};
} // namespace

// The live list holds the newest buffer first; a buffer linked again moves to the front.
TEST(GfxDevice, DeviceResetsReachEveryLiveBufferNewestFirst)
{
    // Declared before the device, and so destroyed after it, because the device and its buffers
    // hold references to it.
    std::vector<std::string> log;
    WalkingDevice device(log);
    VBO* a = device.Make("a");
    VBO* b = device.Make("b");
    VBO* c = device.Make("c");
    device.ReleaseDynamicStreamsOfAllVBOs();
    // Taken from the middle of the list, so the next two walks must go from c straight to a.
    device.DeleteVBO(b);
    device.RecreateAllVBOsAfterContextLoss();
    device.ReservedOperationOnAllVBOs();
    EXPECT_EQ(log, (std::vector<std::string>{"c release", "b release", "a release", "c recreate", "a recreate",
                                              "c reserved", "a reserved", "streaming buffer"}));
    // Unlinking does not free the buffer. It leaves the device's count, and the test has to delete
    // it.
    VBO::UnlinkFromDevice(a);
    VBO::UnlinkFromDevice(a);  // in no list: nothing
    EXPECT_EQ(device.GetLiveVBOCount(), 1u);
    delete a;
    device.DeleteVBO(c);
}

TEST(GfxDevice, MaterialPropertiesAreCopiedIntoTheDevice)
{
    RecordingGfxDevice device;
    const float color[4] = {1, 0.5f, 0.25f, 1};
    const float scale = 2.0f;
    {
        // The block is gone before the device's properties are read, so a device that kept only a
        // reference would be found out.
        MaterialPropertyBlock block;
        EXPECT_TRUE(block.AddProperty(7, color, 1, 4));
        EXPECT_TRUE(block.AddProperty(9, &scale, 1, 1));
        // An empty or null property is refused and nothing is stored, which is why the count below
        // is 2.
        EXPECT_FALSE(block.AddProperty(10, color, 0, 4));
        EXPECT_FALSE(block.AddProperty(10, nullptr, 1, 1));
        device.SetMaterialProperties(block);
    }
    const MaterialPropertyBlock& copy = device.GetMaterialProperties();
    ASSERT_EQ(copy.GetPropertyCount(), 2u);
    ASSERT_NE(copy.FindProperty(7), nullptr);
    EXPECT_EQ(copy.FindProperty(7)[2], 0.25f);
    EXPECT_EQ(*copy.FindProperty(9), 2.0f);
    EXPECT_EQ(copy.FindProperty(10), nullptr);

    // Setting a block replaces the previous one and does not merge with it, so an empty block
    // clears everything.
    device.SetMaterialProperties(MaterialPropertyBlock());
    EXPECT_TRUE(device.GetMaterialProperties().IsEmpty());
}

TEST(GfxDevice, TexEnvDataBindsTheTextureAndForFixedFunctionUnitsItsTransform)
{
    RecordingGfxDevice device;
    TexEnvData data;
    data.textureID = 42;
    data.mipBias = -0.5f;
    // Dimension, texture generation mode and the identity flag are packed together; the three
    // getters below take them apart again.
    data.SetPacked(kTexDim2D, 3, false);
    // A single marked element, which the recording device prints as "matrix 7" to show that this
    // matrix arrived.
    data.matrix[12] = 7.0f;
    EXPECT_EQ(data.GetDimension(), kTexDim2D);
    EXPECT_EQ(data.GetTexGen(), 3);
    EXPECT_FALSE(data.IsIdentityMatrix());

    ApplyTexEnvData(0, 0, data); // no device: nothing to reach
    EXPECT_TRUE(device.calls.empty());

    // ApplyTexEnvData takes no device argument and reaches whichever one is installed.
    SetGfxDevice(&device);
    ApplyTexEnvData(3, 1, data);
    // Unit 9 is beyond the fixed-function units, so it gets the texture but no transform call.
    ApplyTexEnvData(9, 9, data);
    // Uninstalled here, because the device is a local and would leave a dangling pointer behind.
    SetGfxDevice(nullptr);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"SetTexture 2 3 1 42 2 -0.5",
                                                      "SetTextureTransform 3 2 3 matrix 7",
                                                      "SetTexture 2 9 9 42 2 -0.5"}));
}

namespace
{
// Stands in for the plug-ins and keeps the event numbers in the order they arrive.
struct CountingPluginEvents : PluginRenderEvents
{
    std::vector<int> events;
    void PluginsRenderEvent(int eventID) override { events.push_back(eventID); }
};
} // namespace

TEST(GfxDevice, PluginEventsReachTheInstalledPluginsOnlyWhileADeviceExists)
{
    StartLogCapture();
    RecordingGfxDevice device;
    CountingPluginEvents plugins;
    SetPluginRenderEvents(&plugins);
    // The event is issued on a device object that exists but is not installed. That is not enough,
    // so the plug-ins hear nothing.
    device.IssuePluginEvent(1);
    EXPECT_TRUE(plugins.events.empty());

    SetGfxDevice(&device);
    device.IssuePluginEvent(2);
    device.IssuePluginEvent(3);
    EXPECT_EQ(plugins.events, (std::vector<int>{2, 3}));

    // Without a plug-in module the event is reported once and goes nowhere.
    SetPluginRenderEvents(nullptr);
    device.IssuePluginEvent(4);
    device.IssuePluginEvent(5);
    SetGfxDevice(nullptr);
    int reports = 0;
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.text.find("no native plug-in module") != std::string::npos)
            ++reports;
    // Events 4 and 5 both had nowhere to go, but only the first is reported.
    EXPECT_EQ(reports, 1);
}

// The ID counters are the only operations any thread may call.
TEST(ThreadedGfxDeviceIDs, ConcurrentCallersNeverShareAnID)
{
    RecordingGfxDevice device;
    constexpr int kPerThread = 2000;
    // The counters may already have moved, so the expected range is measured from these two IDs.
    const TextureID before = device.CreateTextureID();
    const ComputeBufferID bufferBefore = device.CreateComputeBufferID();
    // Each thread fills its own vectors, so the counters are all that the two sides share.
    std::vector<TextureID> textures[2];
    std::vector<ComputeBufferID> buffers[2];
    auto take = [&](int side) {
        for (int i = 0; i < kPerThread; ++i)
        {
            textures[side].push_back(device.CreateTextureID());
            buffers[side].push_back(device.CreateComputeBufferID());
        }
    };
    std::thread other(take, 1);
    // This thread takes side 0 while the other takes side 1, so the calls can overlap.
    take(0);
    // The other thread's vectors may be read only after it has finished.
    other.join();
    std::set<TextureID> allTextures(textures[0].begin(), textures[0].end());
    allTextures.insert(textures[1].begin(), textures[1].end());
    std::set<ComputeBufferID> allBuffers(buffers[0].begin(), buffers[0].end());
    allBuffers.insert(buffers[1].begin(), buffers[1].end());
    // A set drops repeats, so a full 4000 entries means no ID was given out twice.
    EXPECT_EQ(allTextures.size(), 2u * kPerThread);
    EXPECT_EQ(*allTextures.begin(), before + 1);
    // With 4000 different IDs from before + 1 to before + 4000 there are no gaps either: if before
    // were 11, they would be 12 to 4011.
    EXPECT_EQ(*allTextures.rbegin(), before + 2 * kPerThread);
    EXPECT_EQ(allBuffers.size(), 2u * kPerThread);
    EXPECT_EQ(*allBuffers.rbegin(), bufferBefore + 2 * kPerThread);
}

// A device does not own the buffers still on its list. Its destruction takes them off the list and
// leaves the memory to whoever holds the pointer.
TEST(GfxDevice, ABufferOutlivingItsDeviceIsOnlyUnlinked)
{
    VBO* survivor;
    {
        RecordingGfxDevice device;
        survivor = device.CreateVBO();
    }
    // Reading the node is allowed because the buffer still exists, and so it must be deleted by
    // hand below.
    EXPECT_FALSE(survivor->m_LiveListNode.IsInList());
    delete survivor;
}
