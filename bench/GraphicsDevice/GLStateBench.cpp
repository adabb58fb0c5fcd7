// What the OpenGL device's state shadow saves: 10,000 blend and depth state
// changes, every second one repeating the one before, through the device
// against the same GL calls made in full for every change. Runs on a headless
// llvmpipe context.

#include "Platform/Posix/PosixProcess.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// Builds one list of blend and depth changes up front, then times two benchmarks replaying that
// same list. One hands each entry to the device, the other issues the GL calls directly from the
// fields of the same state objects. Both share a single fixture, so list and context are set up
// outside the timed loops, and main pairs the two results before it destroys the device.
constexpr int kChangeCount = 10000;

// The flag says which pointer is set: a blend change leaves depthState null and a depth change
// leaves blendState null, so test it before dereferencing either.
struct Change
{
    bool blend;
    const GLBlendState* blendState;
    const GLDepthState* depthState;
};

struct Fixture
{
    std::unique_ptr<GfxDeviceGL> device;
    std::vector<Change> changes;

    Fixture()
    {
        SetProcessHeapPolicy();  // as the player does before it makes its device
        device.reset(static_cast<GfxDeviceGL*>(CreateGfxDeviceGL()));
        // Without a device the list stays empty, and both benchmarks skip on the null device.
        if (!device)
            return;
        const int blends[4][3] = {{5, 10, 0}, {1, 1, 0}, {1, 0, 0}, {2, 0, 4}};
        const int depths[3][2] = {{4, 1}, {2, 0}, {8, 1}};
        for (int i = 0; i < kChangeCount; ++i)
        {
            if (i % 2 == 1)
            {
                // The first odd index is 1, after index 0 has pushed an entry, so back() has
                // something to copy.
                changes.push_back(changes.back());  // the redundant half
                continue;
            }
            // Numbers the distinct changes: even n is blend, odd n is depth, and n / 2 walks that
            // kind's table. So i = 0, 2, 4, 6 give blends[0], depths[0], blends[1], depths[1].
            const int n = i / 2;
            Change change{n % 2 == 0, nullptr, nullptr};
            if (change.blend)
            {
                GfxBlendState state;
                const int* b = blends[(n / 2) % 4];
                state.srcBlend = state.srcBlendAlpha = b[0];
                state.dstBlend = state.dstBlendAlpha = b[1];
                state.blendOp = state.blendOpAlpha = b[2];
                state.renderTargetWriteMask = 15;
                change.blendState = static_cast<const GLBlendState*>(device->CreateBlendState(state));
            }
            else
            {
                GfxDepthState state;
                // Neighbouring depth changes differ within a pass, but the last has n / 2 = 2499,
                // row 0, which is also where the next pass starts.
                const int* d = depths[(n / 2) % 3];
                state.depthFunc = d[0];
                state.depthWrite = static_cast<uint8_t>(d[1]);
                change.depthState = static_cast<const GLDepthState*>(device->CreateDepthState(state));
            }
            changes.push_back(change);
        }
    }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_DeviceStateChanges(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    GfxDeviceGL& device = *fixture.device;
    for (auto _ : state)
        for (const Change& change : fixture.changes)
        {
            if (change.blend)
                device.SetBlendState(change.blendState, 0.0f);
            else
                device.SetDepthState(change.depthState);
        }
    // Waits for queued GL work after timing has ended, so the loop measures the calls alone.
    g_GL.Finish();
    state.SetItemsProcessed(state.iterations() * kChangeCount);
}
BENCHMARK(BM_DeviceStateChanges);

// Every change sent in full, as a device without a shadow must.
void BM_RawGLStateChanges(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // With 5,000 entries of each kind, a pass makes 25,000 blend and 15,000 depth calls.
    for (auto _ : state)
        for (const Change& change : fixture.changes)
        {
            if (change.blend)
            {
                const GLBlendState& b = *change.blendState;
                g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                g_GL.BlendFuncSeparateEXT(b.srcFactor, b.dstFactor, b.srcFactorAlpha, b.dstFactorAlpha);
                g_GL.BlendEquationSeparateEXT(b.equation, b.equationAlpha);
                g_GL.Enable(GL_BLEND);
                g_GL.Disable(GL_ALPHA_TEST);
            }
            else
            {
                const GLDepthState& d = *change.depthState;
                g_GL.DepthFunc(d.depthFunc);
                g_GL.Enable(GL_DEPTH_TEST);
                g_GL.DepthMask(d.sourceState.depthWrite ? GL_TRUE : GL_FALSE);
            }
        }
    g_GL.Finish();
    state.SetItemsProcessed(state.iterations() * kChangeCount);
}
BENCHMARK(BM_RawGLStateChanges);
} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksWithRatios(
        argc, argv, {{"BM_DeviceStateChanges", "BM_RawGLStateChanges", "the same GL calls without the shadow"}});
    // Destroys the device while main still runs, not during static destruction; the list's state
    // pointers must not be used afterwards.
    GetFixture().device.reset();
    return result;
}
