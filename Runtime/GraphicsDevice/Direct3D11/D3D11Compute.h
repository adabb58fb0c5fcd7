#pragma once
// The compute side of the Direct3D 11 device: compute buffers (structured,
// raw, append, counter and indirect-argument buffers) with their views,
// kept by buffer ID in the compute-buffer map; programs and their constant
// buffers are the owner's handles. Dispatches clear the compute stage's
// unordered-access slots after them; the draws without vertex input read
// what kernels wrote.
//
//   device.CreateComputeBuffer(id, 64, 16, 0);       // structured
//   ComputeBufferD3D11* record = FindComputeBufferD3D11(id);
//   device.SetComputeBufferData(id, data, 1024);
//
// The map lives here until the texture manager that also holds the
// textures' entries exists; its three functions are all that reach it.

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

struct ID3D11Buffer;
struct ID3D11ShaderResourceView;
struct ID3D11UnorderedAccessView;

// Compute-buffer flags; the low three are the buffer-view flags raw, append, counter.
enum ComputeBufferFlagsD3D11 : uint32_t
{
    kComputeBufferRaw = 1,
    kComputeBufferAppend = 2,
    kComputeBufferCounter = 4,
    kComputeBufferIndirectArgs = 0x100,
};

struct ComputeBufferD3D11
{
    ID3D11Buffer* buffer = nullptr;
    ID3D11ShaderResourceView* srv = nullptr;
    ID3D11UnorderedAccessView* uav = nullptr;
};

// The record stored under the ID, or null.
ComputeBufferD3D11* FindComputeBufferD3D11(ComputeBufferID id);
// Inserts, or overwrites the record stored under the ID.
void StoreComputeBufferD3D11(ComputeBufferID id, const ComputeBufferD3D11& record);
void RemoveComputeBufferD3D11(ComputeBufferID id);
// Device destruction: every buffer still stored, with its views.
void ReleaseComputeBuffersD3D11();
