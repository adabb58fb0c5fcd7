#pragma once
// The compute side of the Direct3D 11 device: compute buffers (structured,
// raw, append, counter and indirect-argument buffers) with their views,
// kept by buffer ID in the compute-buffer map; programs and their constant
// buffers are the owner's handles. Dispatches clear the compute stage's
// unordered-access slots after them; the draws without vertex input read
// what kernels wrote.
//
//   device.CreateComputeBuffer(id, 64, 16, 0);       // structured
//   ComputeBufferD3D11* record = device.GetTexturesD3D11().FindComputeBufferD3D11(id);
//   device.SetComputeBufferData(id, data, 1024);

#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"

// Compute-buffer flags; the low three are the buffer-view flags raw, append, counter.
enum ComputeBufferFlagsD3D11 : uint32_t
{
    kComputeBufferRaw = 1,
    kComputeBufferAppend = 2,
    kComputeBufferCounter = 4,
    kComputeBufferIndirectArgs = 0x100,
};

// Device destruction: every buffer still stored, with its views.
void ReleaseComputeBuffersD3D11(TexturesD3D11& textures);
