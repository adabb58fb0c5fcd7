// A frame's temporary render target on the OpenGL device: taken from the
// temporary pool, drawn into (cleared) and given back, against making the
// same colour and depth surfaces through the device, drawing into them and
// destroying them every frame (what the pool saves). Runs on a headless
// llvmpipe context; after the table the pool's time is printed as a multiple
// of its peer's.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"
#include "bench/GraphicsDevice/GLBenchTarget.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kSize = 256;
const float kGrey[4] = {0.5f, 0.5f, 0.5f, 1.0f};

GLBenchTarget& GetTarget()
{
    static GLBenchTarget target(kSize);
    return target;
}

GfxDeviceGL* StartDevice()
{
    StartObjectModelOnce();
    GfxDeviceGL* device = GetTarget().device.get();
    if (device)
        SetGfxDevice(device);
    return device;
}

void BM_PooledTemporaryTarget(benchmark::State& state)
{
    GfxDeviceGL* device = StartDevice();
    if (!device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    TemporaryRenderTexturePool pool;
    for (auto _ : state)
    {
        RenderTexture* texture = pool.GetTempBuffer(kSize, kSize, 2, 0, 0, 1, 1);
        RenderTexture::SetActive(texture);
        device->Clear(kGfxClearAll, kGrey, 1.0f, 0);
        RenderTexture::SetActive(nullptr);
        pool.ReleaseTempBuffer(texture);
        pool.Update(15);
    }
    device->FinishRendering();
    pool.ReleaseAll();
}
BENCHMARK(BM_PooledTemporaryTarget);

void BM_PeerSurfacesEveryFrame(benchmark::State& state)
{
    GfxDeviceGL* device = StartDevice();
    if (!device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    RenderSurfaceHandle back = device->GetBackBufferColorSurface();
    for (auto _ : state)
    {
        RenderSurfaceHandle color =
            device->CreateRenderColorSurface(device->CreateTextureID(), kSize, kSize, 1, 1, kTexDim2D, 0, 0);
        RenderSurfaceHandle depth = device->CreateRenderDepthSurface(0, kSize, kSize, 1, kTexDim2D, 2, 0);
        device->SetRenderTargets(1, &color, depth, 0, -1);
        device->Clear(kGfxClearAll, kGrey, 1.0f, 0);
        device->SetRenderTargets(1, &back, device->GetBackBufferDepthSurface(), 0, -1);
        device->DestroyRenderSurface(color);
        device->DestroyRenderSurface(depth);
    }
    device->FinishRendering();
}
BENCHMARK(BM_PeerSurfacesEveryFrame);
} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksWithRatios(
        argc, argv, {{"BM_PooledTemporaryTarget", "BM_PeerSurfacesEveryFrame", "surfaces made every frame"}});
    SetGfxDevice(nullptr);
    GetTarget().Release();
    return result;
}
