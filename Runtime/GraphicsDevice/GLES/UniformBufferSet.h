#pragma once
// The OpenGL ES 3.0 device's uniform blocks: one GL uniform buffer per
// distinct block (name and byte size), each with a CPU shadow. Values are
// written into the shadows before a draw, and only what changed is uploaded
// at the commit, where each buffer a block of the current program uses is
// bound to that block's binding point. The OpenGL ES 2.0 device holds an
// empty one.
//
//   const int index = set.CreateBuffer(blockName, 128);      // per discovered block
//   const int found = set.FindBuffer(blockName, binding, 128);
//   set.SetData(found, 64, matrix, 64);
//   set.Commit();                                             // before the draw

#include <cstdint>
#include <memory>
#include <vector>

class UniformBufferSet
{
public:
    UniformBufferSet() = default;
    ~UniformBufferSet() { Clear(); }
    UniformBufferSet(const UniformBufferSet&) = delete;
    UniformBufferSet& operator=(const UniformBufferSet&) = delete;

    // The buffer of the block, made (zero-filled, dirty, unbound) on first use.
    int CreateBuffer(int nameID, int size);
    // The buffer's index or -1; a binding index not negative becomes the buffer's.
    int FindBuffer(int nameID, int bindingIndex, int size);
    // Writes count bytes at offset into the shadow; equal bytes leave it clean.
    void SetData(int index, int offset, const void* value, int count);
    void ResetBindings();
    // Uploads the changed buffers whole and binds those with a binding index.
    void Commit();
    // Deletes every buffer (device destruction, a lost context: pass false
    // when the GL names are already gone).
    void Clear(bool deleteGLBuffers = true);

    size_t GetBufferCount() const { return m_Buffers.size(); }
    bool IsDirty(int index) const { return Valid(index) && m_Buffers[size_t(index)].dirty; }
    int GetBindingIndex(int index) const { return Valid(index) ? m_Buffers[size_t(index)].binding : -1; }
    unsigned GetGLName(int index) const { return Valid(index) ? m_Buffers[size_t(index)].name : 0; }

private:
    // Both in full: packing them into one word let blocks share a buffer.
    struct Key
    {
        int nameID;
        int size;
        bool operator==(const Key& other) const { return nameID == other.nameID && size == other.size; }
    };
    struct Buffer
    {
        Key key;
        std::unique_ptr<uint8_t[]> shadow;
        unsigned name = 0;
        int16_t binding = -1;
        bool dirty = true;
        bool tracked = false;  // its size is registered as memory outside the manager
    };
    bool Valid(int index) const { return index >= 0 && size_t(index) < m_Buffers.size(); }
    int Find(const Key& key) const;

    std::vector<Buffer> m_Buffers;
};
