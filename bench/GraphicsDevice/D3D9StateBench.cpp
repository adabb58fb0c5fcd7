// What the Direct3D 9 device's state caches save: 10,000 blend and depth
// state changes, every second one repeating the one before, through the
// device against the same device-model calls made in full for every change.
// The model checks each call as a debug layer does (it keeps no record here).

#include "Platform/Direct3D9/D3D9Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr int kChangeCount = 10000;

// The device presents to the window the screen manager owns; the model only compares it.
class BenchScreen : public ScreenManagerInterface
{
public:
    int GetWidth() const override { return 640; }
    int GetHeight() const override { return 480; }
    HWND__* GetWindow() const override { return reinterpret_cast<HWND__*>(uintptr_t(0x1000)); }
};

// One change in both forms: the state object for the device's path and the render states for the
// direct path. blend tells which of the two pointers is set; the other stays null.
struct Change
{
    bool blend;
    const DeviceBlendState* blendState;
    const DeviceDepthState* depthState;
    // What the change sends in full: render state and value pairs.
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> full;
};

// Owns what both benchmarks share. The screen manager is installed before the device is made and
// removed only after the device is deleted, so it is there for the device's whole life.
struct Fixture
{
    BenchScreen screen;
    GfxDeviceD3D9* device = nullptr;
    std::vector<Change> changes;

    Fixture()
    {
        ScreenManagerInterface::Install(&screen);
        device = static_cast<GfxDeviceD3D9*>(CreateD3D9GfxDevice(false));
        // Turned off before any benchmark runs, so neither of them pays for recording its calls.
        D3D9ModelSetRecording(false);
        if (!device)
            return;
        // Source factor, destination factor and operation, in the numbering of GfxBlendState.
        // d3dFactors turns a factor into Direct3D's value and the operation is raised by one: {5,
        // 10, 0} becomes 5, 6 and 1, which is source alpha, inverse source alpha and add.
        const int blends[4][3] = {{5, 10, 0}, {1, 1, 0}, {1, 0, 0}, {2, 0, 4}};
        const int d3dFactors[] = {1, 2, 9, 3, 10, 5, 4, 7, 8, 11, 6};
        // Comparison function and write flag. Both go into the render states as they are; 4 is
        // Direct3D's less-or-equal.
        const int depths[3][2] = {{4, 1}, {2, 0}, {8, 1}};
        for (int i = 0; i < kChangeCount; ++i)
        {
            if (i % 2 == 1)
            {
                // i starts at 0, an even number, so there is an element to repeat. push_back
                // accepts a reference into its own vector even when it has to grow.
                changes.push_back(changes.back());  // the redundant half
                continue;
            }
            // Numbers the changes that are not repeats. Even n are blend and odd n depth, and n /
            // 2 steps through each table: i = 12 gives n = 6 and blend row 3, i = 14 gives n = 7
            // and depth row 0. Neighbouring rows differ, so within a pass only the odd entries
            // repeat a state already set.
            const int n = i / 2;
            Change change{n % 2 == 0, nullptr, nullptr, {}};
            if (change.blend)
            {
                GfxBlendState state;
                const int* b = blends[(n / 2) % 4];
                state.srcBlend = state.srcBlendAlpha = b[0];
                state.dstBlend = state.dstBlendAlpha = b[1];
                state.blendOp = state.blendOpAlpha = b[2];
                state.renderTargetWriteMask = 15;
                change.blendState = device->CreateBlendState(state);
                const DWORD src = DWORD(d3dFactors[b[0]]), dst = DWORD(d3dFactors[b[1]]), op = DWORD(b[2] + 1);
                // Ten render states for a blend change against two for a depth change. With 5000
                // of each, a full pass makes 60000 calls.
                change.full = {{D3DRS_COLORWRITEENABLE, 15}, {D3DRS_SRCBLEND, src},  {D3DRS_DESTBLEND, dst},
                               {D3DRS_BLENDOP, op},          {D3DRS_SEPARATEALPHABLENDENABLE, 0},
                               {D3DRS_SRCBLENDALPHA, src},   {D3DRS_DESTBLENDALPHA, dst}, {D3DRS_BLENDOPALPHA, op},
                               {D3DRS_ALPHABLENDENABLE, 1},  {D3DRS_ALPHATESTENABLE, 0}};
            }
            else
            {
                GfxDepthState state;
                const int* d = depths[(n / 2) % 3];
                state.depthFunc = d[0];
                state.depthWrite = static_cast<uint8_t>(d[1]);
                change.depthState = device->CreateDepthState(state);
                change.full = {{D3DRS_ZFUNC, DWORD(d[0])}, {D3DRS_ZWRITEENABLE, DWORD(d[1])}};
            }
            changes.push_back(change);
        }
    }
    ~Fixture() { Release(); }
    // Runs twice, from main and again from the destructor of the static fixture. Clearing device
    // makes the second run skip the delete.
    void Release()
    {
        if (device)
            ZARVO_DELETE(device, kMemGfxDevice);
        device = nullptr;
        ScreenManagerInterface::Install(nullptr);
    }
};

Fixture& GetFixture()
{
    // Built on the first call and shared by both benchmarks, which call this before their timed
    // loops, so making the device and the list is not measured.
    static Fixture fixture;
    return fixture;
}

void BM_DeviceStateChanges(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.device)
    {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    GfxDeviceD3D9& device = *fixture.device;
    for (auto _ : state)
        for (const Change& change : fixture.changes)
        {
            if (change.blend)
                device.SetBlendState(change.blendState, 0.0f);
            else
                device.SetDepthState(change.depthState);
        }
    // An item is a change, not a call, so the two benchmarks compare change for change although
    // the other one sends several calls for each.
    state.SetItemsProcessed(state.iterations() * kChangeCount);
}
BENCHMARK(BM_DeviceStateChanges);

// Every change sent in full, as a device without caches must.
void BM_FullD3D9StateChanges(benchmark::State& state)
{
    // Comes before GetD3DDevice because the first use of the fixture creates the device.
    Fixture& fixture = GetFixture();
    IDirect3DDevice9* d3d = GetD3DDevice();
    if (!fixture.device || !d3d)
    {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    for (auto _ : state)
        for (const Change& change : fixture.changes)
            for (const auto& sent : change.full)
                d3d->SetRenderState(sent.first, sent.second);
    state.SetItemsProcessed(state.iterations() * kChangeCount);
}
BENCHMARK(BM_FullD3D9StateChanges);
} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_DeviceStateChanges", "BM_FullD3D9StateChanges", "the same model calls without the caches"}});
    // Deletes the device while main is still running, rather than during the destruction of
    // statics, when others that it may use could already be gone. The result is kept so that the
    // exit code is still that of the run.
    GetFixture().Release();
    return result;
}
