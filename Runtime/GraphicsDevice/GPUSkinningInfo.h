#pragma once
// What a device that skins on the graphics processor keeps per skinned
// renderer: the renderer sets the mesh's shape (vertex count, the channels
// of stream 0 and its stride, the bones blended per vertex) and the vertex
// buffer the skinned vertices go to; each device extends it with its own
// buffers. Made by GfxDevice::CreateGPUSkinningInfo, deleted by
// DeleteGPUSkinningInfo. The renderer writes the shape only when it changes,
// right before UpdateSkinSourceData, which the threaded device runs before
// it returns.
//
//   GPUSkinningInfo* info = device.CreateGPUSkinningInfo();   // null: skin on the processor
//   if (info && boneCount <= info->GetMaxBones()) { info->SetVertexCount(n); ... }

#include <climits>
#include <cstdint>

class VBO;

class GPUSkinningInfo
{
public:
    virtual ~GPUSkinningInfo() = default;

    int GetVertexCount() const { return m_VertexCount; }
    uint32_t GetChannelMask() const { return m_ChannelMask; }
    int GetStride() const { return m_Stride; }
    VBO* GetDestVBO() const { return m_DestVBO; }
    // The buffer the device writes: behind the threaded device the real one
    // of the renderer's buffer, which only the device's thread sets and reads.
    VBO* GetDeviceDestVBO() const { return m_DeviceDestVBO ? m_DeviceDestVBO : m_DestVBO; }
    void SetDeviceDestVBO(VBO* vbo) { m_DeviceDestVBO = vbo; }
    int GetBonesPerVertex() const { return m_BonesPerVertex; }
    // The most bones the device's skinning takes; a mesh with more stays on the processor.
    int GetMaxBones() const { return m_MaxBones; }

    void SetVertexCount(int count) { m_VertexCount = count; }
    void SetChannelMask(uint32_t mask) { m_ChannelMask = mask; }
    void SetStride(int stride) { m_Stride = stride; }
    void SetDestVBO(VBO* vbo) { m_DestVBO = vbo; }
    void SetBonesPerVertex(int bones) { m_BonesPerVertex = bones; }

protected:
    explicit GPUSkinningInfo(int maxBones = INT_MAX) : m_MaxBones(maxBones) {}

private:
    int m_VertexCount = 0;
    uint32_t m_ChannelMask = 0;
    int m_Stride = 0;
    VBO* m_DestVBO = nullptr;
    VBO* m_DeviceDestVBO = nullptr;
    int m_BonesPerVertex = 4;
    int m_MaxBones;
};
