// 16 MB moved into and out of a compute buffer of the OpenGL device on a
// headless llvmpipe context, called directly and through the threaded client
// (the upload streamed through its ring, the read-back synchronous), against
// memcpy of the same bytes.

#include "Platform/Posix/PosixProcess.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/Textures/TextureModule.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace
{
constexpr size_t kBytes = 16 * 1024 * 1024;

// The device (direct, or behind the client and its worker) with one buffer of kBytes.
struct ComputeBench
{
    GfxDevice* device = nullptr;
    ComputeBufferID buffer = 0;
    explicit ComputeBench(bool threaded)
    {
        SetProcessHeapPolicy();  // as the player does before it makes its device
        CreateTextureModule();
        GfxDevice* gl = CreateGfxDeviceGL();
        if (!gl || !GetGraphicsCaps().hasComputeShaders)
            return;
        device = threaded ? CreateClientGfxDevice(kGfxRendererOpenGL, kGfxCreateThreaded, 0, gl) : gl;
        buffer = device->CreateComputeBufferID();
        device->CreateComputeBuffer(buffer, kBytes / 4, 4, 0);
    }
    ~ComputeBench()
    {
        if (device)
        {
            device->DestroyComputeBuffer(buffer);
            ZARVO_DELETE(device, kMemGfxDevice);
        }
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        DestroyTextureModule();
    }
};

void Upload(benchmark::State& state, bool threaded)
{
    ComputeBench bench(threaded);
    if (!bench.device)
        return state.SkipWithError("no OpenGL compute");
    const std::vector<uint8_t> bytes(kBytes, 0x5a);
    // A fresh device's first upload also pays for what starts once (the driver's first use of the
    // buffer, the worker's first streamed block): shown apart, not averaged into the steady figure.
    const auto started = std::chrono::steady_clock::now();
    bench.device->SetComputeBufferData(bench.buffer, bytes.data(), kBytes);
    bench.device->FinishRendering();
    state.counters["first_upload_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    for (auto _ : state)
    {
        bench.device->SetComputeBufferData(bench.buffer, bytes.data(), kBytes);
        // The data is on the device once the device has read it: a finish waits for both.
        bench.device->FinishRendering();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void ReadBack(benchmark::State& state, bool threaded)
{
    ComputeBench bench(threaded);
    if (!bench.device)
        return state.SkipWithError("no OpenGL compute");
    std::vector<uint8_t> bytes(kBytes, 0x5a);
    bench.device->SetComputeBufferData(bench.buffer, bytes.data(), kBytes);
    for (auto _ : state)
    {
        bench.device->GetComputeBufferData(bench.buffer, bytes.data(), kBytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    // A read-back that moved nothing would time well: check that the bytes came.
    std::fill(bytes.begin(), bytes.end(), 0);
    bench.device->GetComputeBufferData(bench.buffer, bytes.data(), kBytes);
    if (bytes.front() != 0x5a || bytes.back() != 0x5a)
        state.SkipWithError("the read-back did not bring the buffer's bytes");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_UploadDirect(benchmark::State& state) { Upload(state, false); }
void BM_UploadThreaded(benchmark::State& state) { Upload(state, true); }
void BM_ReadBackDirect(benchmark::State& state) { ReadBack(state, false); }
void BM_ReadBackThreaded(benchmark::State& state) { ReadBack(state, true); }
BENCHMARK(BM_UploadDirect)->UseRealTime();
BENCHMARK(BM_UploadThreaded)->UseRealTime();
BENCHMARK(BM_ReadBackDirect)->UseRealTime();
BENCHMARK(BM_ReadBackThreaded)->UseRealTime();

void BM_MemcpyOnly(benchmark::State& state)
{
    const std::vector<uint8_t> source(kBytes, 0x5a);
    std::vector<uint8_t> destination(kBytes);
    for (auto _ : state)
    {
        std::memcpy(destination.data(), source.data(), kBytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_MemcpyOnly)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"", "BM_MemcpyOnly",
                                                 "memcpy of the same bytes, without the driver or the ring"}}, true);
}
