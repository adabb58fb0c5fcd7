/*
 * Keeps a CPU shadow beside each GL uniform buffer, so that many small writes become one upload
 * before a draw. CreateBuffer makes a block's entry and FindBuffer gives it the binding point the
 * current program expects. SetData then changes the shadow, and Commit uploads the dirty entries
 * and binds those with a binding point. Entries are appended and removed only all together, so an
 * index stays valid until Clear.
 */
#include "Runtime/GraphicsDevice/GLES/UniformBufferSet.h"

#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"

#include <algorithm>
#include <cstring>

using namespace gles;

namespace
{
// Uniform buffers' sizes are tracked under their GL names with these bits set.
void* UniformTrackingKey(unsigned name)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(name | 0xB0000000u));
}
} // namespace

int UniformBufferSet::Find(const Key& key) const
{
    for (size_t i = 0; i < m_Buffers.size(); ++i)
        if (m_Buffers[i].key == key)
            return int(i);
    return -1;
}

// Asking again for the same name and size returns the existing index and leaves its contents
// alone. A negative size is stored in the key but allocates nothing.
int UniformBufferSet::CreateBuffer(int nameID, int size)
{
    const Key key{nameID, size};
    const int existing = Find(key);
    if (existing >= 0)
        return existing;
    Buffer buffer;
    buffer.key = key;
    buffer.shadow.reset(new uint8_t[size_t(std::max(size, 0))]());
    glGenBuffers(1, &buffer.name);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer.name);
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(std::max(size, 0)), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    if (buffer.name && size > 0)
    {
        RegisterExternalAllocation(UniformTrackingKey(buffer.name), size_t(size), this, __FILE__, __LINE__);
        buffer.tracked = true;
    }
    m_Buffers.push_back(std::move(buffer));
    return int(m_Buffers.size() - 1);
}

// The match needs both name and size, so the same block name with another size is another buffer.
// A negative binding index makes this a plain lookup.
int UniformBufferSet::FindBuffer(int nameID, int bindingIndex, int size)
{
    const int index = Find(Key{nameID, size});
    if (index >= 0 && bindingIndex >= 0)
        m_Buffers[size_t(index)].binding = int16_t(bindingIndex);
    return index;
}

void UniformBufferSet::SetData(int index, int offset, const void* value, int count)
{
    if (!Valid(index) || !value || offset < 0 || count <= 0)
        return;
    Buffer& buffer = m_Buffers[size_t(index)];
    // A write past the block's end is a layout the program does not have.
    if (int64_t(offset) + int64_t(count) > int64_t(buffer.key.size))
        return;
    uint8_t* at = buffer.shadow.get() + offset;
    if (std::memcmp(at, value, size_t(count)) == 0)
        return;
    std::memcpy(at, value, size_t(count));
    buffer.dirty = true;
}

// Unbound buffers keep their contents and are still uploaded when dirty, but Commit binds them
// again only after FindBuffer has given them a binding index.
void UniformBufferSet::ResetBindings()
{
    for (Buffer& buffer : m_Buffers)
        buffer.binding = -1;
}

void UniformBufferSet::Commit()
{
    const GLESExtensionFunctions& f = GetGLESExtensionFunctions();
    for (Buffer& buffer : m_Buffers)
    {
        if (buffer.dirty)
        {
            // Specified anew: the driver may hand out new storage rather than wait for draws reading the old.
            glBindBuffer(GL_UNIFORM_BUFFER, buffer.name);
            glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(buffer.key.size), buffer.shadow.get(), GL_DYNAMIC_DRAW);
            glBindBuffer(GL_UNIFORM_BUFFER, 0);
        }
        // Binding is repeated for clean buffers too, because another program's blocks may have
        // taken the binding points since the last commit.
        if (buffer.binding >= 0 && f.glBindBufferBase)
            f.glBindBufferBase(GL_UNIFORM_BUFFER, GLuint(buffer.binding), buffer.name);
        buffer.dirty = false;
    }
}

// The memory records go even when the GL names are not deleted. The list ends up empty, so the
// destructor's call after an explicit Clear does nothing.
void UniformBufferSet::Clear(bool deleteGLBuffers)
{
    for (Buffer& buffer : m_Buffers)
    {
        if (buffer.tracked)
            UnregisterExternalAllocation(UniformTrackingKey(buffer.name));
        if (buffer.name && deleteGLBuffers && glDeleteBuffers)
            glDeleteBuffers(1, &buffer.name);
    }
    m_Buffers.clear();
}
