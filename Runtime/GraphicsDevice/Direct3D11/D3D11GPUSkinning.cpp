/*
 * Skins meshes on the GPU by drawing their vertices as points through a vertex shader whose output
 * is streamed into the renderer's vertex buffer. The update functions fill a mesh's source,
 * influence and bone buffers; SkinOnGPUD3D11 needs all three, picks a shader by channels, bones
 * per vertex and bone capacity, and issues the draw. Shaders are cached for the whole process. The
 * meshes of a batch share one saved pipeline state, taken at the first draw and put back by the
 * call flagged last. The GfxDeviceD3D11 methods at the end adapt the engine's interface to these
 * functions.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GPUSkinning.h"

#include "Platform/Direct3D11/WinD3D11.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11SkinningShaders.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11VBO.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <cstring>
#include <map>

namespace
{
struct SkinningShaderD3D11
{
    ID3D11GeometryShader* geometryShader = nullptr;
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11InputLayout* inputLayout = nullptr;  // owned by the device's layout cache
};

// What a batch of skinning changes, as found before its first mesh.
struct SavedSkinningStateD3D11
{
    // True from the first mesh of a batch until the restore; it keeps later meshes from saving the
    // skinning shaders as if they were the renderer's.
    bool saved = false;
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11GeometryShader* geometryShader = nullptr;
    ID3D11PixelShader* pixelShader = nullptr;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ID3D11Buffer* vertexConstants = nullptr;
    // Points into gSkinningShaders and owns nothing: the shader this batch bound last.
    const SkinningShaderD3D11* current = nullptr;
};

// Pointers to the entries are handed out and kept; std::map leaves entries in place when others
// are added.
std::map<uint32_t, SkinningShaderD3D11> gSkinningShaders;
SavedSkinningStateD3D11 gSavedState;
ID3D11DepthStencilState* gNoDepthState = nullptr;

// The stream-output declaration can write these three channels and no others, so SkinOnGPUD3D11
// refuses a mask with any further bit.
constexpr uint32_t kSkinnableChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTangent);

// Keeps the buffer when it has exactly that size (uploading only when dirty);
// else makes a new one and uploads.
void UpdateDynamicVertexBufferD3D11(ID3D11Buffer*& buffer, size_t& bufferSize, size_t size, const void* data,
                                    bool dirty)
{
    if (buffer && bufferSize == size && !dirty)
        return;
    // A new buffer has no contents yet, so after a change of size the data is uploaded even when
    // dirty is false.
    if (!buffer || bufferSize != size)
    {
        ReleaseBufferD3D11(buffer);
        bufferSize = 0;
        // An empty mesh gets no buffer. The upper bound keeps the cast to UINT from cutting the
        // size short.
        if (size == 0 || size > UINT32_MAX)
            return;
        buffer = CreateBufferD3D11(kBufferDynamicVertex, UINT(size), "SkinningSourceBuffer");
        if (!buffer)
            return;
        bufferSize = size;
    }
    if (!data)
        return;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ID3D11DeviceContext* context = GetD3D11Context();
    // Discard hands out fresh memory, so draws already queued keep reading the old contents and
    // the CPU need not wait. Nothing of the old data carries over, which is why the whole range is
    // copied.
    if (context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) < 0 || !mapped.pData)
        return;
    std::memcpy(mapped.pData, data, size);
    context->Unmap(buffer, 0);
}

// Doubles from 1 until n is reached: 33 gives 64, 64 stays 64, anything below 2 gives 1. The stop
// at 2^30 keeps the shift from overflowing an int.
int NextPowerOfTwo(int n)
{
    int power = 1;
    while (power < n && power < (1 << 30))
        power <<= 1;
    return power;
}

// Finds the shader pair for a combination, making it on first use. Missing bytecode returns null
// and is not cached; a failed creation is cached with null members, so it is not tried again and
// SkinOnGPUD3D11 turns it down each time.
const SkinningShaderD3D11* GetSkinningShaderD3D11(GfxDeviceD3D11& device, uint32_t channelMask, int bonesPerVertex,
                                                  int sizeIndex)
{
    // The mask sits in the low 16 bits, bones per vertex from bit 16, the size index from bit 19.
    // Four bones with 128 matrices (index 2) add 4 x 65536 + 2 x 524288 = 1310720 to the mask. The
    // fields stay apart while bones per vertex is below 8.
    const uint32_t key = channelMask + uint32_t(bonesPerVertex) * 65536u + uint32_t(sizeIndex) * 524288u;
    auto found = gSkinningShaders.find(key);
    if (found != gSkinningShaders.end())
        return &found->second;
    const int index = GetSkinningShaderIndexD3D11(channelMask, bonesPerVertex, sizeIndex);
    size_t size = 0;
    const uint8_t* bytecode = GetSkinningShaderBytecodeD3D11(index, &size);
    if (!bytecode)
        return nullptr;
    const bool normals = channelMask & (1u << kShaderChannelNormal);
    const bool tangents = channelMask & (1u << kShaderChannelTangent);
    D3D11_SO_DECLARATION_ENTRY entries[3];
    UINT entryCount = 0, stride = 12;
    // The order of the entries is the byte order of the written vertex, so it has to agree with
    // the destination buffer: position, normal, tangent, 12 + 12 + 16 = 40 bytes with all three,
    // 28 without the normal.
    entries[entryCount++] = {0, "POSITION", 0, 0, 3, 0};
    if (normals)
    {
        entries[entryCount++] = {0, "TEXCOORD", 0, 0, 3, 0};
        stride += 12;
    }
    if (tangents)
    {
        // The tangent takes the next free TEXCOORD index, 1 after a normal and 0 without one; the
        // shader's output signature must number it the same way.
        entries[entryCount++] = {0, "TEXCOORD", normals ? 1u : 0u, 0, 4, 0};
        stride += 16;
    }
    SkinningShaderD3D11 shader;
    ID3D11Device* d3d = GetD3D11Device();
    // Only level 11.0 and up accepts the no-rasterized-stream value. Below it stream 0 still goes
    // to the rasterizer, and the null pixel shader and disabled depth test in SkinOnGPUD3D11 keep
    // it from drawing anything.
    const UINT rasterized = GetD3D11Caps().featureLevelIndex >= kD3D11LevelIndex11_0 ? D3D11_SO_NO_RASTERIZED_STREAM : 0;
    if (d3d->CreateVertexShader(bytecode, size, nullptr, &shader.vertexShader) < 0)
        shader.vertexShader = nullptr;
    // Given vertex shader bytecode, this call makes a pass-through geometry shader that just
    // streams out the vertex shader's results, so both objects come from the same bytes.
    if (d3d->CreateGeometryShaderWithStreamOutput(bytecode, size, entries, entryCount, &stride, 1, rasterized, nullptr,
                                                  &shader.geometryShader) < 0)
        shader.geometryShader = nullptr;
    SetD3D11DebugName(shader.vertexShader, "SkinningVertexShader");
    SetD3D11DebugName(shader.geometryShader, "SkinningGeometryShader");
    shader.inputLayout =
        device.GetInputLayoutCache().GetInputLayoutForChannelsD3D11(channelMask, bytecode, size, true, bonesPerVertex);
    return &(gSkinningShaders[key] = shader);
}

// Made on first use and kept until ReleaseGPUSkinningD3D11. A failed creation leaves null, so the
// next call tries again.
ID3D11DepthStencilState* GetNoDepthStateD3D11()
{
    if (gNoDepthState)
        return gNoDepthState;
    D3D11_DEPTH_STENCIL_DESC desc{};
    desc.DepthEnable = FALSE;
    desc.DepthWriteMask = 1;  // all
    desc.DepthFunc = 2;       // less
    desc.StencilEnable = FALSE;
    desc.StencilReadMask = 0xFF;
    desc.StencilWriteMask = 0xFF;
    desc.FrontFace = {1, 1, 1, 8};  // keep, keep, keep, always
    desc.BackFace = desc.FrontFace;
    if (GetD3D11Device()->CreateDepthStencilState(&desc, &gNoDepthState) < 0)
        gNoDepthState = nullptr;
    SetD3D11DebugName(gNoDepthState, "SkinningDepthState");
    return gNoDepthState;
}

// Drops the references taken by the Get calls in SkinOnGPUD3D11. Clearing saved and current makes
// the next mesh start a new batch that saves and binds afresh.
void ReleaseSavedStateD3D11()
{
    SafeReleaseD3D11(gSavedState.vertexShader);
    SafeReleaseD3D11(gSavedState.geometryShader);
    SafeReleaseD3D11(gSavedState.pixelShader);
    SafeReleaseD3D11(gSavedState.vertexConstants);
    gSavedState.saved = false;
    gSavedState.current = nullptr;
}
} // namespace

GPUSkinningInfoD3D11::~GPUSkinningInfoD3D11()
{
    ReleaseBufferD3D11(sourceBuffer);
    ReleaseBufferD3D11(skinBuffer);
    ReleaseBufferD3D11(boneBuffer);
}

// Any count other than 1 or 2 takes the four-influence size. The upload and the stride of the draw
// both use this function, so they agree.
int GetSkinDataSizeD3D11(int bonesPerVertex)
{
    return bonesPerVertex == 1 ? 4 : bonesPerVertex == 2 ? 16 : 32;
}

// A capacity of 128 is 32 << 2 and gives 2. Without an exact match the result is -1, which
// includes the 0 of an info whose bones were never updated.
int GetBoneBufferSizeIndexD3D11(int capacity)
{
    for (int index = 0; index < kSkinningBoneBufferSizesD3D11; ++index)
        if (capacity == (32 << index))
            return index;
    return -1;
}

GPUSkinningInfoD3D11* CreateGPUSkinningInfoD3D11()
{
    if (!GetD3D11Device() || GetD3D11Caps().featureLevelIndex < kD3D11LevelIndex10_0)
        return nullptr;
    return new GPUSkinningInfoD3D11;
}

void UpdateSkinSourceDataD3D11(GPUSkinningInfoD3D11& info, const void* vertices, const void* skin, bool dirty)
{
    const size_t count = size_t(info.GetVertexCount() > 0 ? info.GetVertexCount() : 0);
    UpdateDynamicVertexBufferD3D11(info.sourceBuffer, info.sourceSize, size_t(info.GetSourceStride()) * count, vertices,
                                   dirty);
    UpdateDynamicVertexBufferD3D11(info.skinBuffer, info.skinSize,
                                   count * size_t(GetSkinDataSizeD3D11(info.GetBonesPerVertex())), skin, dirty);
}

void UpdateSkinBonePosesD3D11(GPUSkinningInfoD3D11& info, int boneCount, const float* poses)
{
    if (boneCount < 0)
        boneCount = 0;
    // Rounded up to a size some shader is built for: 40 bones give 64, a buffer of 64 x 48 = 3072
    // bytes.
    const int capacity = NextPowerOfTwo(boneCount > 32 ? boneCount : 32);
    // Only growth drops the buffer. With fewer bones the larger one stays while boneCapacity
    // falls, so a shader for fewer bones is chosen and reads just its front.
    if (info.boneCapacity < capacity)
        ReleaseBufferD3D11(info.boneBuffer);
    // Recorded even when too large: 600 bones give 1024, for which GetBoneBufferSizeIndexD3D11
    // returns -1 and SkinOnGPUD3D11 refuses the mesh.
    info.boneCapacity = capacity;
    // A bone buffer beyond the largest shader's is never drawn with: none is made.
    if (capacity > kMaxGPUSkinningBonesD3D11)
        return;
    if (!info.boneBuffer)
    {
        const D3D11_BUFFER_DESC desc{UINT(capacity) * 48u, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER,
                                     D3D11_CPU_ACCESS_WRITE, 0, 0};
        if (GetD3D11Device()->CreateBuffer(&desc, nullptr, &info.boneBuffer) < 0)
            info.boneBuffer = nullptr;
        SetD3D11DebugName(info.boneBuffer, "SkinningBoneBuffer");
    }
    if (!info.boneBuffer || !poses)
        return;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context->Map(info.boneBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) < 0 || !mapped.pData)
        return;
    // Each pose transposed, its first three rows: what the shader dots with (x, y, z, 1).
    float* out = static_cast<float*>(mapped.pData);
    // The translation of bone 0, m[12], m[13] and m[14], lands in out[3], out[7] and out[11], the
    // last float of each row. Matrices from boneCount on stay unwritten, so the skin data may
    // index only bones below it.
    for (int bone = 0; bone < boneCount; ++bone)
    {
        const float* m = poses + 16 * bone;  // column-major
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                out[12 * bone + 4 * row + column] = m[column * 4 + row];
    }
    context->Unmap(info.boneBuffer, 0);
}

bool SkinOnGPUD3D11(GfxDeviceD3D11& device, GPUSkinningInfoD3D11& info, bool lastThisFrame)
{
    const uint32_t mask = info.GetChannelMask();
    if (!(mask & (1u << kShaderChannelVertex)) || (mask & ~kSkinnableChannels))
        return false;
    const int sizeIndex = GetBoneBufferSizeIndexD3D11(info.boneCapacity);
    auto* destination = static_cast<VBOD3D11*>(info.GetDestVBO());
    if (sizeIndex < 0 || !destination || !info.boneBuffer || !info.sourceBuffer || !info.skinBuffer ||
        !destination->GetVertexBuffer(0))
        return false;
    const SkinningShaderD3D11* shader =
        GetSkinningShaderD3D11(device, mask, info.GetBonesPerVertex(), sizeIndex);
    if (!shader || !shader->vertexShader || !shader->geometryShader || !shader->inputLayout)
        return false;
    ID3D11DeviceContext* context = GetD3D11Context();
    destination->BindAsStreamOutputTarget();

    if (!gSavedState.saved)
    {
        // The Get calls add a reference to each object, which keeps the renderer's shaders and
        // constants alive through the batch.
        context->VSGetShader(&gSavedState.vertexShader, nullptr, nullptr);
        context->GSGetShader(&gSavedState.geometryShader, nullptr, nullptr);
        context->PSGetShader(&gSavedState.pixelShader, nullptr, nullptr);
        context->IAGetPrimitiveTopology(&gSavedState.topology);
        context->VSGetConstantBuffers(0, 1, &gSavedState.vertexConstants);
        gSavedState.saved = true;
    }
    // Compared with the batch's own record, not with the context, so nothing else may bind shaders
    // between the meshes of a batch.
    if (gSavedState.current != shader)
    {
        context->VSSetShader(shader->vertexShader, nullptr, 0);
        context->GSSetShader(shader->geometryShader, nullptr, 0);
        context->PSSetShader(nullptr, nullptr, 0);
        gSavedState.current = shader;
    }
    context->VSSetConstantBuffers(0, 1, &info.boneBuffer);
    ID3D11Buffer* const streams[2] = {info.sourceBuffer, info.skinBuffer};
    const UINT strides[2] = {UINT(info.GetSourceStride()), UINT(GetSkinDataSizeD3D11(info.GetBonesPerVertex()))};
    const UINT offsets[2] = {0, 0};
    context->IASetVertexBuffers(0, 2, streams, strides, offsets);
    device.SetInputLayoutD3D11(shader->inputLayout);

    ID3D11DepthStencilState* savedDepth = nullptr;
    UINT savedRef = 0;
    // Unlike the shaders, the depth state is saved and put back around each draw; the Get call's
    // reference is dropped right after.
    context->OMGetDepthStencilState(&savedDepth, &savedRef);
    context->OMSetDepthStencilState(GetNoDepthStateD3D11(), 0);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    // One point per vertex and no index buffer: output n comes from source vertex n, so the mesh's
    // indices still fit the result.
    context->Draw(UINT(info.GetVertexCount()), 0);
    context->OMSetDepthStencilState(savedDepth, savedRef);
    SafeReleaseD3D11(savedDepth);

    if (lastThisFrame)
    {
        context->VSSetShader(gSavedState.vertexShader, nullptr, 0);
        context->GSSetShader(gSavedState.geometryShader, nullptr, 0);
        context->PSSetShader(gSavedState.pixelShader, nullptr, 0);
        // A pipeline that had no topology yet gets its own at its next draw.
        if (gSavedState.topology != D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED)
            context->IASetPrimitiveTopology(gSavedState.topology);
        context->VSSetConstantBuffers(0, 1, &gSavedState.vertexConstants);
        // The context holds its own references to what was just set, so the saved ones can go.
        ReleaseSavedStateD3D11();
    }
    // A buffer cannot be a stream-output target and a vertex input at once, so it is detached
    // before the renderer draws from it.
    destination->UnbindStreamOutputTarget();
    return true;
}

void ReleaseGPUSkinningD3D11()
{
    for (auto& entry : gSkinningShaders)
    {
        SafeReleaseD3D11(entry.second.geometryShader);
        SafeReleaseD3D11(entry.second.vertexShader);
    }
    // This leaves gSavedState.current dangling until the next call clears it.
    gSkinningShaders.clear();
    ReleaseSavedStateD3D11();
    SafeReleaseD3D11(gNoDepthState);
}

GPUSkinningInfo* GfxDeviceD3D11::CreateGPUSkinningInfo()
{
    return CreateGPUSkinningInfoD3D11();
}

void GfxDeviceD3D11::DeleteGPUSkinningInfo(GPUSkinningInfo* info)
{
    // The cast is unchecked, so info must come from CreateGPUSkinningInfo; null is fine for
    // delete.
    delete static_cast<GPUSkinningInfoD3D11*>(info);
}

void GfxDeviceD3D11::UpdateSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices,
                                          const BoneInfluence* influences, bool dirty)
{
    if (!info)
        return;
    auto& skinning = *static_cast<GPUSkinningInfoD3D11*>(info);
    // Stream 0 holds the skinned channels; vertex data too short for the mesh's shape uploads nothing.
    const uint8_t* source = nullptr;
    const size_t count = size_t(info->GetVertexCount() > 0 ? info->GetVertexCount() : 0);
    // The sum is taken in 64 bits so that it does not wrap. At offset 0, stride 40 and 100
    // vertices the buffer must hold 4000 bytes; with 3999 source stays null.
    if (vertices && vertices->buffer &&
        uint64_t(vertices->streams[0].offset) + uint64_t(info->GetSourceStride()) * count <= vertices->bufferSize)
        source = vertices->buffer + vertices->streams[0].offset;
    UpdateSkinSourceDataD3D11(skinning, source, influences, dirty);
}

void GfxDeviceD3D11::UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const float* boneMatrices)
{
    if (info)
        UpdateSkinBonePosesD3D11(*static_cast<GPUSkinningInfoD3D11*>(info), boneCount, boneMatrices);
}

void GfxDeviceD3D11::SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame)
{
    if (info)
        SkinOnGPUD3D11(*this, *static_cast<GPUSkinningInfoD3D11*>(info), lastThisFrame);
}
