#pragma once
// GPU skins of the OpenGL ES 3.0 device. A skin holds its source buffer
// (the mesh's bind-pose vertices followed by their bone influences), where
// its bone matrices live, the vertex array feeding the skinning program and
// a transform-feedback object. Passes are queued during the frame's skinning
// and run together, grouped by program, with rasterisation off; transform
// feedback writes the skinned vertices into the mesh's own vertex buffer.
//
//   GPUSkinningInfoGLES30* skin = ...;             // the device's CreateGPUSkin
//   skin->UpdateSourceData(&vertices, influences, false);
//   skin->SetBoneMatrices(count, matrices);        // storage and program chosen here
//   skin->QueuePass(last);                         // the last one flushes the queue
//
// Everything runs on the thread that owns the GL context; nothing is locked.

#include "Runtime/GraphicsDevice/GPUSkinningInfo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class DataBufferGLES30;
struct GLESDeviceState;
struct TransformFeedbackProgram;
struct VertexBufferData;

// Where a skin's bone matrices live for its program: three vec4 rows a bone.
class BoneStorageGLES30
{
public:
    explicit BoneStorageGLES30(int kind) : m_Kind(kind) {}
    virtual ~BoneStorageGLES30() = default;
    BoneStorageGLES30(const BoneStorageGLES30&) = delete;
    BoneStorageGLES30& operator=(const BoneStorageGLES30&) = delete;

    // Room for floatCount floats, written before Commit.
    virtual float* Map(int floatCount) = 0;
    virtual void Commit() = 0;
    virtual void Bind(int bonesLocation) = 0;
    virtual void AfterDraw() = 0;
    virtual bool CanHold(int boneCapacity) const = 0;
    // The context died with the GL names: they are forgotten without calls.
    virtual void Disown() {}

    int GetKind() const { return m_Kind; }

private:
    int m_Kind;
};

// Kind 0: the floats themselves, sent with glUniform4fv at each pass.
class UniformArrayBoneStorage : public BoneStorageGLES30
{
public:
    UniformArrayBoneStorage();
    float* Map(int floatCount) override;
    void Commit() override {}
    void Bind(int bonesLocation) override;
    void AfterDraw() override {}
    bool CanHold(int boneCapacity) const override;

private:
    std::vector<float> m_Data;
};

// Kind 1: a pooled dynamic uniform buffer at block binding 0, a fresh one
// for each pass, so the GPU never reads one being written.
class UniformBufferBoneStorage : public BoneStorageGLES30
{
public:
    UniformBufferBoneStorage();
    ~UniformBufferBoneStorage() override;
    float* Map(int floatCount) override;
    void Commit() override;
    void Bind(int bonesLocation) override;
    void AfterDraw() override;
    bool CanHold(int boneCapacity) const override;
    void Disown() override;

    const DataBufferGLES30* GetBuffer() const { return m_Buffer; }

private:
    void GiveBackBuffer();

    DataBufferGLES30* m_Buffer = nullptr;
    int m_Bytes = 0;
    bool m_Mapped = false;
};

// Kind 2: a ring of three RGBA32F textures, 3 texels a row and a row a bone,
// sampled from unit 0; each pass moves on to the next texture.
class TextureBoneStorage : public BoneStorageGLES30
{
public:
    TextureBoneStorage();
    ~TextureBoneStorage() override;
    float* Map(int floatCount) override;
    void Commit() override;
    void Bind(int bonesLocation) override;
    void AfterDraw() override;
    bool CanHold(int boneCapacity) const override;
    void Disown() override;

    unsigned GetTexture(int slot) const { return m_Textures[slot]; }
    int GetAllocatedRows(int slot) const { return m_Rows[slot]; }
    int GetRingIndex() const { return m_Ring; }

private:
    unsigned m_Textures[3] = {};
    int m_Rows[3] = {};
    int m_Ring = 0;
    int m_PendingRows = 0;
};

class GPUSkinningInfoGLES30 : public GPUSkinningInfo
{
public:
    GPUSkinningInfoGLES30();
    ~GPUSkinningInfoGLES30() override;
    GPUSkinningInfoGLES30(const GPUSkinningInfoGLES30&) = delete;
    GPUSkinningInfoGLES30& operator=(const GPUSkinningInfoGLES30&) = delete;

    // Bytes a source record takes: the stride lowered to whole words, then
    // one index (1 bone), two weights and two indices (2) or four of each (4).
    static int RecordStride(int sourceStride, int bonesPerVertex);

    // Creates or grows the source buffer; true when it did.
    bool EnsureSourceBuffer();
    // Rebuilds the records from the vertices' first stream and the influences
    // (int, two-bone or four-bone records as bones per vertex says) when the
    // buffer was made or grown, or when forced; otherwise no GL call at all.
    void UpdateSourceData(const VertexBufferData* vertices, const void* influences, bool force);
    // count × 16 floats, column-major; the storage and, when the rounded
    // count changed, the vertex array and program are chosen again.
    void SetBoneMatrices(int count, const float* matrices);
    void SetupVertexArray();
    // Queued at most once per batch; a skin that cannot run is not queued.
    void QueuePass(bool flush);

    unsigned GetSourceBuffer() const { return m_SourceBuffer; }
    int GetSourceBufferSize() const { return m_SourceBufferSize; }
    int GetBoneCapacity() const { return m_BoneCapacity; }
    unsigned GetVertexArray() const { return m_VertexArray; }
    unsigned GetTransformFeedback() const { return m_TransformFeedback; }
    const TransformFeedbackProgram* GetProgram() const { return m_Program; }
    BoneStorageGLES30* GetBoneStorage() const { return m_Storage; }
    bool IsQueued() const { return m_Queued; }

private:
    friend void FlushSkinningPasses();
    friend void ForgetGPUSkinsAfterContextLoss();

    void RunPass();
    // The skin cannot be skinned here: logged once, handed back to the processor.
    void GiveUp(const char* why);
    void UploadRecords();
    void ForgetGLObjects();

    unsigned m_SourceBuffer = 0;
    int m_SourceBufferSize = 0;
    BoneStorageGLES30* m_Storage = nullptr;
    int m_BoneCapacity = 0;
    unsigned m_VertexArray = 0;
    unsigned m_TransformFeedback = 0;
    const TransformFeedbackProgram* m_Program = nullptr;
    // The built records, kept so a lost context's buffer is refilled.
    std::vector<uint8_t> m_Records;
    bool m_SourceLost = false;
    bool m_Queued = false;
    uint64_t m_QueueKey = 0;
};

// The first min(count, capacity) of count column-major matrices into room
// for capacity bones of the storage, three rows each, then committed.
void WriteBoneMatrices(BoneStorageGLES30& storage, int boneCapacity, int count, const float* matrices);
// Every queued pass, in key order, inside one rasterizer-discard section.
void FlushSkinningPasses();
size_t GetQueuedSkinningPassCount();
// The new context has none of the skins' GL objects: each forgets them and
// refills its source buffer on its next use; the queue is emptied.
void ForgetGPUSkinsAfterContextLoss();
// The device whose texture and program records the passes keep true (null: none).
void SetGPUSkinningDeviceState(GLESDeviceState* state);
