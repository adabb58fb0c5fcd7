// Commands per second through the threaded device client's ring to the
// worker thread, against the same calls made directly on the same (null)
// device: small state commands, buffer draws, and a replayed recording
// against issuing its calls again (also for a pass whose program reads a
// global matrix set between the calls, which every replay looks up again).
// Each batch ends with a synchronous command (FinishRendering) that returns
// once the worker has run everything before it, so the worker's share is in
// the time; the direct calls end theirs the same way on the device itself. A
// CPU fence would not do: its wait polls with 1 ms sleeps, which would be most
// of every batch's time. A pass binding a GLSL program with a material's
// values runs on the OpenGL device (headless llvmpipe), through the client and
// directly.

#include "Platform/Posix/PosixProcess.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/GfxDisplayList.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/ProgramParameterValues.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderGfxPropertyServices.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/TextureModule.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <cstring>
#include <memory>

namespace
{
constexpr int kBatch = 1024;
const float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const uint8_t kChannels[40] = {};

const ChannelAssignments& Channels()
{
    return *reinterpret_cast<const ChannelAssignments*>(kChannels);
}

// Eight calls, as a material pass sets its state.
void StateCalls(GfxDevice& device, const DeviceBlendState* blend, int i)
{
    device.SetBlendState(blend, 0.5f);
    device.SetWorldMatrix(kMatrix);
    device.SetViewport(0, 0, 640 + (i & 1), 480);
    const float color[4] = {1, 1, 1, 1};
    device.SetColor(color);
    device.SetTexture(kShaderFragment, 0, 0, 3, kTexDim2D, 0.0f);
    device.SetFFLighting(true, false, 0);
    device.DisableFog();
    device.SetUserBackfaceMode(false);
    // Each call must reach the device: with the null device's empty bodies
    // in view, the compiler would otherwise drop the direct peer's calls.
    benchmark::ClobberMemory();
}
constexpr int kStateCallsPerRound = 8;

struct Devices
{
    std::unique_ptr<GfxDeviceClient> client;
    GfxDevice* direct = nullptr;

    explicit Devices(bool threaded)
    {
        if (!threaded)
        {
            direct = ZARVO_NEW(GfxDeviceNull, kMemGfxDevice)();
            return;
        }
        client = std::make_unique<GfxDeviceClient>(true, false, 0);
        client->StartWorker(ZARVO_NEW(GfxDeviceNull, kMemGfxDevice)(), true);
    }
    ~Devices()
    {
        if (direct)
            ZARVO_DELETE(direct, kMemGfxDevice);
    }
    GfxDevice& Device() { return client ? static_cast<GfxDevice&>(*client) : *direct; }
    void Flush() { Device().FinishRendering(); }
};

void RunStateCommands(benchmark::State& state, bool threaded)
{
    Devices devices(threaded);
    GfxDevice& device = devices.Device();
    const DeviceBlendState* blend = device.CreateBlendState(GfxBlendState());
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            StateCalls(device, blend, i);
        devices.Flush();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch * kStateCallsPerRound);
}

void BM_StateCommandsDirect(benchmark::State& state)
{
    RunStateCommands(state, false);
}
BENCHMARK(BM_StateCommandsDirect)->UseRealTime();

void BM_StateCommandsThroughWorker(benchmark::State& state)
{
    RunStateCommands(state, true);
}
BENCHMARK(BM_StateCommandsThroughWorker)->UseRealTime();

void RunDraws(benchmark::State& state, bool threaded)
{
    Devices devices(threaded);
    GfxDevice& device = devices.Device();
    VBO* vbo = device.CreateVBO();
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            vbo->DrawVBO(Channels(), 0, 36, kPrimitiveTriangles, 0, 24);
            benchmark::ClobberMemory();
        }
        devices.Flush();
    }
    device.DeleteVBO(vbo);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}

void BM_DrawsDirect(benchmark::State& state)
{
    RunDraws(state, false);
}
BENCHMARK(BM_DrawsDirect)->UseRealTime();

void BM_DrawsThroughWorker(benchmark::State& state)
{
    RunDraws(state, true);
}
BENCHMARK(BM_DrawsThroughWorker)->UseRealTime();

// A pass of state calls, issued each time or recorded once and replayed.
void RunPass(benchmark::State& state, bool replay)
{
    Devices devices(true);
    GfxDeviceClient& client = *devices.client;
    const DeviceBlendState* blend = client.CreateBlendState(GfxBlendState());
    GfxDisplayList* recording = nullptr;
    if (replay)
    {
        client.BeginRecording();
        for (int i = 0; i < 4; ++i)
            StateCalls(client, blend, i);
        client.EndRecording(&recording);
    }
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            if (recording)
                recording->Call();
            else
                for (int j = 0; j < 4; ++j)
                    StateCalls(client, blend, j);
        }
        devices.Flush();
    }
    if (recording)
        recording->Release();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch * 4 * kStateCallsPerRound);
}

void BM_PassReissued(benchmark::State& state)
{
    RunPass(state, false);
}
BENCHMARK(BM_PassReissued)->UseRealTime();

void BM_PassReplayed(benchmark::State& state)
{
    RunPass(state, true);
}
BENCHMARK(BM_PassReplayed)->UseRealTime();
// A material's pass with a program: the state calls, then a vertex program
// reading the material's tint and a global matrix that changes before every
// pass. Reissued, the pass looks every value up; replayed, the recording sends
// the matrix it looks up again (its entry of the patch tables) and keeps the tint.
void RunMatrixPass(benchmark::State& state, bool replay)
{
    InitializeShaderSystem();
    InstallShaderGfxPropertyServices();
    {
        Devices devices(true);
        GfxDeviceClient& client = *devices.client;
        const DeviceBlendState* blend = client.CreateBlendState(GfxBlendState());
        struct Program : GpuProgram
        {
            Program() { m_Type = kGpuProgramVertex; }
        } program;
        ShaderVariantProgram variant;
        auto* layout = ZARVO_NEW(ProgramParameterLayout, kMemShader)();
        layout->AddVectorParam(0, 0, 4, "_BenchTint", -1, nullptr);
        layout->AddMatrixParam(1, 0, "_BenchMove", 4, 4, -1, nullptr);
        layout->MakeReady();
        for (ProgramParameterLayout*& entry : variant.parameters)
            entry = layout;
        variant.gpuProgram = &program;
        PropertySheet* sheet = PropertySheet::Create();
        sheet->SetVector(FastPropertyName("_BenchTint"), Vector4f(1.0f, 0.5f, 0.25f, 1.0f));
        const FastPropertyName move("_BenchMove");
        float matrix[16];
        std::memcpy(matrix, kMatrix, sizeof(matrix));
        GetGlobalProperties().SetValueArray(move, 16, matrix);
        GpuSubProgram* programs[kShaderTypeCount] = {};
        programs[kShaderVertex] = &variant;
        const SheetProgramValues values(sheet);
        auto pass = [&] {
            StateCalls(client, blend, 0);
            client.SetShadersMainThread(programs, &values);
        };
        GfxDisplayList* recording = nullptr;
        if (replay)
        {
            client.BeginRecording();
            pass();
            client.EndRecording(&recording);
        }
        for (auto _ : state)
        {
            for (int i = 0; i < kBatch; ++i)
            {
                matrix[12] = static_cast<float>(i);
                GetGlobalProperties().SetValueArray(move, 16, matrix);
                if (recording)
                    recording->Call();
                else
                    pass();
            }
            devices.Flush();
        }
        if (recording)
            recording->Release();
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
        variant.gpuProgram = nullptr;
        sheet->Release();
    }
    UninstallShaderGfxPropertyServices();
    CleanupShaderSystem();
}

void BM_MatrixPassReissued(benchmark::State& state)
{
    RunMatrixPass(state, false);
}
BENCHMARK(BM_MatrixPassReissued)->UseRealTime();

void BM_MatrixPassReplayed(benchmark::State& state)
{
    RunMatrixPass(state, true);
}
BENCHMARK(BM_MatrixPassReplayed)->UseRealTime();

const char* const kTintProgram =
    "!!GLSL\nuniform vec4 _BenchTint;\nuniform vec4 _BenchScale;\n"
    "#ifdef VERTEX\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * (gl_Vertex * _BenchScale); }\n#endif\n"
    "#ifdef FRAGMENT\nvoid main() { gl_FragColor = _BenchTint; }\n#endif\n";

// Binds a GLSL program with a material's tint and a global scale, kBatch
// times, on the OpenGL device behind the client or on the device itself.
void RunProgramPasses(benchmark::State& state, bool threaded)
{
    SetProcessHeapPolicy();  // as the player does before it makes its device
    CreateTextureModule();
    InitializeShaderSystem();
    GfxDevice* gl = CreateGfxDeviceGL();
    if (!gl)
    {
        state.SkipWithError("no OpenGL context");
        CleanupShaderSystem();
        DestroyTextureModule();
        return;
    }
    GfxDevice* device = threaded ? CreateClientGfxDevice(kGfxRendererOpenGL, kGfxCreateThreaded, 0, gl) : gl;
    SetGfxDevice(device);
    ShaderVariantProgram* variant = ZARVO_NEW(ShaderVariantProgram, kMemShader)();
    GpuProgramCreateResult result;
    variant->gpuProgram = device->CreateGpuProgram(EngineString(kTintProgram), result);
    auto* layout = ZARVO_NEW(ProgramParameterLayout, kMemShader)();
    if (result.GetParameters())
        *layout = *result.GetParameters();
    for (ProgramParameterLayout*& entry : variant->parameters)
        entry = layout;
    PropertySheet* sheet = PropertySheet::Create();
    sheet->SetVector(FastPropertyName("_BenchTint"), Vector4f(1.0f, 0.5f, 0.25f, 1.0f));
    GetGlobalProperties().SetVector(FastPropertyName("_BenchScale"), Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
    GpuSubProgram* programs[kShaderTypeCount] = {};
    programs[kShaderVertex] = variant;
    GpuSubProgram* none[kShaderTypeCount] = {};
    const SheetProgramValues values(sheet);
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            device->SetShadersMainThread(programs, &values);
            device->SetShadersMainThread(none, nullptr);
        }
        device->FinishRendering();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    sheet->Release();
    ZARVO_DELETE(variant, kMemShader);  // its program goes through the device
    SetGfxDevice(nullptr);
    ZARVO_DELETE(device, kMemGfxDevice);
    if (threaded)
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    CleanupShaderSystem();
    DestroyTextureModule();
}

void BM_ProgramPassesDirect(benchmark::State& state)
{
    RunProgramPasses(state, false);
}
BENCHMARK(BM_ProgramPassesDirect)->UseRealTime();

void BM_ProgramPassesThroughWorker(benchmark::State& state)
{
    RunProgramPasses(state, true);
}
BENCHMARK(BM_ProgramPassesThroughWorker)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_StateCommandsThroughWorker", "BM_StateCommandsDirect", "direct calls"},
                                    {"BM_DrawsThroughWorker", "BM_DrawsDirect", "direct draws"},
                                    {"BM_PassReplayed", "BM_PassReissued", "reissued calls"},
                                    {"BM_MatrixPassReplayed", "BM_MatrixPassReissued", "reissued matrix passes"},
                                    {"BM_ProgramPassesThroughWorker", "BM_ProgramPassesDirect", "direct program passes"}});
}
