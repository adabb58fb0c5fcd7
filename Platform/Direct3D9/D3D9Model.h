#pragma once
// The Direct3D 9 device model's own side: the adapters it reports, the faults
// it injects, and what it saw. It checks every call as a debug layer does:
// a misuse (an adapter or mode that does not exist, a null output, a device
// type that is neither HAL nor REF, an object used after its last Release,
// two threads in one object at once, a wrong SDK version) fails with
// D3DERR_INVALIDCALL and one error naming the call and the object. Every call
// is recorded in order. At a runtime object's last Release one summary line
// goes to standard error ("d3d9 model: N calls, N draws, N errors, N objects
// still referenced", then their names), and with ZARVO_D3D9_MODEL_LOG=<file>
// the record and the summary are appended there.
//
//   D3D9ModelReset();                          // the default adapter, no faults
//   D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
//   adapter.modes = {{640, 480, 60, D3DFMT_X8R8G8B8}};
//   D3D9ModelSetAdapters({adapter});
//   ... the engine loads "d3d9.dll" ...
//   EXPECT_EQ(D3D9ModelErrors().size(), 0u);
//
// Devices keep their runtime object alive; surfaces hold real bytes (Clear,
// StretchRect, GetRenderTargetData and locks work on them); a Reset while a
// default-pool surface is still referenced, a scene opened twice, a Present
// or Reset inside a scene, a stencil clear on a format without stencil and a
// foreign or released surface are misuses.
//
// ZARVO_D3D9_MODEL, read at the first load, picks faults in a player run:
// comma-separated "off" (no library), "create-fails" (Direct3DCreate9 answers
// null), "no-ref" (no reference device), "device-fails" (CreateDevice answers
// D3DERR_NOTAVAILABLE), "lost-at-present=N" (the device's Nth Present loses
// it: TestCooperativeLevel answers D3DERR_DEVICELOST once, then
// D3DERR_DEVICENOTRESET until a Reset), "internal-error-at-present=N" (the
// same, answered D3DERR_DRIVERINTERNALERROR), "busy-queries=N" (an issued
// query answers S_FALSE N times before it is done), "pixel-shader=1.4" (the
// adapters report that pixel shader version), "vb-fails", "ib-fails"
// (buffer creation answers D3DERR_OUTOFVIDEOMEMORY), "locks-fail" (buffer
// locks answer D3DERR_INVALIDCALL), "texture-fails" (managed textures are
// not made: D3DERR_OUTOFVIDEOMEMORY).
//
// Textures (2D, cube, volume) keep the bytes of their levels, compressed
// ones as their 4 x 4 blocks; locks give the level's pitch, and a write past
// a level's end is reported when the level is unlocked. Render targets and
// depth surfaces are bound only in pairs that fit (the depth surface at
// least as large, the same multisample type) when a draw uses them.
//
// Buffers: a lock past the end, D3DLOCK_DISCARD or D3DLOCK_NOOVERWRITE on a
// static buffer, a read-only lock of a write-only one, and a no-overwrite
// lock over bytes a draw of this frame read (until the next Present) are
// misuses; draws need an open scene, a declaration whose every element has a
// bound stream with room, and, indexed, every index inside the vertex range
// the draw names. Draws are counted, not rasterised.

#include "Platform/Direct3D9/WinD3D9.h"

#include <string>
#include <utility>
#include <vector>

struct D3D9ModelAdapter
{
    D3DADAPTER_IDENTIFIER9 identifier;
    D3DDISPLAYMODE desktop;
    // What EnumAdapterModes lists, by format in this order.
    std::vector<D3DDISPLAYMODE> modes;
    // The display and back-buffer format pairs CheckDeviceType accepts,
    // windowed or full screen.
    std::vector<std::pair<D3DFORMAT, D3DFORMAT>> deviceFormats;
    // Depth-stencil formats: CheckDeviceFormat with D3DUSAGE_DEPTHSTENCIL and
    // CheckDepthStencilMatch accept them with every back-buffer format.
    std::vector<D3DFORMAT> depthFormats;
    // Formats CheckDeviceFormat accepts for textures and render targets.
    std::vector<D3DFORMAT> textureFormats;
    // The multisample counts (2 to 16) every back-buffer format takes.
    std::vector<int> sampleCounts;
    D3DCAPS9 caps;
    bool hasReferenceDevice = true;
};

struct D3D9ModelFaults
{
    bool noLibrary = false;
    bool createFails = false;
    bool noReferenceDevice = false;
    bool deviceCreationFails = false;
    // 1 for a device's first Present; 0 never.
    int deviceLostAtPresent = 0;
    HRESULT lostPresentResult = D3DERR_DEVICELOST;
    // TestCooperativeLevel's D3DERR_DEVICELOST answers before D3DERR_DEVICENOTRESET.
    int stillLostTests = 1;
    int queryBusyPolls = 0;
    // CreateVertexBuffer / CreateIndexBuffer answer D3DERR_OUTOFVIDEOMEMORY.
    bool vertexBufferCreationFails = false;
    bool indexBufferCreationFails = false;
    // Lock of a vertex or index buffer answers D3DERR_INVALIDCALL (no misuse recorded).
    bool bufferLocksFail = false;
    // CreateTexture, CreateCubeTexture and CreateVolumeTexture of the managed pool answer D3DERR_OUTOFVIDEOMEMORY.
    bool textureCreationFails = false;
};

// Its own identity (a vendor ID no real vendor uses), shader model 3.0,
// hardware transform and lighting, four render targets, DXT, "INTZ" and
// "NULL", 2 to 8 samples; desktop 1280 x 720 in D3DFMT_X8R8G8B8.
D3D9ModelAdapter D3D9ModelDefaultAdapter();
void D3D9ModelSetAdapters(std::vector<D3D9ModelAdapter> adapters);
void D3D9ModelSetFaults(const D3D9ModelFaults& faults);
// The default adapter, no faults, the record and the errors cleared.
void D3D9ModelReset();

// The calls in order ("GetAdapterDisplayMode(0) = D3D_OK"), the errors. The
// record is kept from D3D9ModelReset on and in player runs with
// ZARVO_D3D9_MODEL_LOG; otherwise calls are only counted.
std::vector<std::string> D3D9ModelCalls();
std::vector<std::string> D3D9ModelErrors();
// Off: calls are counted, not kept (benchmarks, long runs).
void D3D9ModelSetRecording(bool recording);
// Render and sampler states set to the value the device held (what a state
// cache should have spared).
int D3D9ModelRedundantStateSets();
// Objects handed out and not yet released as often as referenced.
int D3D9ModelLiveObjects();

// The model's "Direct3DCreate9".
IDirect3D9* D3D9ModelCreate(UINT sdkVersion);

// The model's reader of shader token streams, as CreateVertexShader and
// CreatePixelShader use it: the version against the adapter's (maxVersion
// is the caps' VertexShaderVersion or PixelShaderVersion), every opcode
// known to the version with its length, register kinds and numbers per
// version, inputs, outputs and samplers declared before use where the
// version asks, the end token as the last of count tokens. Empty when the
// stream is sound, else what is wrong with it; never reads past count.
std::string D3D9ModelCheckShader(const DWORD* tokens, size_t count, bool pixel, DWORD maxVersion);
// The same over a stream known only by its start: its length is where its
// end token stands (set in count when found).
std::string D3D9ModelReadShader(const DWORD* tokens, bool pixel, DWORD maxVersion, size_t& count);
