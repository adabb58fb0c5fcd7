/*
 * Drives a GfxDeviceClient over a LoggingGfxDevice and compares the calls that arrive, as text,
 * with what was asked for or with what the bare device logs. DeviceUnderTest builds the chosen
 * arrangement, and its log may be read only after FinishRendering or inside an ownership section,
 * because otherwise the worker may still be writing to it. Recordings go through BeginRecording,
 * EndRecording, Call and Release; their commands also run once while they are recorded, which is
 * why many expected counts are one higher than the number of replays. Global shader properties and
 * the threading mode are shared by the whole process, so helpers reset them for the next case.
 */
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxCommandRecording.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/GfxDeviceWorker.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/ThreadedVBO.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/ProgramParameterValues.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderGfxPropertyServices.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Tests/GraphicsDevice/LoggingGfxDevice.h"
#include "Tests/GraphicsDevice/PreparedCombinerStages.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Direct drives the logging device itself. The other two put a client in front of it, and only
// Worker gives that client a thread, so the three must lead to the same log.
enum class Path
{
    Direct,
    Worker,
    NoWorker,
};

// A client (or the bare device) over a logging device; the log is read after
// FinishRendering, when the worker has run everything before it.
struct DeviceUnderTest
{
    // On the direct path this is the same object as device, which is why the destructor deletes
    // through device alone.
    LoggingGfxDevice* logging = nullptr;
    GfxDevice* device = nullptr;
    bool ownsLogging = false;

    // A small ring makes the client run out of room early. A device passed in must come from
    // ZARVO_NEW with the kMemGfxDevice label, since the destructor deletes with that label on the
    // direct path.
    explicit DeviceUnderTest(Path path, size_t ringSize = 64 * 1024, LoggingGfxDevice* real = nullptr)
    {
        logging = real ? real : ZARVO_NEW(LoggingGfxDevice, kMemGfxDevice)();
        if (path == Path::Direct)
        {
            device = logging;
            return;
        }
        const uint32_t flags = path == Path::Worker ? kGfxCreateThreaded : 0u;
        device = CreateClientGfxDevice(kGfxRendererOpenGL, flags, ringSize, logging);
    }
    ~DeviceUnderTest()
    {
        ZARVO_DELETE(device, kMemGfxDevice);
        // The threading mode is global state that a client may have changed. It goes back to
        // direct after the device is gone, so the next device starts from the same state.
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
    // Valid only when a client was built: on the direct path device is the logging device, and
    // this cast would be wrong.
    GfxDeviceClient& Client() { return *static_cast<GfxDeviceClient*>(device); }
    // Waiting first is what makes the log readable from this thread. The wait is logged as well,
    // so each look adds a "FinishRendering" as the last entry; indices from the end and size
    // comparisons have to allow for it.
    std::vector<std::string> Calls()
    {
        device->FinishRendering();
        return logging->calls;
    }
    // Matches the beginning of an entry, so a short prefix counts more: "SetLight" also counts
    // "SetLight 2 ...". Like Calls, it waits for the worker and adds its own entry to the log.
    int Count(const std::string& prefix)
    {
        const std::vector<std::string> calls = Calls();
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.compare(0, prefix.size(), prefix) == 0;
        }));
    }
};

// The shader library's property lookups, which prepare a program pass's values.
struct ShaderServicesScope
{
    ShaderServicesScope() { InstallShaderGfxPropertyServices(); }
    ~ShaderServicesScope() { UninstallShaderGfxPropertyServices(); }
};

// Carries no program text, just the stage type.
struct VertexProgram : GpuProgram
{
    VertexProgram() { m_Type = kGpuProgramVertex; }
};

// A vertex program of one variant reading a material colour, a global colour
// and a global float; in exponential fog it has a layout of its own, which
// the device fills when it builds that program.
struct ProgramPass
{
    // Declared first, so the lookups are installed before the other members are built and removed
    // after those are destroyed.
    ShaderServicesScope services;
    VertexProgram program;
    ShaderVariantProgram variant;
    PropertySheet* sheet = PropertySheet::Create();

    ProgramPass()
    {
        // Three values of one 16-byte slot each, the single float included, make a buffer of 48
        // bytes. That is the 48 in the "SetShaders 1:48:" entry expected further down.
        auto* layout = ZARVO_NEW(ProgramParameterLayout, kMemShader)();
        layout->AddVectorParam(0, 0, 4, "_ClientTestTint", -1, nullptr);
        layout->AddVectorParam(1, 0, 4, "_ClientTestGlobalColor", -1, nullptr);
        layout->AddVectorParam(2, 0, 1, "_ClientTestGlobalScale", -1, nullptr);
        for (ProgramParameterLayout*& entry : variant.parameters)
            entry = layout;
        // Has to follow the loop, which would otherwise overwrite this entry. The layout starts
        // empty and is filled when the device builds the program for exponential fog.
        variant.parameters[kFogExp] = ZARVO_NEW(ProgramParameterLayout, kMemShader)();
        variant.gpuProgram = &program;
        sheet->SetVector(FastPropertyName("_ClientTestTint"), Vector4f(0.25f, 0.5f, 0.75f, 1.0f));
        SetGlobals(0);
    }
    ~ProgramPass()
    {
        // The program is a member and not an allocation of its own, so the variant must no longer
        // hold it when the variant's destructor runs.
        variant.gpuProgram = nullptr;
        sheet->Release();
    }
    // Writes to the process-wide sheet with values that depend on the frame: frame 0 gives a red
    // of 0 and a scale of 2, frame 2 gives 1 and 4. A replay that kept its recorded values would
    // therefore log something else than a direct run.
    static void SetGlobals(int frame)
    {
        GetGlobalProperties().SetVector(FastPropertyName("_ClientTestGlobalColor"),
                                        Vector4f(0.5f * frame, 1.0f, 0.0f, 1.0f));
        GetGlobalProperties().SetFloat(FastPropertyName("_ClientTestGlobalScale"), 2.0f + frame);
    }
    // Stages left null are unbound. The program array and the value source are locals, so the
    // device has to take what it needs from them before the call returns.
    void Bind(GfxDevice& d)
    {
        GpuSubProgram* programs[kShaderTypeCount] = {};
        programs[kShaderVertex] = &variant;
        const SheetProgramValues values(sheet);
        d.SetShadersMainThread(programs, &values);
    }
};

// Raw bytes that are read as a ChannelAssignments, filled with 1 to 40 so that any mix-up shows in
// the log. It can serve only while that type is no larger than 40 bytes.
struct ChannelsRecord
{
    uint8_t bytes[40];
};

// A scene of several frames: states and their handles, matrices, a render
// target, a streamed texture upload, buffer draws, a mapped stream, static
// and dynamic batches (meshes and sprites), immediate shapes, texture combiners, GPU skinning,
// compute (with a read-back whose bytes are sent on, so the log shows them),
// a material pass with a program recorded on the first frame and replayed on
// the others (issued again where the device cannot record) while its global
// values change, and a program pass in exponential fog.
struct Scene
{
    ProgramPass programPass;
    // Counts the frames in which the recorded pass was called. It separates a client, which
    // records, from the bare device, where equal logs alone would not show that a recording was
    // used.
    int replays = 0;
    // Fits 1024 by 1024 pixels of 4 bytes, and is 64 times the default ring, so the upload has to
    // be streamed.
    static constexpr int kTextureBytes = 4 * 1024 * 1024;
    std::vector<uint8_t> pixels;
    float positions[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    // Position and uv: a sprite's vertex.
    float spriteVertices[4][5] = {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {2, 1, 0, 1, 0.5f}, {0, 1, 0, 0, 0.5f}};
    ChannelsRecord channelsRecord;
    VertexBufferData vertices;
    IndexBufferData indexData;

    Scene() : pixels(kTextureBytes)
    {
        // The shifted term changes every 512 bytes: byte 0 is 0 and byte 512 is 1, although the
        // product alone gives 0 for both. Chunks that arrive in the wrong order therefore do not
        // look alike.
        for (int i = 0; i < kTextureBytes; ++i)
            pixels[i] = static_cast<uint8_t>(i * 7 ^ (i >> 9));
        for (int i = 0; i < 40; ++i)
            channelsRecord.bytes[i] = static_cast<uint8_t>(i + 1);
        vertices.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        // One stream holds nothing but the position: three floats of 4 bytes give the stride of
        // 12.
        vertices.streams[0] = {1u << kShaderChannelVertex, 0, 12};
        // The descriptions point into this object's own arrays. A copied or moved scene would
        // still point at the old one, so it has to stay where it was built.
        vertices.buffer = reinterpret_cast<uint8_t*>(positions);
        vertices.bufferSize = sizeof(positions);
        vertices.vertexCount = 4;
        indexData.indices = indices;
        indexData.count = 6;
        indexData.hasTopologies = 1;
    }
    const ChannelAssignments& Channels() const { return *reinterpret_cast<const ChannelAssignments*>(&channelsRecord); }

    // Issued in two ways, between BeginRecording and EndRecording or straight to a device, so it
    // must not depend on state that a replay would lack.
    void MaterialPass(GfxDevice& d, const DeviceBlendState* blend)
    {
        d.SetBlendState(blend, 0.25f);
        const float color[4] = {0.5f, 0.25f, 1.0f, 1.0f};
        d.SetColor(color);
        const float white[4] = {1, 1, 1, 1};
        d.SetMaterial(white, color, white, color, 8.0f);
        // The program has a layout per fog mode, and a recording may hold such a program only if
        // it set the fog itself. Without this call EndRecording would fail.
        d.DisableFog();
        programPass.Bind(d);
        d.SetFFLighting(true, false, 2);
    }

    // Compute and skinning objects made before the frames, used in each and
    // destroyed after them.
    struct ComputeObjects
    {
        ComputeProgramHandle program;
        ConstantBufferHandle constants[2];
        GPUSkinningInfo* skin = nullptr;
        TextureCombinersHandle combiners;
    };

    ComputeObjects MakeComputeObjects(GfxDevice& d)
    {
        ComputeObjects objects;
        // The same name, 7, is used again by RunCompute for the binding that belongs to this
        // stage.
        TextureCombinerStage stage;
        stage.textureName = 7;
        stage.colorCombiner = 0x0102;
        objects.combiners = d.CreateTextureCombiners(1, &stage, 0);
        objects.program = d.CreateComputeProgram(pixels.data(), 96);
        const uint32_t sizes[2] = {16, 64};
        d.CreateComputeConstantBuffers(2, sizes, objects.constants);
        d.CreateComputeBuffer(3, 16, 4, 2);
        // The 64 bytes match the 16 by 4 given when the buffer was created.
        d.SetComputeBufferData(3, pixels.data() + 100, 64);
        objects.skin = d.CreateGPUSkinningInfo();
        // The influences are opaque here: any address stands for them.
        d.UpdateSkinSourceData(objects.skin, &vertices, reinterpret_cast<const BoneInfluence*>(indices), true);
        return objects;
    }

    // The frame number goes into the bones, the constant data and the group count, so a command
    // that arrives in the wrong frame changes the log.
    void RunCompute(GfxDevice& d, ComputeObjects& objects, int frame)
    {
        // Nothing binds the stage's texture property: an empty binding of that name.
        PreparedCombinerStages stages;
        // The binding has to exist before its name can be set on the next line.
        stages.values.Reset(1);
        stages.values.bindings[0].textureName = 7;
        d.SetTextureCombiners(objects.combiners, stages);
        const float bones[2][16] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(frame), 0, 0, 1},
                                    {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, float(frame), 0, 1}};
        d.UpdateSkinBonePoses(objects.skin, 2, &bones[0][0]);
        d.SkinOnGPU(objects.skin, true);
        const uint32_t sizes[2] = {16, 64};
        const uint32_t offsets[2] = {0, 16};
        const int binds[2] = {0, 1};
        // The two blocks lie one behind the other: 16 bytes at offset 0 and 64 bytes at offset 16,
        // 80 in all. The source moves on by 7 bytes per frame, so the contents differ each time.
        d.UpdateComputeConstantBuffers(2, objects.constants, 3, 80, pixels.data() + 7 * frame, sizes, offsets, binds);
        const TextureID textures[1] = {7};
        const int texBinds[1] = {2};
        const unsigned samplers[1] = {5};
        const ComputeBufferID inBuffers[2] = {3, 4};
        const int inBinds[2] = {0, 1};
        const unsigned counters[2] = {0, 4};
        const ComputeBufferID outBuffers[1] = {3};
        const int outBinds[1] = {6};
        d.UpdateComputeResources(1, textures, texBinds, 1, samplers, 2, inBuffers, inBinds, counters, 1, outBuffers,
                                 outBinds);
        d.SetRandomWriteTargetBuffer(1, 3);
        d.SetRandomWriteTargetTexture(2, 7);
        d.DispatchComputeProgram(objects.program, 8, 4, frame + 1);
        d.ClearRandomWriteTargets();
        d.CopyComputeBufferCount(3, 4, 8);
        d.DrawNullGeometryIndirect(kPrimitiveTriangles, 4, 12);
        uint8_t readBack[16] = {};
        // The bytes must be there when this returns, because the next call sends them on. With a
        // worker the client therefore has to wait for the answer here, and a missed wait would
        // send the zeros the array starts with.
        d.GetComputeBufferData(3, readBack, sizeof(readBack));
        d.SetComputeBufferData(4, readBack, sizeof(readBack));
    }

    static void DestroyComputeObjects(GfxDevice& d, ComputeObjects& objects)
    {
        d.DestroyComputeBuffer(3);
        d.DestroyComputeConstantBuffers(2, objects.constants);
        d.DestroyComputeProgram(objects.program);
        d.DeleteGPUSkinningInfo(objects.skin);
        d.DeleteTextureCombiners(objects.combiners);
    }

    // Issues one fixed series of calls whatever the device is. The choices that depend on the
    // device are whether it can record, batch or map, so the logs of two devices can be compared
    // entry by entry.
    void Run(GfxDevice& d)
    {
        GfxBlendState blendDesc;
        blendDesc.srcBlend = 5;
        blendDesc.renderTargetWriteMask = kColorWriteAll;
        const DeviceBlendState* opaque = d.CreateBlendState(GfxBlendState());
        const DeviceBlendState* blend = d.CreateBlendState(blendDesc);
        GfxDepthState depthDesc;
        depthDesc.depthWrite = 1;
        depthDesc.depthFunc = 4;
        const DeviceDepthState* depthState = d.CreateDepthState(depthDesc);
        GfxRasterState rasterDesc;
        rasterDesc.cullMode = 2;
        const DeviceRasterState* raster = d.CreateRasterState(rasterDesc);
        const DeviceStencilState* stencil = d.CreateStencilState(GfxStencilState());

        VBO* mesh = d.CreateVBO();
        // Set before the data goes in, because the client keeps a copy that can be mapped for
        // dynamic streams and not for static ones.
        mesh->SetVertexStreamMode(0, kStreamModeDynamic);
        mesh->UpdateVertexData(vertices);
        mesh->UpdateIndexData(indexData);
        RenderSurfaceHandle color = d.CreateRenderColorSurface(0, 256, 256, 1, 0, kTexDim2D, 0, 0);
        RenderSurfaceHandle depth = d.CreateRenderDepthSurface(0, 256, 256, 1, kTexDim2D, 2, 0);

        ComputeObjects compute = MakeComputeObjects(d);
        // Stays null on a device that cannot record, and the frames then issue the pass directly.
        GfxDisplayList* pass = nullptr;
        for (int frame = 0; frame < 3; ++frame)
        {
            d.BeginFrame();
            if (frame == 0)
                d.InvalidateState();
            d.SetViewport(0, 0, 640, 480);
            const float clearColor[4] = {0.1f * frame, 0.2f, 0.3f, 1.0f};
            d.Clear(kGfxClearAll, clearColor, 1.0f, 0);
            const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
            const float projection[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, -1, 0, 0, -0.2f, 0};
            const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, static_cast<float>(frame), 0, 0, 1};
            d.SetViewMatrix(view);
            d.SetProjectionMatrix(projection);
            d.SetWorldMatrix(world);
            d.SetBlendState(opaque, 0.0f);
            d.SetDepthState(depthState);
            d.SetRasterState(raster);
            d.SetStencilState(stencil, 1);

            // Colour and depth are both 256 by 256; targets of different sizes would be reported
            // in the log.
            RenderSurfaceHandle colors[1] = {color};
            d.SetRenderTargets(1, colors, depth, 0, 0);
            d.Clear(kGfxClearColor | kGfxClearDepth, clearColor, 1.0f, 0);
            d.SetDepthPrepassed(frame == 1);
            mesh->DrawVBO(Channels(), 0, 6, kPrimitiveTriangles, 0, 4);
            RenderSurfaceHandle backBuffer[1] = {d.GetBackBufferColorSurface()};
            d.SetRenderTargets(1, backBuffer, d.GetBackBufferDepthSurface(), 0, 0);

            // Done once, because the texture keeps its contents. The upload is many times larger
            // than the ring and lies in the middle of a frame, so the commands behind it must
            // still arrive in order.
            if (frame == 0)
            {
                d.UploadTexture2D(7, kTexDim2D, pixels.data(), kTextureBytes, 1024, 1024, 4, 1, 0, 0, 0, 0);
                d.SetTextureName(7, "_MainTex");
                d.SetTextureParams(7, kTexDim2D, 1, 0, 1, false, 0);
            }
            d.SetTexture(kShaderFragment, 0, 0, 7, kTexDim2D, 0.0f);
            // All entries are null, which unbinds every stage before the material pass.
            GpuSubProgram* programs[kShaderTypeCount] = {};
            d.SetShadersMainThread(programs, nullptr);
            // Changed before the pass is replayed, so the replay has to look the globals up again
            // to match the direct device, which reads them as it binds.
            ProgramPass::SetGlobals(frame);

            // The frame check comes first, so recording is tried once. The commands also run while
            // they are recorded, so the first frame logs the pass exactly once on either kind of
            // device.
            if (frame == 0 && d.BeginRecording())
            {
                MaterialPass(d, blend);
                d.EndRecording(&pass);
            }
            else if (pass)
            {
                // Called in frames 1 and 2, which gives the two replays RunScene expects.
                pass->Call();
                ++replays;
            }
            else
                MaterialPass(d, blend);
            mesh->DrawVBO(Channels(), 0, 6, kPrimitiveTriangles, 0, 4);
            GfxFogParams fog;
            fog.mode = kFogExp;
            fog.density = 0.5f;
            // The fog has to be on before the bind, because its mode picks the layout whose values
            // are prepared.
            d.EnableFog(fog);
            programPass.Bind(d);
            mesh->DrawVBO(Channels(), 0, 6, kPrimitiveTriangles, 0, 4);
            d.DisableFog();
            d.SetShadersMainThread(programs, nullptr);

            d.BeginStaticBatching(Channels(), kPrimitiveTriangles);
            d.StaticBatchMesh(0, 4, indexData, 0, 6);
            d.StaticBatchMesh(0, 4, indexData, 6, 3);
            d.EndStaticBatching(*mesh, world, 0, 1);
            // Room for 8 vertices and 12 indices is exactly what two quads of 4 and 6 take.
            if (d.BeginDynamicBatching(Channels(), 1u << kShaderChannelVertex, 8, 12, kPrimitiveTriangles))
            {
                d.DynamicBatchMesh(world, vertices, 0, 4, indexData, 0, 6);
                d.DynamicBatchMesh(view, vertices, 0, 4, indexData, 0, 6);
                d.EndDynamicBatching(0);
            }
            // The sprite's own vertices hold position and uv only. The colour comes as an argument
            // of each sprite, and the channel mask still asks for a normal.
            const uint32_t spriteChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) |
                                            (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelNormal);
            // A renderer's own texture and values for the next draw.
            MaterialPropertyBlock block;
            block.SetTexture(3, 7, kTexDim2D);
            const float tiling[4] = {0.5f, 0.25f, float(frame), 2.0f};
            block.SetVector(4, tiling);
            d.SetMaterialProperties(block);
            if (d.BeginDynamicBatching(Channels(), spriteChannels, 8, 12, kPrimitiveTriangles))
            {
                d.DynamicBatchSprite(world, spriteVertices, 4, indices, 6, 0x80402010u);
                d.DynamicBatchSprite(view, spriteVertices, 4, indices, 6, 0xff00ff00u + frame);
                d.EndDynamicBatching(0);
            }

            VertexStreamMapping mapping;
            if (mesh->MapVertexStream(mapping, 0))
            {
                // Float 1 is the y of the first vertex, set to 0.5, 1 and 1.5 over the three
                // frames. The write goes to mapped memory and must be finished before the stream
                // is unmapped.
                static_cast<float*>(mapping.data)[1] = 0.5f * (frame + 1);
                mesh->UnmapVertexStream(0);
            }
            d.ImmediateShape(0, 0, 0, 1, kImmediateShapeCube);
            RunCompute(d, compute, frame);
            d.EndFrame();
            d.PresentFrame();
        }
        // Null where nothing could be recorded. The release waits until after the loop because
        // later frames still call the list.
        if (pass)
            pass->Release();
        DestroyComputeObjects(d, compute);
        d.DestroyRenderSurface(color);
        d.DestroyRenderSurface(depth);
        d.DeleteVBO(mesh);
    }
};

std::vector<std::string> RunScene(Path path)
{
    // Declared before the device, so the programs, pixels and vertices are destroyed only after
    // the device that was given them.
    Scene scene;
    DeviceUnderTest t(path);
    scene.Run(*t.device);
    // The client records the material pass; the bare device cannot.
    EXPECT_EQ(scene.replays, path == Path::Direct ? 0 : 2);
    return t.Calls();
}
} // namespace

TEST(ThreadedGfxDeviceClient, ASceneGivesTheDeviceTheSameCallsDirectThroughTheWorkerAndWithoutIt)
{
    const std::vector<std::string> direct = RunScene(Path::Direct);
    // Two empty logs would also be equal, so the reference run has to prove first that it logged
    // something substantial.
    ASSERT_GT(direct.size(), 100u);
    EXPECT_EQ(RunScene(Path::Worker), direct);
    EXPECT_EQ(RunScene(Path::NoWorker), direct);
}

TEST(ThreadedGfxDeviceClient, FramesArePresentedByTheWorkerThread)
{
    DeviceUnderTest t(Path::Worker);
    for (int frame = 0; frame < 3; ++frame)
    {
        t.device->BeginFrame();
        t.device->EndFrame();
        t.device->PresentFrame();
    }
    // Called for its wait alone: the thread names are written by the worker and may be read only
    // when it is idle.
    t.Calls();
    EXPECT_EQ(t.logging->presentThreads, std::vector<std::string>(3, "ZarvoGfxDeviceW"));
    // The worker activates the device for itself, the main thread once after creation.
    EXPECT_EQ(t.logging->activations, 2);
}

// A bone count whose matrices would not fit a command's byte count is refused
// before anything is written; a real skin goes through.
TEST(ThreadedGfxDeviceClient, BonePosesBeyondWhatACommandCarriesAreRefused)
{
    // Capture starts before the device is made, so nothing it reports is missed.
    StartLogCapture();
    DeviceUnderTest t(Path::Worker);
    GPUSkinningInfo* skin = t.device->CreateGPUSkinningInfo();
    const float bone[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The array holds a single matrix although the count claims many more, so the refusal has to
    // come before any of them is read.
    t.device->UpdateSkinBonePoses(skin, kMaxSkinBones + 1, bone);
    EXPECT_TRUE(LogContains("UpdateSkinBonePoses: too many bones"));
    t.device->UpdateSkinBonePoses(skin, 1, bone);
    t.device->DeleteGPUSkinningInfo(skin);
    EXPECT_EQ(t.Count("UpdateSkinBonePoses"), 1);
}

// A blit's texture coordinates are one command each with no hand-over between
// two vertices: far more of them than the ring holds still reach the worker.
TEST(ThreadedGfxDeviceClient, MoreCommandsBetweenTwoSubmitsThanTheRingHoldsAllArrive)
{
    // The 20000 command ids alone take 80000 bytes, about twenty times this ring, and each command
    // carries its values on top. The client therefore has to hand work over by itself in the
    // middle of the run.
    DeviceUnderTest t(Path::Worker, 4096);
    t.device->ImmediateBegin(kPrimitiveQuads);
    for (int tap = 0; tap < 20000; ++tap)
        t.device->ImmediateTexCoord(tap, 0.5f, 0.5f, 0.0f);
    t.device->ImmediateVertex(0, 0, 0);
    t.device->ImmediateEnd();
    EXPECT_EQ(t.Count("ImmediateTexCoord"), 20000);
    EXPECT_EQ(t.Count("ImmediateVertex"), 1);
}

// State commands return no space to the client when the worker has run them,
// and neither does a synchronous command: a run of them longer than the ring
// must not leave the client waiting for room the worker never gives back.
TEST(ThreadedGfxDeviceClient, CommandsThatReturnNoSpaceStillPassARingTheyOverfill)
{
    // One round is 2000 commands with an id of 4 bytes each, at least 8000 bytes for a ring of
    // 4096, so every round overfills it.
    DeviceUnderTest t(Path::Worker, 4096);
    for (int round = 0; round < 3; ++round)
    {
        // The flag alternates, and a round begins with false after the last one ended with true,
        // so no call repeats the state before it and none could be dropped as a change of nothing.
        for (int i = 0; i < 2000; ++i)
            t.device->SetUserBackfaceMode((i & 1) != 0);
        t.device->FinishRendering();
    }
    EXPECT_EQ(t.Count("SetUserBackfaceMode"), 6000);
}

TEST(ThreadedGfxDeviceClient, FencesCountOnlyWithAWorker)
{
    StartLogCapture();
    {
        // The block destroys the first device before the second is made, since both would set the
        // same global threading mode.
        DeviceUnderTest t(Path::NoWorker);
        // Without a worker there is nothing to wait for: the fence is 0, and waiting on any number
        // returns at once.
        EXPECT_EQ(t.device->InsertCPUFence(), 0u);
        t.device->WaitOnCPUFence(5);
    }
    DeviceUnderTest t(Path::Worker);
    EXPECT_EQ(t.device->InsertCPUFence(), 1u);
    EXPECT_EQ(t.device->InsertCPUFence(), 2u);
    // Tells the number the next insertion would get without using it up.
    EXPECT_EQ(t.device->GetNextCPUFence(), 3u);
    // Fence 2 has been inserted, so this is a real wait and must not be reported. The check after
    // it also covers the wait without a worker above, as the capture runs through both.
    t.device->WaitOnCPUFence(2);
    EXPECT_FALSE(LogContains("CPU fence is invalid or very old!"));
    // Fence 3 was announced but never inserted, so waiting for it could not end; it is reported
    // and the call returns.
    t.device->WaitOnCPUFence(3);
    EXPECT_TRUE(LogContains("CPU fence is invalid or very old!"));
}

// A device that cannot run threaded (the null device) may still stand behind
// the client: combiners are made and set through its own interface.
TEST(ThreadedGfxDeviceClient, CombinersReachADeviceThatCannotRunThreaded)
{
    // Fills the global capabilities to suit the null device before the client is built over it.
    FillNullDeviceCaps(GetGraphicsCaps());
    for (const bool worker : {false, true})
    {
        // Built directly and as a local, so its destructor ends the worker at the close of each
        // round.
        GfxDeviceClient client(worker, false, GfxDeviceClient::kDefaultStreamSize);
        ASSERT_TRUE(client.StartWorker(ZARVO_NEW(GfxDeviceNull, kMemGfxDevice)(), worker));
        TextureCombinerStage stage{};
        TextureCombinersHandle combiners = client.CreateTextureCombiners(1, &stage, 0);
        EXPECT_TRUE(combiners.IsValid()) << worker;
        PreparedCombinerStages stages;
        // One binding to match the one stage the combiners were created with.
        stages.values.Reset(1);
        client.SetTextureCombiners(combiners, stages);
        client.DeleteTextureCombiners(combiners);
        // The delete may still be queued. Waiting on a fence inserted behind it makes sure the
        // worker has run all three combiner commands before the locals go away.
        if (worker)
            client.WaitOnCPUFence(client.InsertCPUFence());
    }
}

TEST(ThreadedGfxDeviceClient, OwnershipNestsAndReturnsToTheWorkerOnTheLastRelease)
{
    DeviceUnderTest t(Path::Worker);
    // With a worker running, the real device belongs to that thread from the start.
    EXPECT_FALSE(IsRealGfxDeviceThreadOwner());
    t.device->AcquireThreadOwnership();
    t.device->AcquireThreadOwnership();
    // Two acquisitions and one release leave one open, so this thread is still the owner.
    t.device->ReleaseThreadOwnership();
    EXPECT_TRUE(IsRealGfxDeviceThreadOwner());
    // Owned, calls go straight to the device.
    t.device->SetWireframe(true);
    // Read without waiting, which is allowed here because the call ran on this thread and the
    // worker does not touch the device while it is owned.
    EXPECT_EQ(t.logging->calls.back(), "SetWireframe 1");
    t.device->ReleaseThreadOwnership();
    EXPECT_FALSE(IsRealGfxDeviceThreadOwner());
    // Once the last acquisition is released, calls are written to the command stream again.
    EXPECT_FALSE(t.Client().IsSerializing() == false);
}

TEST(ThreadedGfxDeviceClient, TwoPresentsWithoutABeginFrameMakeTheNextOneWaitOnce)
{
    DeviceUnderTest t(Path::Worker);
    t.device->PresentFrame();
    t.device->PresentFrame();
    // The first present signals its slot, the second does not: one wait, no hang.
    t.device->BeginFrame();
    t.device->EndFrame();
    t.device->PresentFrame();
    t.device->BeginFrame();
    // All three presents must arrive, although the second was issued without a frame of its own.
    EXPECT_EQ(t.Count("PresentFrame"), 3);
}

TEST(ThreadedGfxDeviceClient, StateDescriptionsAreSentOnce)
{
    DeviceUnderTest t(Path::Worker);
    GfxBlendState desc;
    desc.dstBlend = 3;
    const DeviceBlendState* first = t.device->CreateBlendState(desc);
    // An equal description gives the same object back, so callers may compare states by pointer.
    EXPECT_EQ(t.device->CreateBlendState(desc), first);
    // The client's object already holds its description, so it can be read here without waiting
    // for the device to create the real state.
    EXPECT_EQ(first->sourceState.dstBlend, 3);
    EXPECT_EQ(t.Count("CreateBlendState"), 1);
}

TEST(ThreadedGfxDeviceClient, TargetsOfDifferentSizesAreReportedAndTheColourSizeWins)
{
    StartLogCapture();
    DeviceUnderTest t(Path::Worker);
    RenderSurfaceHandle color = t.device->CreateRenderColorSurface(0, 256, 256, 1, 0, kTexDim2D, 0, 0);
    RenderSurfaceHandle depth = t.device->CreateRenderDepthSurface(0, 512, 512, 1, kTexDim2D, 2, 0);
    t.device->SetRenderTargets(1, &color, depth, 0, 0);
    EXPECT_TRUE(LogContains("Dimensions of color surface does not match dimensions of depth surface"));
    // The client keeps track of the target size itself, and the colour surface decides it when the
    // two differ.
    EXPECT_EQ(t.device->GetCurrentTargetWidth(), 256);
    EXPECT_EQ(t.device->GetCurrentTargetHeight(), 256);
    RenderSurfaceHandle backBuffer = t.device->GetBackBufferColorSurface();
    t.device->SetRenderTargets(1, &backBuffer, t.device->GetBackBufferDepthSurface(), 0, 0);
    // Going back to the back buffer restores its own width and leaves no trace of the 256 set
    // before.
    EXPECT_EQ(t.device->GetCurrentTargetWidth(), 640);
    t.device->DestroyRenderSurface(color);
    t.device->DestroyRenderSurface(depth);
    // Destroying a surface also clears the caller's handle, so it cannot be used again by mistake.
    EXPECT_FALSE(color.IsValid());
}

TEST(ThreadedGfxDeviceClient, CallsThatChangeNothingWriteNothing)
{
    DeviceUnderTest t(Path::Worker);
    GfxVertexLight light;
    // Lights are numbered from 0 to 7, so this one is dropped. False is already the state that the
    // next line sets, so nothing is written for that either.
    t.device->SetLight(8, light);
    t.device->SetInvertProjectionMatrix(false);
    t.device->SetLight(2, light);
    // One entry in all and one for light 2 together show that light 8 never reached the device.
    EXPECT_EQ(t.Count("SetLight"), 1);
    EXPECT_EQ(t.Count("SetLight 2"), 1);
    EXPECT_EQ(t.Count("SetInvertProjectionMatrix"), 0);
    t.device->SetInvertProjectionMatrix(true);
    t.device->SetInvertProjectionMatrix(true);
    // The first call changes the state and is sent; the second repeats it and is not.
    EXPECT_EQ(t.Count("SetInvertProjectionMatrix 1"), 1);
}

TEST(ThreadedGfxDeviceClient, RecordingsHoldTheirCommandsAndRefuseWhatCannotBeReplayed)
{
    StartLogCapture();
    for (Path path : {Path::Worker, Path::NoWorker})
    {
        DeviceUnderTest t(path);
        GfxDisplayList* list = nullptr;

        ASSERT_TRUE(t.device->BeginRecording());
        EXPECT_FALSE(t.device->BeginRecording());  // one level only
        ASSERT_TRUE(t.device->EndRecording(&list));
        const GfxCommandRecording* empty = static_cast<GfxCommandRecording*>(list);
        // Nothing was recorded, so the 4 bytes are the id that ends every recording; a replay
        // needs it to know where to stop.
        ASSERT_EQ(empty->GetSize(), 4u);
        uint32_t id;
        std::memcpy(&id, empty->GetData(), 4);
        EXPECT_EQ(id, static_cast<uint32_t>(kGfxCmd_EndOfRecording));
        EXPECT_TRUE(empty->GetPatches().IsEmpty());
        const size_t callsBefore = t.Calls().size();
        list->Call();
        EXPECT_EQ(t.Calls().size(), callsBefore + 1) << "only the FinishRendering of the look";
        list->Release();

        const uint8_t pixels[16] = {1, 2, 3};
        ASSERT_TRUE(t.device->BeginRecording());
        // An upload cannot be kept for replay, so the recording is refused as a whole. The call
        // itself still takes effect, which is why the device logs it once.
        t.device->UploadTexture2D(3, kTexDim2D, pixels, 16, 2, 2, 4, 1, 0, 0, 0, 0);
        EXPECT_FALSE(t.device->EndRecording(&list));
        // The pointer still held the list released above, so a failed EndRecording must overwrite
        // it with null.
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(t.Count("UploadTexture2D 3"), 1);

        GfxFogParams fog;
        fog.mode = kFogLinear;
        ASSERT_TRUE(t.device->BeginRecording());
        t.device->DisableFog();
        ASSERT_TRUE(t.device->EndRecording(&list));
        // Moves the fog away from what the recording sets, so the replay has something to change
        // back.
        t.device->EnableFog(fog);
        EXPECT_EQ(t.Client().GetFogMode(), kFogLinear);
        list->Call();
        // Checked without waiting for the worker: a replay has to update the client's own view of
        // the fog mode too, or later binds would choose their layout for the wrong mode.
        EXPECT_EQ(t.Client().GetFogMode(), kFogDisabled);
        list->Release();
        // One call ran while it was recorded and one in the replay.
        EXPECT_EQ(t.Count("DisableFog"), 2);
        EXPECT_FALSE(t.device->IsRecording());
    }
}

TEST(ThreadedGfxDeviceClient, DynamicChunksAreSentOnlyWhenTheyCanBeDrawn)
{
    DeviceUnderTest t(Path::Worker);
    StreamingVertexBuffer& buffer = t.device->GetDynamicVBO();
    const ChannelsRecord channels{};
    const ChannelAssignments& assignments = *reinterpret_cast<const ChannelAssignments*>(&channels);
    void* vertices = nullptr;
    uint16_t* indices = nullptr;

    ASSERT_TRUE(buffer.GetChunk(1, 10, 6, kChunkIndexedTriangles, &vertices, &indices));
    // The chunk was asked for with 6 indices and comes back with none, so it cannot be drawn. It
    // is dropped on the client, and the draw after it writes nothing either.
    buffer.ReleaseChunk(10, 0);  // indices were expected
    buffer.DrawChunk(assignments);
    EXPECT_EQ(t.Count("ReleaseChunk"), 0);
    EXPECT_EQ(t.Count("DrawChunk"), 0);

    // A strip needs no indices, so a null index pointer is fine here and a release with 0 indices
    // is complete.
    ASSERT_TRUE(buffer.GetChunk(1, 10, 0, kChunkTriangleStrip, &vertices, nullptr));
    // Channel 1 alone makes a vertex of 12 bytes, so 120 bytes fill the chunk. The log holds a sum
    // over the contents, which should not depend on leftover memory.
    std::memset(vertices, 0x3C, 10 * 12);
    buffer.ReleaseChunk(10, 0);
    buffer.DrawChunk(assignments);
    EXPECT_EQ(t.Count("GetChunk 1 10 0 1"), 1);
    EXPECT_EQ(t.Count("ReleaseChunk 10 0"), 1);
    EXPECT_EQ(t.Count("DrawChunk"), 1);
}

TEST(ThreadedGfxDeviceClient, StreamsAreMappedOnTheClientAndAWorkerMapFailureIsReported)
{
    StartLogCapture();
    DeviceUnderTest t(Path::Worker);
    Scene scene;
    ThreadedVBO* vbo = static_cast<ThreadedVBO*>(t.device->CreateVBO());
    vbo->UpdateVertexData(scene.vertices);
    VertexStreamMapping mapping;
    const int before = t.Count("VBO1");
    EXPECT_FALSE(vbo->MapVertexStream(mapping, 0));  // a static stream has no copy
    // Nothing was mapped, so this must not write a command; the equal counts on the next line
    // prove it.
    vbo->UnmapVertexStream(0);
    EXPECT_EQ(t.Count("VBO1"), before);

    // The data is sent again after the mode change, since the copy used for mapping is made for
    // dynamic streams only.
    vbo->SetVertexStreamMode(0, kStreamModeDynamic);
    vbo->UpdateVertexData(scene.vertices);
    // The real buffer is created by the worker. Without this wait the cell's pointer might not be
    // set yet when the next line goes through it.
    t.Calls();
    static_cast<LoggingVBO*>(vbo->GetCell()->realVBO)->failMapping = true;
    // Succeeds even though the real buffer will refuse, because the client maps its own copy. The
    // failure appears only when the worker tries to pass the bytes on.
    ASSERT_TRUE(vbo->MapVertexStream(mapping, 0));
    vbo->UnmapVertexStream(0);
    vbo->DrawVBO(scene.Channels(), 0, 6, kPrimitiveTriangles, 0, 4);
    EXPECT_EQ(t.Count("VBO1 Unmap"), 0);
    EXPECT_EQ(t.Count("VBO1 DrawVBO"), 1);  // the stream stays in step after the lost bytes
    EXPECT_TRUE(LogContains("Failed to map vertex stream!"));
    t.device->DeleteVBO(vbo);
}

TEST(ThreadedGfxDeviceClient, ObjectsMadeOrFreedWhileRecordingAreMadeOrFreedOnce)
{
    for (Path path : {Path::Worker, Path::NoWorker})
    {
        DeviceUnderTest t(path);
        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(t.device->BeginRecording());
        // Creating an object runs once at this moment and is not part of what is replayed;
        // otherwise two calls of the list would make two more surfaces.
        RenderSurfaceHandle color = t.device->CreateRenderColorSurface(0, 64, 64, 1, 0, kTexDim2D, 0, 0);
        t.device->SetRenderTargets(1, &color, RenderSurfaceHandle(), 0, 0);
        ASSERT_TRUE(t.device->EndRecording(&list));
        list->Call();
        list->Call();
        list->Release();
        ASSERT_TRUE(t.device->BeginRecording());
        // Treated like creation: the surface goes once while recording, and calling the list later
        // must not free it again.
        t.device->DestroyRenderSurface(color);
        ASSERT_TRUE(t.device->EndRecording(&list));
        list->Call();
        list->Release();
        EXPECT_EQ(t.Count("CreateRenderColorSurface"), 1);
        // Binding the target is an ordinary command: once while recorded and twice replayed.
        EXPECT_EQ(t.Count("SetRenderTargets 1 S1"), 3);
        EXPECT_EQ(t.Count("DestroyRenderSurface"), 1);
    }
}

TEST(ThreadedGfxDeviceClient, ProgramPassesAreCommandsWithTheirValuesPreparedOnTheMainThread)
{
    // Declared before both devices, because they are given pointers into it.
    ProgramPass pass;
    DeviceUnderTest direct(Path::Direct);
    pass.Bind(*direct.device);
    const std::vector<std::string> directCalls = direct.Calls();
    ASSERT_GE(directCalls.size(), 2u);
    // The last entry is the wait made by Calls, so the bind is the one before it. It becomes the
    // reference for the client.
    const std::string bound = directCalls[directCalls.size() - 2];
    EXPECT_EQ(bound.rfind("SetShaders 1:48:", 0), 0u) << bound;

    DeviceUnderTest t(Path::Worker);
    t.device->SetViewport(0, 0, 8, 8);
    GpuSubProgram* programs[kShaderTypeCount] = {};
    programs[kShaderVertex] = &pass.variant;
    const SheetProgramValues values(pass.sheet);
    SetShaders(*t.device, programs, &values);
    // Answered from the client's own record of the bound stages, with no need for the worker to
    // have run the bind.
    EXPECT_TRUE(t.device->IsShaderActive(kShaderVertex));
    EXPECT_FALSE(t.device->IsShaderActive(kShaderFragment));
    const std::vector<std::string> calls = t.Calls();
    ASSERT_GE(calls.size(), 2u);
    // Standing directly before the bind, the viewport shows that the client adds no call of its
    // own between the two.
    EXPECT_EQ(calls[calls.size() - 3], "SetViewport 0 0 8 8");
    // The text includes the value buffer, so equality means the client prepared the same bytes as
    // the direct device.
    EXPECT_EQ(calls[calls.size() - 2], bound);
}

TEST(ThreadedGfxDeviceClient, AFogModesOwnLayoutIsFilledOnceBeforeItsValuesArePrepared)
{
    for (Path path : {Path::Worker, Path::NoWorker})
    {
        ProgramPass pass;
        DeviceUnderTest t(path);
        GfxFogParams fog;
        fog.mode = kFogExp;
        t.device->EnableFog(fog);
        // The first bind makes the device build the program and fill its layout. The client has to
        // wait for that layout, since without it there would be no sizes to prepare values for.
        pass.Bind(*t.device);
        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(t.device->BeginRecording());
        // Set again inside the recording, although it changes nothing, because a program with
        // layouts per fog mode can be recorded only together with its fog.
        t.device->EnableFog(fog);
        pass.Bind(*t.device);
        ASSERT_TRUE(t.device->EndRecording(&list));
        list->Call();
        list->Release();
        const std::vector<std::string> calls = t.Calls();
        // Three binds but a single fill: the layout is kept after the first one. The counter is
        // atomic because the worker may be the one to raise it.
        EXPECT_EQ(t.logging->fogLayoutsFilled.load(), 1);
        // The fog program's layout holds one value: 16 bytes, each time (the
        // recorded pass runs once as it is recorded, then once replayed).
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& call) { return call.rfind("SetShaders 1:16:", 0) == 0; }),
                  3);
    }
}

// A program with layouts per fog mode fits only the fog the recording set itself.
TEST(ThreadedGfxDeviceClient, ProgramPassesThatAReplayCouldNotBindRightAreNotRecorded)
{
    ProgramPass pass;
    DeviceUnderTest t(Path::Worker);
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(t.device->BeginRecording());
    // No fog was set in this recording, so a replay could meet another mode than the values were
    // prepared for. The bind goes ahead, and EndRecording then reports the refusal.
    pass.Bind(*t.device);
    EXPECT_FALSE(t.device->EndRecording(&list));
    ASSERT_TRUE(t.device->BeginRecording());
    t.device->DisableFog();
    pass.Bind(*t.device);
    ASSERT_TRUE(t.device->EndRecording(&list));
    list->Release();
}

TEST(ThreadedGfxDeviceClient, InsideAnOwnershipSectionEveryCallReachesTheDeviceFromThisThread)
{
    DeviceUnderTest t(Path::Worker);
    Scene scene;
    // Created through the worker and drawn below by this thread, so taking ownership must first
    // let the worker finish what is queued.
    VBO* before = t.device->CreateVBO();
    t.device->AcquireThreadOwnership();
    VBO* during = t.device->CreateVBO();
    during->UpdateVertexData(scene.vertices);
    before->DrawVBO(scene.Channels(), 0, 6, kPrimitiveTriangles, 0, 4);
    t.device->BeginStaticBatching(scene.Channels(), kPrimitiveTriangles);
    t.device->StaticBatchMesh(0, 4, scene.indexData, 0, 6);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With the device owned, the batch is issued here: the log shows a world matrix followed by
    // one indexed draw from the buffer made in the section.
    t.device->EndStaticBatching(*during, identity, 0, 1);
    void* vertices = nullptr;
    ASSERT_TRUE(t.device->GetDynamicVBO().GetChunk(1, 3, 0, kChunkTriangleStrip, &vertices, nullptr));
    t.device->GetDynamicVBO().ReleaseChunk(3, 0);
    t.device->GetDynamicVBO().DrawChunk(scene.Channels());
    const std::vector<std::string> owned = t.logging->calls;  // read on the owning thread
    t.device->ReleaseThreadOwnership();
    // Ownership is back with the worker, so these deletions go through the command stream, and the
    // counts at the end wait for them.
    t.device->DeleteVBO(during);
    t.device->DeleteVBO(before);

    const std::vector<std::string> expected = {"CreateVBO -> VBO1",
                                               "CreateVBO -> VBO2",
                                               "VBO2 UpdateVertexData 4 vertices stride 12 sum 6dc88ca5",
                                               "VBO1 DrawVBO 3e1b092d 0 6 0 0 4",
                                               "SetWorldMatrixAndType 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 0",
                                               "VBO2 DrawCustomIndexed 3e1b092d 6 sum 16265387 0 0 4 4",
                                               "GetChunk 1 3 0 1",
                                               "ReleaseChunk 3 0 sum 5c1b6b4e 811c9dc5",
                                               "DrawChunk 3e1b092d"};
    ASSERT_EQ(owned.size(), expected.size());
    // Compares the first 12 characters, just enough for "VBO1 DrawVBO". This pins the calls, their
    // order and the buffer, while the sums and arguments behind them may change.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(owned[i].substr(0, 12), expected[i].substr(0, 12)) << owned[i];
    EXPECT_EQ(t.Count("VBO2 deleted"), 1);
    EXPECT_EQ(t.Count("VBO1 deleted"), 1);
}

TEST(ThreadedGfxDeviceClient, WaitingCallsInsideARecordingKeepLaterWaitsInStep)
{
    DeviceUnderTest t(Path::Worker);
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(t.device->BeginRecording());
    t.device->DisableFog();
    // This call waits for the worker as it is made, even though a recording is open. Its place in
    // the recording must not signal again when the list is replayed.
    t.device->FinishRendering();
    ASSERT_TRUE(t.device->EndRecording(&list));
    list->Call();
    list->Call();
    list->Release();
    // A replay that released the completion semaphore would let this return before its answer.
    uint8_t pixel[4] = {};
    EXPECT_TRUE(t.device->CaptureScreenshot(0, 0, 1, 1, pixel));
    // The pixel starts at 0, so this value can only have come from the device, which means the
    // call waited for its own answer.
    EXPECT_EQ(pixel[0], 0x7F);
    EXPECT_EQ(t.Count("DisableFog"), 3);
}

TEST(ThreadedGfxDeviceClient, AnUploadWithoutDataArrivesEmptyAndTheStreamStaysInStep)
{
    DeviceUnderTest t(Path::Worker);
    // A size is given but no data. The size has to be sent as 0 too, or the worker would expect
    // 4096 bytes that were never written and read the next commands as pixels.
    t.device->UploadTexture2D(4, kTexDim2D, nullptr, 4096, 32, 32, 4, 1, 0, 0, 0, 0);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // A negative size counts as 0 as well; taken as an unsigned 32-bit number, -8 would be over
    // four billion bytes.
    t.device->UploadTextureSubData2D(4, bytes, -8, 0, 0, 0, 1, 1, 4, 0);
    t.device->SetViewport(1, 2, 3, 4);
    EXPECT_EQ(t.Count("UploadTexture2D 4 2 0 32 32"), 1);
    EXPECT_EQ(t.Count("UploadTextureSubData2D 4 0 "), 1);
    // Arrives whole only if the worker stopped at the right place after both empty uploads.
    EXPECT_EQ(t.Count("SetViewport 1 2 3 4"), 1);
}

TEST(ThreadedGfxDeviceClient, ARecordingCalledInsideAnOwnershipSectionRunsOnTheOwningThread)
{
    DeviceUnderTest t(Path::Worker);
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(t.device->BeginRecording());
    t.device->SetViewport(5, 6, 7, 8);
    ASSERT_TRUE(t.device->EndRecording(&list));
    t.device->AcquireThreadOwnership();
    // An owned replay runs at once on this thread, so its effect is the last entry in the log when
    // the call returns.
    list->Call();
    EXPECT_EQ(t.logging->calls.back(), "SetViewport 5 6 7 8");  // read on the owning thread
    ASSERT_TRUE(t.device->BeginRecording());  // recording while owned, replayed once owned and once not
    t.device->DisableScissor();
    GfxDisplayList* inner = nullptr;
    ASSERT_TRUE(t.device->EndRecording(&inner));
    EXPECT_EQ(t.logging->calls.back(), "DisableScissor");
    t.device->ReleaseThreadOwnership();
    inner->Call();
    list->Call();
    inner->Release();
    list->Release();
    // Once while recorded through the worker, once replayed while owned, and once replayed after
    // the release.
    EXPECT_EQ(t.Count("SetViewport 5 6 7 8"), 3);
    EXPECT_EQ(t.Count("DisableScissor"), 2);
}

TEST(ThreadedGfxDeviceClient, ARecordingThatCallsARecordingReplaysBothInOrder)
{
    for (Path path : {Path::Worker, Path::NoWorker})
    {
        DeviceUnderTest t(path);
        GfxDisplayList* inner = nullptr;
        GfxDisplayList* outer = nullptr;
        ASSERT_TRUE(t.device->BeginRecording());
        t.device->SetViewport(1, 1, 1, 1);
        ASSERT_TRUE(t.device->EndRecording(&inner));
        ASSERT_TRUE(t.device->BeginRecording());
        t.device->DisableScissor();
        // Runs the inner list now and also becomes part of the outer recording, in its place
        // between the two neighbouring commands.
        inner->Call();
        t.device->SetViewport(2, 2, 2, 2);
        ASSERT_TRUE(t.device->EndRecording(&outer));
        inner->Release();  // the outer recording still holds it through its call
        t.device->ClearActiveSurfacesClearedFlag();
        outer->Call();
        outer->Release();
        std::vector<std::string> calls = t.Calls();
        calls.pop_back();  // FinishRendering
        // One entry from recording the inner list, three from recording the outer one and the same
        // three again from its replay.
        const std::vector<std::string> expected = {"SetViewport 1 1 1 1", "DisableScissor", "SetViewport 1 1 1 1",
                                                   "SetViewport 2 2 2 2", "DisableScissor", "SetViewport 1 1 1 1",
                                                   "SetViewport 2 2 2 2"};
        ASSERT_GE(calls.size(), expected.size());
        // Looks at the end of the log only, because calls made while the device was set up may
        // come before.
        EXPECT_EQ(std::vector<std::string>(calls.end() - expected.size(), calls.end()), expected);
    }
}

namespace
{
// Keeps the vertex stage's value buffer of every program bind.
class ValueKeepingDevice : public LoggingGfxDevice
{
public:
    void SetShadersThreadable(const VertexChannelBinding* channels, GpuProgram* const programs[kShaderTypeCount],
                              const ProgramParameterLayout* const layouts[kShaderTypeCount],
                              const uint8_t* const buffers[kShaderTypeCount]) override
    {
        // The buffer belongs to the caller and may be reused after the call, so its bytes are
        // copied now, as many as the layout says. Binds without a vertex program keep nothing, so
        // the list counts program passes alone.
        if (programs[kShaderVertex] && layouts[kShaderVertex])
            vertexValues.emplace_back(buffers[kShaderVertex],
                                      buffers[kShaderVertex] + layouts[kShaderVertex]->GetValuesSize());
        // Passed on so that the log stays the same as with the plain logging device.
        LoggingGfxDevice::SetShadersThreadable(channels, programs, layouts, buffers);
    }
    // Written by the thread that drives the device; read once it is idle.
    std::vector<std::vector<uint8_t>> vertexValues;
};

// A vertex program reading a value of every kind a replay patches: its own
// vector from the material, a global matrix, a matrix and a vector nobody
// sets, a float that becomes global later, and a global buffer.
struct EveryKindPass
{
    ShaderServicesScope services;
    VertexProgram program;
    ShaderVariantProgram variant;
    PropertySheet* sheet = PropertySheet::Create();
    ProgramParameterLayout* layout = ZARVO_NEW(ProgramParameterLayout, kMemShader)();

    EveryKindPass()
    {
        // The first numbers are positions in steps of one row: a matrix takes four, so the one at
        // 1 is followed by the next at 5 and the float at 9.
        layout->AddVectorParam(0, 0, 4, "_KindOwnTint", -1, nullptr);
        layout->AddMatrixParam(1, 0, "_KindGlobalMatrix", 4, 4, -1, nullptr);
        layout->AddMatrixParam(5, 0, "_KindMissingMatrix", 4, 4, -1, nullptr);
        layout->AddVectorParam(9, 0, 1, "_KindLateFloat", -1, nullptr);
        layout->AddVectorParam(10, 0, 4, "_KindMissingVector", -1, nullptr);
        layout->AddBufferParam(0, "_KindGlobalBuffer", nullptr);
        // Has to come after the last parameter is added and before the first bind. This pass fills
        // its layout itself and does not leave that to the device.
        layout->MakeReady();
        // Every fog mode shares this one layout, but a bind may still be recorded without setting
        // the fog, as no mode has a layout of its own.
        for (ProgramParameterLayout*& entry : variant.parameters)
            entry = layout;
        variant.gpuProgram = &program;
        sheet->SetVector(FastPropertyName("_KindOwnTint"), Vector4f(1, 2, 3, 4));
    }
    ~EveryKindPass()
    {
        variant.gpuProgram = nullptr;
        sheet->Release();
        // The global sheet outlives the pass, so values left there would be found by later cases.
        // The float goes back to 0, the same value a missing one is given.
        PropertySheet& globals = GetGlobalProperties();
        globals.SetValueArray(FastPropertyName("_KindGlobalMatrix"), 0, nullptr);
        globals.SetFloat(FastPropertyName("_KindLateFloat"), 0.0f);
        globals.SetComputeBuffer(FastPropertyName("_KindGlobalBuffer"), 0);
    }
    void Bind(GfxDevice& d, const PropertySheet* values)
    {
        GpuSubProgram* programs[kShaderTypeCount] = {};
        programs[kShaderVertex] = &variant;
        const SheetProgramValues source(values);
        d.SetShadersMainThread(programs, &source);
    }
    // Where a value lies in the buffer: a vector's first float, a counted value's count word.
    size_t OffsetOf(const char* name) const
    {
        const int index = FastPropertyName(name).index;
        size_t offset = 0;
        // Adds up the sizes of the values in front, in the layout's order. A single row takes a
        // vector's slot even for one float; anything with more rows takes a matrix's slot.
        for (const ProgramParameterLayout::ValueParameter& param : layout->GetValueParams())
        {
            if (param.name.index == index)
                return offset;
            offset += param.rowCount == 1 ? ProgramParameterLayout::kVectorValueSize
                                          : ProgramParameterLayout::kMatrixValueSize;
        }
        return offset;  // the buffer word, after every value
    }
    // Copies instead of casting, because the buffer is plain bytes and an offset need not suit a
    // float pointer. The caller has to make sure that offset and count stay inside the buffer.
    static std::vector<float> Floats(const std::vector<uint8_t>& values, size_t offset, size_t count)
    {
        std::vector<float> floats(count);
        std::memcpy(floats.data(), values.data() + offset, count * sizeof(float));
        return floats;
    }
    static std::vector<float> Matrix(float diagonal)
    {
        std::vector<float> m(16, 0.0f);
        // Steps of 5 hit elements 0, 5, 10 and 15 of the 4 by 4 matrix.
        for (int i = 0; i < 4; ++i)
            m[size_t(i * 5)] = diagonal;
        m[12] = diagonal * 10.0f;  // not symmetric: a transposed copy would show
        return m;
    }
    // Stored as an array of 16 floats, the form in which the pass looks its matrices up.
    static void SetGlobalMatrix(float diagonal)
    {
        const std::vector<float> m = Matrix(diagonal);
        GetGlobalProperties().SetValueArray(FastPropertyName("_KindGlobalMatrix"), 16, m.data());
    }
};
} // namespace

// A matrix, a buffer and values nobody set used to make a recording of the
// pass unreplayable or fixed: every replay now sends what the globals hold at
// that moment, the defaults for what is still missing, and the material's own
// values as recorded.
TEST(ThreadedGfxDeviceClient, ARecordedProgramPassFollowsEveryKindOfGlobalValueBetweenReplays)
{
    for (Path path : {Path::Worker, Path::NoWorker})
    {
        EveryKindPass pass;
        auto* real = ZARVO_NEW(ValueKeepingDevice, kMemGfxDevice)();
        DeviceUnderTest t(path, 64 * 1024, real);
        PropertySheet& globals = GetGlobalProperties();
        EveryKindPass::SetGlobalMatrix(2.0f);
        globals.SetComputeBuffer(FastPropertyName("_KindGlobalBuffer"), 7);

        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(t.device->BeginRecording());
        pass.Bind(*t.device, pass.sheet);
        ASSERT_TRUE(t.device->EndRecording(&list)) << "a global matrix is patched, not refused";
        const GfxPatchTables& patches = static_cast<GfxCommandRecording*>(list)->GetPatches();
        // The float is the one nobody has set yet and the vector is the missing one; the
        // material's own tint needs no patch. The two matrices are the global and the missing one,
        // and the integer is the buffer.
        EXPECT_EQ(patches.GetFloats().size(), 1u);
        EXPECT_EQ(patches.GetVectors().size(), 1u);
        EXPECT_EQ(patches.GetMatrices().size(), 2u);
        EXPECT_EQ(patches.GetIntegers().size(), 1u);
        EXPECT_TRUE(patches.GetTexEnvs().empty());

        // Both globals change after the recording, so the first replay has to send 3 and buffer 9
        // and not the recorded 2 and 7.
        EveryKindPass::SetGlobalMatrix(3.0f);
        globals.SetComputeBuffer(FastPropertyName("_KindGlobalBuffer"), 9);
        list->Call();
        EveryKindPass::SetGlobalMatrix(5.0f);
        // Set between the two replays, so the first one must still send the default and the second
        // this value.
        globals.SetFloat(FastPropertyName("_KindLateFloat"), 0.5f);
        list->Call();
        list->Release();
        // The worker fills the list of kept values, so it has to be idle before the list is read.
        t.Calls();

        const std::vector<std::vector<uint8_t>>& sent = real->vertexValues;
        // One buffer from the bind while recording and one from each of the two replays.
        ASSERT_EQ(sent.size(), 3u);
        // A matrix is stored behind a 4-byte word with its count, which is skipped to reach the
        // first float.
        const size_t global = pass.OffsetOf("_KindGlobalMatrix") + 4;
        const size_t missing = pass.OffsetOf("_KindMissingMatrix") + 4;
        const float diagonals[3] = {2.0f, 3.0f, 5.0f};
        for (size_t i = 0; i < 3; ++i)
        {
            const std::vector<uint8_t>& values = sent[i];
            EXPECT_EQ(EveryKindPass::Floats(values, global, 16), EveryKindPass::Matrix(diagonals[i])) << i;
            EXPECT_EQ(EveryKindPass::Floats(values, missing, 16),
                      (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}))
                << "a missing matrix is the identity, " << i;
            EXPECT_EQ(EveryKindPass::Floats(values, pass.OffsetOf("_KindMissingVector"), 4),
                      std::vector<float>(4, 0.0f));
            EXPECT_EQ(EveryKindPass::Floats(values, pass.OffsetOf("_KindOwnTint"), 4),
                      (std::vector<float>{1, 2, 3, 4}));
            int32_t buffer = 0;
            std::memcpy(&buffer, values.data() + pass.OffsetOf(""), sizeof(buffer));
            // The buffer changed once, before the first replay, so both replays carry 9.
            EXPECT_EQ(buffer, i == 0 ? 7 : 9) << i;
        }
        EXPECT_EQ(EveryKindPass::Floats(sent[1], pass.OffsetOf("_KindLateFloat"), 1)[0], 0.0f);
        EXPECT_EQ(EveryKindPass::Floats(sent[2], pass.OffsetOf("_KindLateFloat"), 1)[0], 0.5f)
            << "a value missing when recorded is looked up by name at each replay";
    }
}

TEST(ThreadedGfxDeviceClient, APassWhoseValuesAllComeFromTheMaterialRecordsNoPatch)
{
    EveryKindPass pass;
    // The material now supplies every name the layout asks for, including those that are global or
    // missing elsewhere. With nothing left to look up, the recording is complete in itself and
    // needs no patch.
    pass.sheet->SetValueArray(FastPropertyName("_KindGlobalMatrix"), 16, EveryKindPass::Matrix(2.0f).data());
    pass.sheet->SetValueArray(FastPropertyName("_KindMissingMatrix"), 16, EveryKindPass::Matrix(3.0f).data());
    pass.sheet->SetFloat(FastPropertyName("_KindLateFloat"), 0.25f);
    pass.sheet->SetVector(FastPropertyName("_KindMissingVector"), Vector4f(1, 1, 1, 1));
    pass.sheet->SetComputeBuffer(FastPropertyName("_KindGlobalBuffer"), 3);
    DeviceUnderTest t(Path::Worker);
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(t.device->BeginRecording());
    pass.Bind(*t.device, pass.sheet);
    ASSERT_TRUE(t.device->EndRecording(&list));
    EXPECT_TRUE(static_cast<GfxCommandRecording*>(list)->GetPatches().IsEmpty());
    list->Release();
}

// The inner recording's values go into the outer one as they stand while it
// is recorded: replaying the outer one replays them, whatever the global is
// by then; calling the inner one on its own looks them up again.
TEST(ThreadedGfxDeviceClient, ARecordingCalledWhileRecordingCarriesTheInnerValuesOfThatMoment)
{
    const FastPropertyName tint("_NestedTint");
    for (Path path : {Path::Worker, Path::NoWorker})
    {
        DeviceUnderTest t(path);
        ShaderServicesScope services;
        GetGlobalProperties().SetVector(tint, Vector4f(1, 0, 0, 1));
        GfxRecordedVector color;
        color.value[0] = 1.0f;
        color.value[3] = 1.0f;
        // The name under which a replay looks the whole vector up again. The value beside it is
        // what is sent while recording.
        color.wholeName = tint.index;

        GfxDisplayList* inner = nullptr;
        GfxDisplayList* outer = nullptr;
        ASSERT_TRUE(t.device->BeginRecording());
        t.device->RecordSetColor(color);
        ASSERT_TRUE(t.device->EndRecording(&inner));
        // Changed before the outer recording starts, so the inner list's call in it picks up green
        // and not the recorded red.
        GetGlobalProperties().SetVector(tint, Vector4f(0, 1, 0, 1));
        ASSERT_TRUE(t.device->BeginRecording());
        inner->Call();
        ASSERT_TRUE(t.device->EndRecording(&outer));
        const auto* outerRecording = static_cast<GfxCommandRecording*>(outer);
        uint32_t first = 0;
        std::memcpy(&first, outerRecording->GetData(), sizeof(first));
        // The outer recording holds the call itself and not a copy of the inner commands, but with
        // the values fixed at this moment. That is why it has no patches of its own to look up.
        EXPECT_EQ(first, static_cast<uint32_t>(kGfxCmd_CallRecording));
        EXPECT_TRUE(outerRecording->GetPatches().IsEmpty());

        GetGlobalProperties().SetVector(tint, Vector4f(0, 0, 1, 1));
        outer->Call();
        inner->Call();
        outer->Release();
        inner->Release();
        std::vector<std::string> colors;
        for (const std::string& call : t.Calls())
            if (call.rfind("SetColor ", 0) == 0)
                colors.push_back(call);
        // Red from recording the inner list, green from calling it while the outer one records,
        // green again from the outer replay, and blue from the inner list called by itself.
        EXPECT_EQ(colors, (std::vector<std::string>{"SetColor 1,0,0,1", "SetColor 0,1,0,1", "SetColor 0,1,0,1",
                                                    "SetColor 0,0,1,1"}));
        // Puts the shared global back to zero for whatever runs next.
        GetGlobalProperties().SetVector(tint, Vector4f(0, 0, 0, 0));
    }
}

// After a device reset the client's buffers say what the real ones lost, so
// that meshes upload again: the dynamic streams, and for the OpenGL ES kinds
// that lose their context every vertex and index buffer; the next uploads
// clear the marks.
TEST(ThreadedGfxDeviceClient, ADeviceLossMarksWhatTheBuffersMustUploadAgain)
{
    StartLogCapture();
    for (GfxDeviceRenderer kind : {kGfxRendererOpenGL, kGfxRendererOpenGLES20, kGfxRendererOpenGLES20Desktop})
    {
        auto* real = ZARVO_NEW(LoggingGfxDevice, kMemGfxDevice)();
        // The kind has to be set before the client is built over the device.
        real->SetRendererKind(kind);
        DeviceUnderTest t(Path::Worker, 64 * 1024, real);
        VBO* dynamic = t.device->CreateVBO();
        VBO* fixed = t.device->CreateVBO();
        dynamic->SetVertexStreamMode(0, kStreamModeDynamic);
        // Plays the part of a lost device; the client finds out when it is told to handle the
        // invalid state.
        real->valid = false;
        t.device->HandleInvalidState();
        // Plain OpenGL loses just the dynamic streams here, while both ES kinds lose static vertex
        // buffers and index buffers as well.
        const bool allLost = kind != kGfxRendererOpenGL;
        EXPECT_TRUE(dynamic->IsVertexBufferLost()) << kind;
        EXPECT_EQ(fixed->IsVertexBufferLost(), allLost) << kind;
        EXPECT_EQ(fixed->IsIndexBufferLost(), allLost) << kind;
        EXPECT_EQ(dynamic->IsIndexBufferLost(), allLost) << kind;

        const uint8_t vertices[12] = {};
        VertexBufferData data;
        data.streams[0].channelMask = 1;
        // One vertex of three floats, 12 bytes, is enough: what counts is that an upload took
        // place.
        data.streams[0].stride = 12;
        data.channels[0].dimension = 3;
        data.buffer = const_cast<uint8_t*>(vertices);
        data.bufferSize = sizeof(vertices);
        data.vertexCount = 1;
        const uint16_t indices[3] = {0, 0, 0};
        IndexBufferData indexData;
        indexData.indices = indices;
        indexData.count = 3;
        for (VBO* vbo : {dynamic, fixed})
        {
            vbo->UpdateVertexData(data);
            vbo->UpdateIndexData(indexData);
            // The client clears its mark as it passes the upload on, so the answer is right
            // without waiting for the worker, and a mesh is not uploaded twice.
            EXPECT_FALSE(vbo->IsVertexBufferLost()) << kind;
            EXPECT_FALSE(vbo->IsIndexBufferLost()) << kind;
        }
        real->valid = true;
        t.device->DeleteVBO(dynamic);
        t.device->DeleteVBO(fixed);
    }
}

TEST(ThreadedGfxDeviceClient, StreamOutputAndTheReservedOperationReachTheRealBuffer)
{
    for (Path path : {Path::Worker, Path::NoWorker})
    {
        DeviceUnderTest t(path);
        VBO* vbo = t.device->CreateVBO();
        vbo->UseAsStreamOutput();
        t.device->ReservedOperationOnAllVBOs();
        t.device->DeleteVBO(vbo);
        const std::vector<std::string> calls = t.Calls();
        auto count = [&](const char* operation) {
            // Searches inside the entry and not at its start, because these entries begin with the
            // buffer's name. The blank in front of the operation keeps the match to the start of a
            // word.
            return std::count_if(calls.begin(), calls.end(),
                                 [&](const std::string& call) { return call.find(operation) != std::string::npos; });
        };
        EXPECT_EQ(count(" UseAsStreamOutput"), 1);
        // A single buffer exists, so an operation on all of them must show up exactly once.
        EXPECT_EQ(count(" ReservedOperation"), 1);
    }
}
