// The draws every device shares and the reload of device resources.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Keeps the arguments of procedural draws as number pairs, so a test can compare whole lists:
// vertices and instances for direct draws, buffer and byte offset for indirect ones.
class ProceduralDevice : public RecordingGfxDevice
{
public:
    void DrawNullGeometry(GfxPrimitiveType, int vertexCount, int instanceCount) override
    {
        draws.push_back({vertexCount, instanceCount});
    }
    void DrawNullGeometryIndirect(GfxPrimitiveType, ComputeBufferID argsBuffer, uint32_t argsOffset) override
    {
        indirectDraws.push_back({argsBuffer, int(argsOffset)});
    }
    std::vector<std::pair<int, int>> draws;
    std::vector<std::pair<int, int>> indirectDraws;
};

// Installs itself as the current device for the test.
struct CurrentDevice
{
    ProceduralDevice device;
    // Pairing the install with the destructor means the global pointer is cleared even when a
    // failed ASSERT leaves the test early.
    CurrentDevice() { SetGfxDevice(&device); }
    ~CurrentDevice() { SetGfxDevice(nullptr); }
};

const ChannelAssignments& SomeHelperChannels()
{
    static int record;
    return *reinterpret_cast<const ChannelAssignments*>(&record);
}
} // namespace

// Without instancing a single instance still draws, while two are refused with an error and reach
// neither the device nor the counters.
TEST(DrawProcedural, InstancesNeedInstancingAndEveryDrawIsCounted)
{
    StartLogCapture();
    CurrentDevice current;
    ProceduralDevice& device = current.device;
    // The capabilities are global, so the old value is put back at the end for the tests that
    // follow.
    const bool savedInstancing = GetGraphicsCaps().hasInstancing;
    GetGraphicsCaps().hasInstancing = false;
    device.GetFrameStats().BeginFrameTimer();

    DrawProcedural(kPrimitiveTriangles, 30, 1);
    DrawProcedural(kPrimitiveTriangles, 30, 2);
    EXPECT_EQ(device.draws, (std::vector<std::pair<int, int>>{{30, 1}}));
    EXPECT_EQ(CountLogEntries(LogType_Error, "Can't do instanced Graphics.DrawProcedural"), 1);
    // A reference, not a copy: the later checks see the draws made after this line.
    const GfxDeviceStats::DrawStats& stats = device.GetFrameStats().GetDrawStats();
    EXPECT_EQ(stats.calls, 1);
    // The triangle counters are expected to take the vertex count as it is, 30 for 30 vertices.
    EXPECT_EQ(stats.tris, 30);
    EXPECT_EQ(stats.trisSent, 30);
    EXPECT_EQ(stats.verts, 30);

    GetGraphicsCaps().hasInstancing = true;
    DrawProcedural(kPrimitiveLines, 10, 3);
    EXPECT_EQ(device.draws.back(), std::make_pair(10, 3));
    // 30 from the first draw plus 10 vertices times 3 instances.
    EXPECT_EQ(stats.verts, 60);
    GetGraphicsCaps().hasInstancing = savedInstancing;
}

// Each failing case takes away one requirement and keeps the other two, so the error can be traced
// to that one.
TEST(DrawProcedural, IndirectDrawsNeedInstancingComputeShadersAndABuffer)
{
    StartLogCapture();
    CurrentDevice current;
    ProceduralDevice& device = current.device;
    DeviceCapabilities& caps = GetGraphicsCaps();
    const DeviceCapabilities saved = caps;
    device.GetFrameStats().BeginFrameTimer();
    const GfxDeviceStats::DrawStats& stats = device.GetFrameStats().GetDrawStats();

    struct Case
    {
        bool instancing, compute;
        ComputeBufferID buffer;
        const char* error;
    };
    for (const Case& c : {Case{false, true, 5, "Can't do indirect Graphics.DrawProcedural"},
                          Case{true, false, 5, "Can't do indirect Graphics.DrawProcedural"},
                          Case{true, true, 0, "Graphics.DrawProcedural with invalid buffer"}})
    {
        caps.hasInstancing = c.instancing;
        caps.hasComputeShaders = c.compute;
        // Capture restarts for each case. The first two expect the same message, and a shared log
        // would count 2 at the second.
        StartLogCapture();
        DrawProceduralIndirect(kPrimitiveTriangles, c.buffer, 16);
        EXPECT_EQ(CountLogEntries(LogType_Error, c.error), 1) << c.error;
    }
    EXPECT_TRUE(device.indirectDraws.empty());
    EXPECT_EQ(stats.calls, 0);

    caps.hasInstancing = caps.hasComputeShaders = true;
    DrawProceduralIndirect(kPrimitiveTriangles, 5, 16);
    EXPECT_EQ(device.indirectDraws, (std::vector<std::pair<int, int>>{{5, 16}}));
    EXPECT_EQ(stats.calls, 1);
    // The vertex count lies in the argument buffer, not in the call, so an indirect draw counts as
    // one vertex and one triangle.
    EXPECT_EQ(stats.tris, 1);
    EXPECT_EQ(stats.verts, 1);
    caps = saved;
}

TEST(DrawMeshSubsetVBO, AnIndexPastTheLastSubMeshDrawsTheLast)
{
    RecordingGfxDevice device;
    RecordingVBO* vbo = static_cast<RecordingVBO*>(device.CreateVBO());
    // The second field is an index count and the first a byte offset: six 16-bit indices take 12
    // bytes, which puts the ranges at 0, 12 and 24.
    const SubMeshDrawRange subMeshes[3] = {
        {0, 6, kPrimitiveTriangles, 0, 4}, {12, 6, kPrimitiveTriangles, 4, 4}, {24, 4, kPrimitiveQuads, 8, 4}};
    // Index 7 with three sub-meshes is clamped to 2, the quad range at byte 24 and vertex 8.
    DrawMeshSubsetVBO(*vbo, subMeshes, 3, SomeHelperChannels(), 7);
    DrawMeshSubsetVBO(*vbo, subMeshes, 3, SomeHelperChannels(), 1);
    DrawMeshSubsetVBO(*vbo, subMeshes, 0, SomeHelperChannels(), 0);  // no sub-meshes: nothing
    ASSERT_EQ(vbo->subMeshDraws.size(), 2u);
    EXPECT_EQ(vbo->subMeshDraws[0].firstIndexByte, 24u);
    EXPECT_EQ(vbo->subMeshDraws[0].topology, kPrimitiveQuads);
    EXPECT_EQ(vbo->subMeshDraws[0].firstVertex, 8u);
    EXPECT_EQ(vbo->subMeshDraws[1].firstIndexByte, 12u);
    device.DeleteVBO(vbo);
}

namespace
{
struct RecordingResources : GfxResourceServices
{
    std::vector<std::string> calls;
    // Starts at a value the test does not expect, so the 0 found later must have been written
    // during the release.
    TextureID activeAtRelease = -1;
    void ReloadAllTextures() override { calls.push_back("textures"); }
    void ReloadAllShaders() override { calls.push_back("shaders"); }
    void ReleaseAllRenderTextures() override
    {
        calls.push_back("render textures");
        // Read at the moment of release, which shows the order of two steps that the call list
        // alone would not show.
        activeAtRelease = GetGfxDevice().GetActiveRenderTextureID();
    }
    void UnloadTerrainBuffers() override { calls.push_back("terrain buffers"); }
};
} // namespace

TEST(ReloadGfxResources, TexturesThenShadersThenRenderTextures)
{
    CurrentDevice current;
    RecordingResources resources;
    GfxResourceServices::Install(&resources);
    // The reload has to unset this active texture before the render textures are released; 11 at
    // that point would mean one was released while still active.
    current.device.SetActiveRenderTextureID(11);

    ReloadGfxResources(kGfxReloadTextures | kGfxReloadShaders | kGfxReloadReleaseRenderTextures);
    EXPECT_EQ(resources.calls, (std::vector<std::string>{"textures", "shaders", "render textures", "terrain buffers"}));
    EXPECT_EQ(resources.activeAtRelease, 0);

    resources.calls.clear();
    ReloadGfxResources(kGfxReloadReleaseRenderTextures);
    // The terrain buffers are unloaded last here too, with the render texture flag alone.
    EXPECT_EQ(resources.calls, (std::vector<std::string>{"render textures", "terrain buffers"}));
    // The services object is local, so it is uninstalled before it is destroyed.
    GfxResourceServices::Install(nullptr);
}
