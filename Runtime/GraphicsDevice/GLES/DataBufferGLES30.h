#pragma once
// The OpenGL ES 3.0 device's GPU buffers and the process-wide pool they come
// from. Buffers are recycled rather than made per use: the pool hands out a
// free buffer of the binding no more than twice the size asked for, keeps a
// released buffer out of circulation for two frames after the GPU last read
// it, and deletes free buffers left unused for a while (large ones sooner).
//
//   DataBufferGLES30* buffer = GetBufferManagerGLES30().AcquireBuffer(bytes, kDataBufferDynamicVertex);
//   buffer->Upload(0, bytes, vertices);
//   ... draw ...; buffer->RecordRender();
//   GetBufferManagerGLES30().ReleaseBuffer(buffer);
//
// Used only on the thread that owns the GL context; nothing is locked.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class BufferManagerGLES30;

enum DataBufferBinding
{
    kDataBufferStaticVertex = 0,
    kDataBufferDynamicVertex = 1,
    kDataBufferTransformFeedback = 2,
    kDataBufferStaticIndex = 3,
    kDataBufferDynamicIndex = 4,
    kDataBufferStaticUniform = 5,
    kDataBufferDynamicUniform = 6,
    kDataBufferBindingCount = 7,
};

class DataBufferGLES30
{
public:
    // A GL buffer name without storage yet; a binding outside the table is
    // logged and gets the copy-write target and dynamic usage.
    DataBufferGLES30(BufferManagerGLES30& owner, int size, unsigned binding);
    ~DataBufferGLES30();
    DataBufferGLES30(const DataBufferGLES30&) = delete;
    DataBufferGLES30& operator=(const DataBufferGLES30&) = delete;

    // Forgets the GL name without deleting it (its context is gone, or
    // another owner took it): destruction then makes no GL call.
    void Disown() { m_Name = 0; }

    // New storage of size bytes, filled from data when it is not null.
    void Recreate(int size, const void* data);
    void RecreateEmpty(int size) { Recreate(size, nullptr); }
    // New empty storage unless what exists holds size bytes.
    void EnsureSize(int size);
    // Writes bytes at offset; storage is made first when there is none (in
    // one call with the data when the write covers the whole buffer).
    void Upload(int offset, int bytes, const void* data);
    // The driver's pointer to the range (storage made first when there is none).
    void* Map(int offset, int bytes, unsigned access);
    void FlushMappedRange(int offset, int bytes);
    void Unmap();

    // A draw that reads the buffer was issued this frame.
    void RecordRender();
    void RecordUpdate();
    // The GPU may still read it: fewer than two frames since the last draw.
    bool IsInUse() const;

    unsigned GetName() const { return m_Name; }
    int GetSize() const { return m_Size; }
    unsigned GetBinding() const { return m_Binding; }
    unsigned GetTarget() const { return m_Target; }
    unsigned GetUsage() const { return m_Usage; }
    bool HasStorage() const { return m_HasStorage; }
    uint32_t GetRenderFrame() const { return m_RenderFrame; }

private:
    void Bind() const;
    void Unbind() const;
    void ForgetTrackedSize();

    BufferManagerGLES30& m_Owner;
    unsigned m_Name = 0;
    int m_Size = 0;
    unsigned m_Binding = 0;
    unsigned m_Target = 0;
    unsigned m_Usage = 0;
    bool m_HasStorage = false;
    // The GL name the tracked size was registered under (0: none).
    unsigned m_TrackedName = 0;
    uint32_t m_AllocFrame = 0;
    uint32_t m_UpdateFrame = 0;
    uint32_t m_RenderFrame = 0;
};

class BufferManagerGLES30
{
public:
    // A buffer of at least size bytes: a free one of the binding smaller than
    // twice the size (the earliest released of equal sizes), else a new one.
    DataBufferGLES30* AcquireBuffer(int size, unsigned binding);
    // Back to the pool: pending while the GPU may read it, else free.
    void ReleaseBuffer(DataBufferGLES30* buffer);
    // The device's end of frame: pending buffers the GPU is done with become
    // free, and every tenth frame idle free buffers are deleted.
    void AdvanceFrame();
    // The context and its objects are gone: every pooled buffer is forgotten
    // without GL calls. Buffers their users hold are left to them.
    void InvalidateAll();

    uint32_t GetFrame() const { return m_Frame; }
    size_t GetPendingCount() const { return m_Pending.size(); }
    size_t GetFreeCount(unsigned binding) const;

private:
    void Prune();
    void AddFree(DataBufferGLES30* buffer);

    uint32_t m_Frame = 0;
    std::vector<DataBufferGLES30*> m_Pending;
    // By size, ascending; equal sizes in the order they were released.
    std::multimap<int, DataBufferGLES30*> m_Free[kDataBufferBindingCount];
};

// The process's pool, made on first use and kept until the process ends.
BufferManagerGLES30& GetBufferManagerGLES30();
