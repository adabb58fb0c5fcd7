#pragma once
// The device model's rules for the compute side and stream output, apart
// from its objects: what a buffer made for compute, a buffer view, a
// stream-output declaration and a dispatch's bindings must satisfy. Each
// check answers the first fault in words, or an empty string.

#include "Platform/Direct3D11/D3D11ShaderReader.h"
#include "Platform/Direct3D11/WinD3D11.h"

#include <string>

// The compute flags of a buffer description: unordered access (11.0 and a
// default usage), structured buffers (a stride of 4 to 2048 bytes that
// divides the width), raw views, draw-indirect arguments (11.0).
std::string CheckComputeBufferDesc(const D3D11_BUFFER_DESC& desc, D3D_FEATURE_LEVEL level);

// A shader-resource (unorderedAccess false) or unordered-access view of a
// buffer: raw (R32_TYPELESS over a buffer that allows raw views), or
// structured (UNKNOWN over a structured buffer; append and counter views
// only so); the elements inside the buffer. Typed buffer views are not modelled.
std::string CheckBufferView(const D3D11_BUFFER_DESC& buffer, bool unorderedAccess, DXGI_FORMAT format, UINT first,
                            UINT count, bool raw, UINT uavFlags);

// A stream-output declaration against the output signature of the vertex or
// geometry shader it comes with: one buffer (the model's one target), each
// entry an output the shader writes, the components it writes, and the
// entries' bytes equal to the stride. Below 11.0 only stream 0 exists and
// it is the rasterized one.
std::string CheckStreamOutputDeclaration(const D3D11ShaderListing& shader, const D3D11_SO_DECLARATION_ENTRY* entries,
                                         UINT entryCount, const UINT* strides, UINT strideCount,
                                         UINT rasterizedStream, D3D_FEATURE_LEVEL level);

// What a dispatch finds bound on the compute stage: for each slot the
// resource behind the view (null: empty), and which constant buffers are set.
struct ModelComputeBindings
{
    const void* inputs[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
    const void* outputs[D3D11_PS_CS_UAV_REGISTER_COUNT] = {};
    bool constantBuffers[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
};

// Every slot the kernel declares is bound, and no resource is read and
// written at once.
std::string CheckDispatchBindings(const D3D11ShaderListing& kernel, const ModelComputeBindings& bindings);
