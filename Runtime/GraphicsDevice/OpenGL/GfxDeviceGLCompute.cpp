// Compute on the desktop OpenGL device. A kernel's code is GLSL compute text;
// compute buffers are shader storage buffers, constant buffers uniform
// buffers, writable textures image units. Buffers are made and filled through
// the copy targets, so the vertex input's array and element buffer shadow
// stays true.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace
{
// Either of these flags makes CreateComputeBuffer add a counter buffer beside the data buffer.
constexpr uint32_t kComputeBufferAppend = 1u << 1;
constexpr uint32_t kComputeBufferCounter = 1u << 2;
constexpr unsigned kComputeLogSize = 4096;

// Handles carry the GL object name itself in their pointer field, not an address, so they must not
// be dereferenced. A null handle reads back as 0, the name GL reserves for no object.
unsigned ProgramName(ComputeProgramHandle program)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(program.object));
}

unsigned BufferName(ConstantBufferHandle buffer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer.object));
}

// Inverse of ProgramName and BufferName; widening through uintptr_t keeps the name's value intact
// in the pointer.
template <class Handle>
Handle HandleOf(unsigned name)
{
    Handle handle;
    handle.object = reinterpret_cast<void*>(static_cast<uintptr_t>(name));
    return handle;
}

// The format an image unit reads the texture's level 0 in; the formats GL
// cannot bind as images fall back to eight-bit RGBA.
GLenum ImageFormat(unsigned texture)
{
    // Stays 0 when the query's entry point is missing, which lands in the default case and yields
    // GL_RGBA8.
    GLint format = 0;
    // This query takes the texture by name, so no texture unit's binding is disturbed.
    if (g_GL.GetTextureLevelParameteriv)
        g_GL.GetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    switch (format)
    {
    case GL_RGBA32F:
    case GL_RGBA16F:
    case GL_RG32F:
    case GL_RG16F:
    case GL_R32F:
    case GL_R16F:
    case GL_RGBA32UI:
    case GL_RGBA32I:
    case GL_R32UI:
    case GL_R32I:
    case GL_RGBA8:
    case GL_RG8:
    case GL_R8:
        return static_cast<GLenum>(format);
    default:
        return GL_RGBA8;
    }
}
} // namespace

// Creation calls go through here so that missing support is reported once per device rather than
// on each call. The update and dispatch methods test the capability directly and return without a
// message.
bool GfxDeviceGL::ComputeAvailable()
{
    if (GetGraphicsCaps().hasComputeShaders)
        return true;
    if (!m_ComputeMissingLogged)
    {
        m_ComputeMissingLogged = true;
        WarningString("GfxDeviceGL: compute programs and buffers need OpenGL 4.3 or GL_ARB_compute_shader with "
                      "GL_ARB_shader_storage_buffer_object; this context has neither, so compute does nothing");
    }
    return false;
}

// Returns 0 for an ID that has no live buffer.
unsigned GfxDeviceGL::GetComputeBufferGLName(ComputeBufferID buffer) const
{
    auto found = m_ComputeBuffers.find(buffer);
    return found == m_ComputeBuffers.end() ? 0 : found->second.buffer;
}

// Any buffer already held under this ID is destroyed first, so a failure further down leaves the
// ID with no buffer rather than the old one. The record enters the map only once its storage has
// been allocated.
void GfxDeviceGL::CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags)
{
    if (buffer == 0 || !ComputeAvailable())
        return;
    DestroyComputeBuffer(buffer);
    // A size past what GL's signed sizes hold is refused rather than wrapped, and
    // one past the largest storage block, which no kernel could bind.
    const uint64_t largest = GetGraphicsCaps().maxComputeBufferSize;
    // Dividing the limit avoids computing a product that could overflow. With a limit of 1000
    // bytes and a stride of 16, 1000 / 16 = 62, so 62 elements (992 bytes) pass and 63 (1008
    // bytes) are refused. A zero stride skips the test, which would otherwise divide by zero; a
    // zero limit means only the signed range is checked.
    if (stride != 0 && (count > size_t(INT64_MAX) / stride || (largest != 0 && count > largest / stride)))
    {
        ErrorString(Format("GfxDeviceGL: compute buffer of %zu elements of %zu bytes is too large", count, stride));
        return;
    }
    ComputeBufferGL record;
    record.size = count * stride;
    // Takes out an error left by earlier calls, so that it isn't mistaken below for a failed
    // allocation.
    g_GL.GetError();
    g_GL.GenBuffersARB(1, &record.buffer);
    g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, record.buffer);
    g_GL.BufferDataARB(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(record.size), nullptr, GL_DYNAMIC_DRAW);
    if (g_GL.GetError() != GL_NO_ERROR)
    {
        ErrorString(Format("GfxDeviceGL: could not make a compute buffer of %zu bytes", record.size));
        g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, 0);
        // The name exists even though its storage could not be allocated, so it has to be released
        // here; no record will keep it.
        g_GL.DeleteBuffersARB(1, &record.buffer);
        return;
    }
    // The element count lives in its own 4-byte buffer, starting at zero, so it takes no space
    // from the data and can be bound as an atomic counter.
    if (flags & (kComputeBufferAppend | kComputeBufferCounter))
    {
        const uint32_t zero = 0;
        g_GL.GenBuffersARB(1, &record.counter);
        g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, record.counter);
        g_GL.BufferDataARB(GL_COPY_WRITE_BUFFER, sizeof(zero), &zero, GL_DYNAMIC_DRAW);
    }
    g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, 0);
    m_ComputeBuffers[buffer] = record;
}

// Does nothing for an unknown ID, which lets CreateComputeBuffer call it unconditionally. The GL
// names are deleted before the erase because the record holding them goes with it.
void GfxDeviceGL::DestroyComputeBuffer(ComputeBufferID buffer)
{
    auto found = m_ComputeBuffers.find(buffer);
    if (found == m_ComputeBuffers.end())
        return;
    g_GL.DeleteBuffersARB(1, &found->second.buffer);
    if (found->second.counter)
        g_GL.DeleteBuffersARB(1, &found->second.counter);
    m_ComputeBuffers.erase(found);
}

// Writes from the start of the buffer and leaves an append or counter buffer's count unchanged.
void GfxDeviceGL::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size)
{
    auto found = m_ComputeBuffers.find(buffer);
    if (found == m_ComputeBuffers.end() || !data || size == 0)
        return;
    // Input longer than the buffer is cut off: 100 bytes sent to a 64-byte buffer write the first
    // 64.
    size = std::min(size, found->second.size);
    g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, found->second.buffer);
    g_GL.BufferSubDataARB(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(size), data);
    g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, 0);
}

void GfxDeviceGL::GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t size)
{
    auto found = m_ComputeBuffers.find(buffer);
    if (found == m_ComputeBuffers.end() || !dest || size == 0)
        return;
    // A request larger than the buffer fills only the front of dest; the bytes after that keep
    // their previous contents.
    size = std::min(size, found->second.size);
    // Reading waits for the kernels that wrote the buffer.
    g_GL.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    g_GL.BindBufferARB(GL_COPY_READ_BUFFER, found->second.buffer);
    g_GL.GetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(size), dest);
    g_GL.BindBufferARB(GL_COPY_READ_BUFFER, 0);
}

// Copies the counter from buffer to buffer inside GL, so the value never passes through the CPU. A
// source without a counter, or an unknown ID on either side, leaves the destination unchanged.
void GfxDeviceGL::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destOffset)
{
    auto from = m_ComputeBuffers.find(source);
    auto to = m_ComputeBuffers.find(destination);
    if (from == m_ComputeBuffers.end() || to == m_ComputeBuffers.end() || from->second.counter == 0)
        return;
    // The whole 4-byte count must fit: a 16-byte destination accepts offsets up to 12. Widening
    // before the addition keeps a large offset from wrapping around in 32 bits and passing the
    // test.
    if (size_t(destOffset) + sizeof(uint32_t) > to->second.size)
    {
        ErrorString(Format("GfxDeviceGL: a buffer count copied to offset %u lies past the buffer's %zu bytes",
                           destOffset, to->second.size));
        return;
    }
    g_GL.MemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT);
    g_GL.BindBufferARB(GL_COPY_READ_BUFFER, from->second.counter);
    g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, to->second.buffer);
    g_GL.CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, destOffset, sizeof(uint32_t));
    g_GL.BindBufferARB(GL_COPY_READ_BUFFER, 0);
    g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, 0);
}

// Compiles and links one kernel. Each failure logs GL's message, releases what was made so far and
// returns a null handle, which DispatchComputeProgram ignores.
ComputeProgramHandle GfxDeviceGL::CreateComputeProgram(const uint8_t* code, size_t codeSize)
{
    if (!ComputeAvailable() || !code || codeSize == 0)
        return ComputeProgramHandle();
    const std::string text(reinterpret_cast<const char*>(code), codeSize);
    const GLhandleARB shader = g_GL.CreateShaderObjectARB(GL_COMPUTE_SHADER);
    const GLcharARB* source = text.c_str();
    // GL takes the length as a signed 32-bit value, so it is capped. Passing it explicitly means
    // the code needs no terminator.
    const GLint length = static_cast<GLint>(std::min<size_t>(text.size(), INT32_MAX));
    g_GL.ShaderSourceARB(shader, 1, &source, &length);
    g_GL.CompileShaderARB(shader);
    GLint compiled = 0;
    g_GL.GetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
    char log[kComputeLogSize] = {};
    GLsizei logLength = 0;
    if (!compiled)
    {
        // The log must be read before the object that owns it is deleted. Text beyond
        // kComputeLogSize is cut off.
        g_GL.GetInfoLogARB(shader, kComputeLogSize, &logLength, log);
        ErrorString(Format("GfxDeviceGL: compute program compile error: %s", log));
        g_GL.DeleteObjectARB(shader);
        return ComputeProgramHandle();
    }
    const GLhandleARB program = g_GL.CreateProgramObjectARB();
    g_GL.AttachObjectARB(program, shader);
    g_GL.LinkProgramARB(program);
    // The shader is still attached, so GL only marks it for deletion and frees it together with
    // the program. No separate handle to it has to be kept, whether linking worked or not.
    g_GL.DeleteObjectARB(shader);
    GLint linked = 0;
    g_GL.GetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    if (!linked)
    {
        g_GL.GetInfoLogARB(program, kComputeLogSize, &logLength, log);
        ErrorString(Format("GfxDeviceGL: compute program link error: %s", log));
        g_GL.DeleteObjectARB(program);
        return ComputeProgramHandle();
    }
    return HandleOf<ComputeProgramHandle>(program);
}

// Resets the caller's handle, so destroying it a second time does nothing.
void GfxDeviceGL::DestroyComputeProgram(ComputeProgramHandle& program)
{
    if (const unsigned name = ProgramName(program))
        g_GL.DeleteObjectARB(name);
    program = ComputeProgramHandle();
}

void GfxDeviceGL::CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs)
{
    // The outputs are cleared before the availability check, so the caller gets null handles
    // rather than stale values when compute is missing.
    for (unsigned i = 0; i < count; ++i)
        outCBs[i] = ConstantBufferHandle();
    if (count == 0 || !ComputeAvailable())
        return;
    for (unsigned i = 0; i < count; ++i)
    {
        GLuint name = 0;
        g_GL.GenBuffersARB(1, &name);
        g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, name);
        // Only storage is reserved here; the contents are undefined until
        // UpdateComputeConstantBuffers uploads them.
        g_GL.BufferDataARB(GL_COPY_WRITE_BUFFER, sizes[i], nullptr, GL_DYNAMIC_DRAW);
        outCBs[i] = HandleOf<ConstantBufferHandle>(name);
    }
    g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, 0);
}

void GfxDeviceGL::DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs)
{
    for (unsigned i = 0; i < count; ++i)
    {
        GLuint name = BufferName(cbs[i]);
        if (name)
            g_GL.DeleteBuffersARB(1, &name);
        cbs[i] = ConstantBufferHandle();
    }
}

// Uploads the buffers marked dirty from one shared data block, where cbOffsets and cbSizes give
// each buffer's slice, and binds each buffer that has a name and a non-negative bind point.
void GfxDeviceGL::UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t cbDirty,
                                               size_t dataSize, const uint8_t* data, const uint32_t* cbSizes,
                                               const uint32_t* cbOffsets, const int* bindPoints)
{
    if (!GetGraphicsCaps().hasComputeShaders)
        return;
    // cbDirty has one bit per buffer, and shifting by 32 or more would be undefined. Buffers from
    // index 32 on are neither uploaded nor bound.
    for (unsigned i = 0; i < count && i < 32; ++i)
    {
        const unsigned name = BufferName(cbs[i]);
        if (bindPoints[i] < 0 || name == 0)
            continue;
        // A slice that runs past the data is not uploaded: offset 64 with size 32 needs dataSize
        // to be at least 96. The sum is made in size_t so that it can't wrap in 32 bits.
        if ((cbDirty & (1u << i)) && data && size_t(cbOffsets[i]) + cbSizes[i] <= dataSize)
        {
            g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, name);
            g_GL.BufferSubDataARB(GL_COPY_WRITE_BUFFER, 0, cbSizes[i], data + cbOffsets[i]);
        }
        // Binding happens for clean buffers too, since another kernel may have used the same bind
        // point since the last dispatch.
        g_GL.BindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(bindPoints[i]), name);
    }
    g_GL.BindBufferARB(GL_COPY_WRITE_BUFFER, 0);
}

void GfxDeviceGL::BindComputeBuffer(int bindPoint, ComputeBufferID buffer)
{
    auto found = m_ComputeBuffers.find(buffer);
    // A released buffer's ID may still sit in a kernel's table: it binds nothing.
    if (found == m_ComputeBuffers.end())
        return;
    g_GL.BindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(bindPoint), found->second.buffer);
    // The counter goes to the same index as the data. Storage and atomic counter bindings are
    // separate sets in GL, so the two don't collide.
    if (found->second.counter)
        g_GL.BindBufferBase(GL_ATOMIC_COUNTER_BUFFER, static_cast<GLuint>(bindPoint), found->second.counter);
}

// Binds a kernel's textures, readable buffers and writable slots, and so has to run before the
// dispatch that uses them. An ID of 0 marks an empty slot, which leaves the existing binding in
// place.
void GfxDeviceGL::UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints,
                                         unsigned, const unsigned*, unsigned inBufferCount,
                                         const ComputeBufferID* inBuffers, const int* inBufferBindPoints,
                                         const unsigned*, unsigned outBufferCount, const ComputeBufferID* outBuffers,
                                         const int* outBufferBindPoints)
{
    if (!GetGraphicsCaps().hasComputeShaders)
        return;
    // A texture's sampling state is its own on GL: the sampler registers and
    // built-in samplers the kernel names have nothing to bind.
    for (unsigned i = 0; i < texCount; ++i)
    {
        if (textures[i] == 0)
            continue;
        // Only the low 16 bits select the unit, so 0x00020003 means unit 3. The masked value can't
        // be negative, which is why the next line tests only the upper limit.
        const int unit = texBindPoints[i] & 0xFFFF;
        if (unit >= kGLMaxTextureUnits)
            continue;
        SelectUnit(unit);
        g_GL.BindTexture(GL_TEXTURE_2D, GetGLTextureName(textures[i]));
        // The bind above went straight to GL, so the shadowed name no longer describes the unit.
        // It is set to -1 so that the old texture isn't taken to be still bound.
        m_Shadow.units[unit].name = -1;
    }
    for (unsigned i = 0; i < inBufferCount; ++i)
        if (inBuffers[i] != 0 && inBufferBindPoints[i] >= 0)
            BindComputeBuffer(inBufferBindPoints[i], inBuffers[i]);
    // A writable slot whose bind point has bit 31 set holds a texture ID.
    for (unsigned i = 0; i < outBufferCount; ++i)
    {
        // Strips the marker bit to get the real index: 0x80000002 is a texture on image unit 2,
        // while 0x00000002 is a buffer at bind point 2. For readable buffers a negative bind point
        // means unbound instead, so the two tables can't be read the same way.
        const int bindPoint = outBufferBindPoints[i] & 0x7FFFFFFF;
        if (outBuffers[i] == 0)
            continue;
        if (outBufferBindPoints[i] & int(0x80000000u))
        {
            const unsigned name = GetGLTextureName(static_cast<TextureID>(outBuffers[i]));
            // Binds mip level 0 as a single layer, for both reading and writing. Image units are
            // numbered apart from texture units, so the shadowed texture state needs no change
            // here.
            g_GL.BindImageTexture(static_cast<GLuint>(bindPoint), name, 0, GL_FALSE, 0, GL_READ_WRITE,
                                  ImageFormat(name));
        }
        else
            BindComputeBuffer(bindPoint, outBuffers[i]);
    }
}

// Runs the kernel with whatever buffers, textures and images are bound at the time, so the two
// update methods must come first. A null handle, such as one from a failed compile, does nothing.
void GfxDeviceGL::DispatchComputeProgram(ComputeProgramHandle program, unsigned threadGroupsX,
                                         unsigned threadGroupsY, unsigned threadGroupsZ)
{
    const unsigned name = ProgramName(program);
    if (name == 0 || !GetGraphicsCaps().hasComputeShaders)
        return;
    g_GL.UseProgramObjectARB(name);
    g_GL.DispatchCompute(threadGroupsX, threadGroupsY, threadGroupsZ);
    // Whatever reads the results next (a draw, a read-back, another kernel)
    // sees the kernel's writes.
    g_GL.MemoryBarrier(GL_ALL_BARRIER_BITS);
    // The kernel took the place of the program used for drawing, and this leaves none in use. The
    // vertex and fragment stages are then forgotten, so that the next draw doesn't rely on a
    // program that is no longer current.
    g_GL.UseProgramObjectARB(0);
    ForgetProgramStage(kShaderVertex);
    ForgetProgramStage(kShaderFragment);
}
