#pragma once
// What every device's GPU skin shares: the renderer describes the mesh it
// skins (vertex count, the channels of stream 0 and its stride, bones per
// vertex) and the vertex buffer the skinned vertices go to; the device adds
// its own buffers and programs. The renderer owns the skin from
// CreateGPUSkinningInfo to DeleteGPUSkinningInfo. Behind the threaded device
// the renderer holds the client's proxy, which copies the description into
// the real skin (UpdateSkinSourceData waits for it) and names the real
// buffer as its destination before each pass.
//
//   GPUSkinningInfo* skin = device.CreateGPUSkinningInfo();   // null: skin on the processor
//   if (skin && boneCount <= skin->GetMaxBones()) {
//       skin->SetVertexCount(n); skin->SetChannelMask(mask); skin->SetSourceStride(stride);
//       skin->SetBonesPerVertex(2); skin->SetDestVBO(vbo);
//       device.UpdateSkinSourceData(skin, &vertices, influences, true);
//       device.UpdateSkinBonePoses(skin, boneCount, matrices);  device.SkinOnGPU(skin, last);
//   }

#include <atomic>
#include <climits>
#include <cstdint>

class VBO;

class GPUSkinningInfo
{
public:
    explicit GPUSkinningInfo(int maxBones = INT_MAX) : m_MaxBones(maxBones) {}
    virtual ~GPUSkinningInfo() = default;

    int GetVertexCount() const { return m_VertexCount; }
    void SetVertexCount(int count) { m_VertexCount = count; }
    // Bit 0 position, 1 normal, 5 tangent.
    uint32_t GetChannelMask() const { return m_ChannelMask; }
    void SetChannelMask(uint32_t mask) { m_ChannelMask = mask; }
    int GetSourceStride() const { return m_SourceStride; }
    void SetSourceStride(int stride) { m_SourceStride = stride; }
    VBO* GetDestVBO() const { return m_DestVBO; }
    void SetDestVBO(VBO* vbo) { m_DestVBO = vbo; }
    int GetBonesPerVertex() const { return m_BonesPerVertex; }
    void SetBonesPerVertex(int bones) { m_BonesPerVertex = bones; }
    // The most bones the device's skinning takes; a mesh with more stays on the processor.
    virtual int GetMaxBones() const { return m_MaxBones; }

    // The device found it cannot skin this mesh (no program for its layout):
    // the renderer gives the skin back and skins the mesh on the processor.
    // Set on the thread that drives the device, read on the main thread.
    virtual bool HasFailed() const { return m_Failed.load(std::memory_order_acquire); }
    void MarkFailed() { m_Failed.store(true, std::memory_order_release); }

    // The description without the destination, which each side names in its own buffers.
    void CopyDescriptionFrom(const GPUSkinningInfo& other)
    {
        m_VertexCount = other.m_VertexCount;
        m_ChannelMask = other.m_ChannelMask;
        m_SourceStride = other.m_SourceStride;
        m_BonesPerVertex = other.m_BonesPerVertex;
    }

private:
    int m_VertexCount = 0;
    uint32_t m_ChannelMask = 0;
    int m_SourceStride = 0;
    VBO* m_DestVBO = nullptr;
    int m_BonesPerVertex = 4;
    int m_MaxBones;
    std::atomic<bool> m_Failed{false};
};
