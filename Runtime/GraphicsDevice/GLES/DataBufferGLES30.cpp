/*
 * Wraps OpenGL ES buffer objects and recycles them through a pool, holding back those drawn too
 * recently to be handed out again. A buffer starts as a bare GL name; Recreate gives it storage,
 * and Upload, Map and EnsureSize call it when storage is missing. AcquireBuffer takes a free
 * buffer of fitting size or makes one, RecordRender stamps it with the pool's frame, and
 * ReleaseBuffer parks it as pending or free depending on that stamp. AdvanceFrame moves the
 * counter the stamps are compared with, turns pending buffers free and prunes idle ones.
 */
#include "Runtime/GraphicsDevice/GLES/DataBufferGLES30.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"

#include <algorithm>
#include <cstring>

using namespace gles;

namespace
{
struct BindingRole
{
    GLenum target;
    GLenum usage;
};

// Indexed by binding number, so the order of the rows matters: binding 3 gives
// GL_ELEMENT_ARRAY_BUFFER with GL_STATIC_DRAW.
const BindingRole kBindingRoles[kDataBufferBindingCount] = {
    {GL_ARRAY_BUFFER, GL_STATIC_DRAW},
    {GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW},
    {GL_TRANSFORM_FEEDBACK_BUFFER, GL_STREAM_COPY},
    {GL_ELEMENT_ARRAY_BUFFER, GL_STATIC_DRAW},
    {GL_ELEMENT_ARRAY_BUFFER, GL_DYNAMIC_DRAW},
    {GL_UNIFORM_BUFFER, GL_STATIC_DRAW},
    {GL_UNIFORM_BUFFER, GL_DYNAMIC_DRAW},
};

// Buffers' sizes are tracked under their GL names with the two top bits set,
// apart from every real address.
void* TrackingKey(unsigned name)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(name | 0xC0000000u));
}

constexpr unsigned kWriteInvalidateUnsynchronized =
    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
} // namespace

DataBufferGLES30::DataBufferGLES30(BufferManagerGLES30& owner, int size, unsigned binding)
    : m_Owner(owner), m_Size(size), m_Binding(binding)
{
    if (binding < kDataBufferBindingCount)
    {
        m_Target = kBindingRoles[binding].target;
        m_Usage = kBindingRoles[binding].usage;
    }
    else
    {
        ErrorString(Format("ERROR: Invalid DataBufferGLES30 binding: %d", int(binding)));
        m_Target = GL_COPY_WRITE_BUFFER;
        ErrorString(Format("ERROR: Invalid DataBufferGLES30 usage: %d", int(binding)));
        m_Usage = GL_DYNAMIC_DRAW;
    }
    glGenBuffers(1, &m_Name);
}

DataBufferGLES30::~DataBufferGLES30()
{
    if (m_Name)
        glDeleteBuffers(1, &m_Name);
    ForgetTrackedSize();
}

void DataBufferGLES30::ForgetTrackedSize()
{
    if (m_TrackedName)
        UnregisterExternalAllocation(TrackingKey(m_TrackedName));
    m_TrackedName = 0;
}

void DataBufferGLES30::Bind() const
{
    glBindBuffer(m_Target, m_Name);
}

void DataBufferGLES30::Unbind() const
{
    // Leaves zero bound, not the buffer that was bound before. For an index buffer this also
    // clears the element binding of the current vertex array object.
    glBindBuffer(m_Target, 0);
}

void DataBufferGLES30::Recreate(int size, const void* data)
{
    Bind();
    glBufferData(m_Target, GLsizeiptr(std::max(size, 0)), data, m_Usage);
    Unbind();
    m_Size = size;
    m_AllocFrame = m_Owner.GetFrame();
    m_HasStorage = true;
    // The old size is dropped before the new one is registered, because both go under the same
    // key. With size 0 nothing stays tracked.
    ForgetTrackedSize();
    if (m_Name && size > 0)
    {
        m_TrackedName = m_Name;
        RegisterExternalAllocation(TrackingKey(m_Name), size_t(size), this, __FILE__, __LINE__);
    }
}

void DataBufferGLES30::EnsureSize(int size)
{
    if (!m_HasStorage || m_Size < size)
        Recreate(size, nullptr);
}

void DataBufferGLES30::Upload(int offset, int bytes, const void* data)
{
    if (!m_HasStorage)
    {
        // Filling the whole buffer can allocate and copy in one glBufferData call. With m_Size
        // 256, an upload of 256 bytes at offset 0 goes this way; one of 64 bytes first allocates
        // all 256.
        if (offset == 0 && bytes == m_Size)
        {
            Recreate(m_Size, data);
            m_UpdateFrame = m_Owner.GetFrame();
            return;
        }
        Recreate(m_Size, nullptr);
    }
    Bind();
    if (GetGLESCaps().useMapBufferForUploads && glMapBufferRange && glUnmapBuffer)
    {
        if (void* mapped = glMapBufferRange(m_Target, offset, bytes, kWriteInvalidateUnsynchronized))
        {
            std::memcpy(mapped, data, size_t(std::max(bytes, 0)));
            glUnmapBuffer(m_Target);
        }
    }
    else
        glBufferSubData(m_Target, offset, bytes, data);
    Unbind();
    m_UpdateFrame = m_Owner.GetFrame();
}

void* DataBufferGLES30::Map(int offset, int bytes, unsigned access)
{
    if (!m_HasStorage)
        Recreate(m_Size, nullptr);
    if (!glMapBufferRange)
        return nullptr;
    Bind();
    void* mapped = glMapBufferRange(m_Target, offset, bytes, access);
    // A mapping belongs to the buffer object, not to the binding point, so the pointer stays valid
    // after this.
    Unbind();
    return mapped;
}

void DataBufferGLES30::FlushMappedRange(int offset, int bytes)
{
    if (!glFlushMappedBufferRange)
        return;
    Bind();
    // GL counts this offset from the start of the mapped range, not from the start of the buffer.
    glFlushMappedBufferRange(m_Target, offset, bytes);
    Unbind();
}

void DataBufferGLES30::Unmap()
{
    if (glUnmapBuffer)
    {
        Bind();
        glUnmapBuffer(m_Target);
        Unbind();
    }
    m_UpdateFrame = m_Owner.GetFrame();
}

void DataBufferGLES30::RecordRender()
{
    m_RenderFrame = m_Owner.GetFrame();
}

void DataBufferGLES30::RecordUpdate()
{
    m_UpdateFrame = m_Owner.GetFrame();
}

bool DataBufferGLES30::IsInUse() const
{
    // A buffer drawn in frame 10 is in use during 10 and 11 and free from 12 on. The unsigned
    // difference stays right when the frame counter wraps.
    return uint32_t(m_Owner.GetFrame() - m_RenderFrame) < 2u;
}

// ---- The pool

DataBufferGLES30* BufferManagerGLES30::AcquireBuffer(int size, unsigned binding)
{
    if (binding < kDataBufferBindingCount)
    {
        std::multimap<int, DataBufferGLES30*>& free = m_Free[binding];
        // Finds the smallest free buffer that fits: a request for 1000 bytes accepts 1000 to 1999.
        // The doubling is done in 64 bits because it could overflow an int. A reused buffer keeps
        // its own, perhaps larger, size.
        auto found = free.lower_bound(size);
        // A buffer twice the size or more is left for a request that needs it.
        if (found != free.end() && int64_t(found->first) < 2 * int64_t(size))
        {
            DataBufferGLES30* buffer = found->second;
            free.erase(found);
            return buffer;
        }
    }
    return ZARVO_NEW(DataBufferGLES30, kMemGfxDevice)(*this, size, binding);
}

void BufferManagerGLES30::AddFree(DataBufferGLES30* buffer)
{
    if (buffer->GetBinding() >= kDataBufferBindingCount)
    {
        // Outside the table: nothing would ever ask for it again.
        ZARVO_DELETE(buffer, kMemGfxDevice);
        return;
    }
    // The key is the size at this moment, so a buffer must not be recreated while it sits in the
    // pool.
    m_Free[buffer->GetBinding()].emplace(buffer->GetSize(), buffer);
}

void BufferManagerGLES30::ReleaseBuffer(DataBufferGLES30* buffer)
{
    if (!buffer)
        return;
    if (buffer->IsInUse())
        m_Pending.push_back(buffer);
    else
        AddFree(buffer);
}

void BufferManagerGLES30::AdvanceFrame()
{
    ++m_Frame;
    for (size_t i = 0; i < m_Pending.size();)
    {
        DataBufferGLES30* buffer = m_Pending[i];
        if (buffer->IsInUse())
        {
            ++i;
            continue;
        }
        // The last entry fills the gap, so i stays put and the moved buffer is checked next. The
        // order of m_Pending is not kept.
        m_Pending[i] = m_Pending.back();
        m_Pending.pop_back();
        AddFree(buffer);
    }
    if (m_Frame % 10 == 0)
        Prune();
}

void BufferManagerGLES30::Prune()
{
    for (std::multimap<int, DataBufferGLES30*>& free : m_Free)
        for (auto it = free.begin(); it != free.end();)
        {
            DataBufferGLES30* buffer = it->second;
            const float age = float(uint32_t(m_Frame - buffer->GetRenderFrame()));
            // Large buffers go sooner: 300,000 bytes or more after 9 idle frames, small ones after 59.
            const float penalty = std::min(float(buffer->GetSize()) * (50.0f / 300000.0f), 50.0f);
            // Age counts from the last recorded draw, not from the release. A buffer of 150,000
            // bytes has a penalty of 25 and goes at age 34, or up to nine frames later, since
            // AdvanceFrame prunes on every tenth frame.
            if (age + penalty >= 59.0f)
            {
                it = free.erase(it);
                ZARVO_DELETE(buffer, kMemGfxDevice);
            }
            else
                ++it;
        }
}

void BufferManagerGLES30::InvalidateAll()
{
    // Reaches only pending and free buffers; those handed out by AcquireBuffer and not yet
    // released are not in either list.
    for (DataBufferGLES30* buffer : m_Pending)
    {
        buffer->Disown();
        ZARVO_DELETE(buffer, kMemGfxDevice);
    }
    m_Pending.clear();
    for (std::multimap<int, DataBufferGLES30*>& free : m_Free)
    {
        for (auto& entry : free)
        {
            entry.second->Disown();
            ZARVO_DELETE(entry.second, kMemGfxDevice);
        }
        free.clear();
    }
}

size_t BufferManagerGLES30::GetFreeCount(unsigned binding) const
{
    return binding < kDataBufferBindingCount ? m_Free[binding].size() : 0;
}

BufferManagerGLES30& GetBufferManagerGLES30()
{
    // Never destroyed: buffers may outlive every device.
    static BufferManagerGLES30* pool = new BufferManagerGLES30();
    return *pool;
}
