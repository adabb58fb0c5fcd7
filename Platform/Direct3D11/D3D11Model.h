#pragma once
// The Direct3D 11 and DXGI device model's own side: the adapter it reports,
// the faults it injects, and what it saw. Resources hold real bytes (clears,
// copies and resolves write them; Map hands them out). Every call is checked
// as a debug layer does, and a misuse fails (E_INVALIDARG, or the call's own
// failure) with one error naming the call and the object by its debug name
// (SetPrivateData under WKPDID_D3DDebugObjectName): a format a usage cannot
// take, a view of a released resource, an object used after its last
// Release, a resource bound as shader input and render target at once, a map
// left open, a discard map of a non-dynamic resource, two threads inside a
// device made D3D11_CREATE_DEVICE_SINGLETHREADED, swap-chain buffers still
// referenced at ResizeBuffers, a swap chain released in full screen, shader
// bytecode its reader refuses (D3D11ShaderReader.h), an input layout that
// leaves an input of the shader's signature without an element. A draw is
// checked against what is bound: a vertex shader, a topology that fits the
// tessellation stages, an input layout feeding every input the vertex shader
// reads, each from a buffer whose stride holds the element and whose bytes
// hold every vertex read (for an indexed draw, each index plus the base
// vertex), indices inside the index buffer, no bound buffer mapped, and every
// pixel-shader input written by the stage before it.
// Calls are recorded in order; when the last object goes, one summary line
// goes to standard error ("d3d11 model: N calls, N draws, N presents, N
// errors, N objects still referenced", then their names), and with
// ZARVO_D3D11_MODEL_LOG=<file> the record and the summary are appended there.
//
//   D3D11ModelReset();                              // the default adapter, no faults
//   D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
//   adapter.maxFeatureLevel = D3D_FEATURE_LEVEL_9_1;
//   D3D11ModelSetAdapter(adapter);
//   ... the engine loads "d3d11.dll" and "dxgi.dll" ...
//   EXPECT_TRUE(D3D11ModelErrors().empty());
//
// ZARVO_D3D11_MODEL, read at start-up, shapes a player run: comma-separated
// "off" (no "d3d11.dll"), "dxgi-off" (no "dxgi.dll"), "no-create-device" (the
// entry point is missing), "no-factory2", "stereo", "level=9.1" … "level=11.0"
// (the highest level offered), "dedicated=<MB>", "shared=<MB>", "vendor=<hex>",
// "outputs=<n>", "no-tiled" (no tiled resources).

#include "Platform/Direct3D11/D3D11ShaderReader.h"
#include "Platform/Direct3D11/WinD3D11.h"

#include <string>
#include <vector>

struct D3D11ModelAdapter
{
    DXGI_ADAPTER_DESC desc;
    D3D_FEATURE_LEVEL maxFeatureLevel = D3D_FEATURE_LEVEL_11_0;
    int outputCount = 1;
    // Sample counts above 1 that every colour and depth format takes.
    std::vector<int> sampleCounts{2, 4, 8};
    bool hasDevice1 = true;   // ID3D11Device1 and ID3D11DeviceContext1
    bool hasDevice2 = true;   // ID3D11Device2 and ID3D11DeviceContext2
    bool hasFactory2 = true;  // IDXGIFactory2
    bool windowedStereo = false;
    bool logicOps = true;
    bool timestampQueries = true;
    // Reported (and tiled resources made) from feature level 11.0.
    D3D11_TILED_RESOURCES_TIER tiledResourcesTier = D3D11_TILED_RESOURCES_TIER_1;
    // GetData on an ended event query answers S_FALSE this many times first.
    int eventQueryPolls = 0;
};

struct D3D11ModelFaults
{
    bool noD3D11Library = false;
    bool noCompilerLibrary = false;  // "no-compiler": no "D3DCompiler_47.dll"
    bool noDXGILibrary = false;
    bool noCreateDevice = false;
    // CreateBuffer of vertex and index buffers answers E_OUTOFMEMORY.
    bool failGeometryBuffers = false;
};

// Its own identity (a vendor ID no real vendor uses), feature level 11.0,
// 256 MB dedicated and 512 MB shared memory, one output, 2, 4 and 8 samples.
D3D11ModelAdapter D3D11ModelDefaultAdapter();
void D3D11ModelSetAdapter(const D3D11ModelAdapter& adapter);
void D3D11ModelSetFaults(const D3D11ModelFaults& faults);
// The default adapter, no faults, the record and the errors cleared.
void D3D11ModelReset();

// The calls in order ("ID3D11Device #2 CreateQuery(0) = S_OK"), the errors.
std::vector<std::string> D3D11ModelCalls();
std::vector<std::string> D3D11ModelErrors();
// Forgets the errors seen so far, for a test that provoked one on purpose.
void D3D11ModelClearErrors();
// Forgets the errors seen so far (tests that provoke one misuse after another).
void D3D11ModelResetErrors();
// Objects handed out and not yet released as often as referenced, and their names.
int D3D11ModelLiveObjects();
std::vector<std::string> D3D11ModelLiveObjectNames();
int D3D11ModelPresents();
// Dispatches that passed the checks (no kernel runs: buffers keep what was
// uploaded or copied), and the draws that wrote a stream-output target
// ("<target> <vertices> x <stride>").
int D3D11ModelDispatches();
std::vector<std::string> D3D11ModelStreamOutputDraws();
// The views in the compute stage's unordered-access slots 0-7 (empty: none).
std::vector<std::string> D3D11ModelComputeOutputs(ID3D11DeviceContext* context);
// Draws that passed the checks (Draw, DrawIndexed, DrawInstanced).
int D3D11ModelDraws();
// While held, Present waits before it presents, as behind a display that is
// slow to take frames: tests use it to see who waits for whom.
void D3D11ModelHoldPresents(bool hold);

// What a swap chain's buffer or any texture holds, for tests: the bytes of
// array slice 0 of mip 0, sample 0; a buffer's whole bytes.
std::vector<uint8_t> D3D11ModelTextureBytes(ID3D11Resource* resource);
// The pool tile a tiled resource's tile is mapped to, -1 for none (or no such tile).
long D3D11ModelTileMapping(ID3D11Resource* resource, UINT subresource, UINT x, UINT y);
// The debug name an object was given, empty without one.
std::string D3D11ModelDebugName(IUnknown* object);
// What the reader saw of a shader the model made (empty for anything else).
D3D11ShaderListing D3D11ModelShaderListing(IUnknown* shader);
// An input layout's elements: "TANGENT 0 format 2 slot 0 offset 0".
std::vector<std::string> D3D11ModelInputLayoutElements(IUnknown* layout);

// The model's exports.
HRESULT D3D11ModelCreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                               const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                               ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
HRESULT D3D11ModelCreateFactory(REFIID iid, void** factory);
