/*
 * Maps numbered input slots to GL client arrays and sends only the binds, pointers and enables
 * that differ from a shadow of what GL last received. A draw binds its array buffer, clears the
 * slot mask, sets its slots and then applies the mask, which switches arrays on and off. The
 * buffer comes before the slots because a GL pointer call captures the array buffer bound at that
 * moment. Invalidate must run before first use, since it sizes the texture coordinate and
 * attribute ranges and marks the enables unknown.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLVertexInput.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <algorithm>

namespace
{
// Arrays 0-2 are vertex, colour and normal, 3-10 the texture coordinate sets and 11-26 the generic
// attributes.
constexpr int kFirstTexCoordArray = 3;
constexpr int kFirstAttributeArray = 11;

// The array behind an input slot; -1 for the unspecified texture coordinate.
int ArrayOfSlot(int slot)
{
    if (slot >= 1 && slot <= 3)
        return slot - 1;
    // Slot 5 gives array 3 and slot 12 gives array 10; slot 13 below starts the attributes at
    // array 11.
    if (slot >= 5 && slot <= 12)
        return kFirstTexCoordArray + slot - 5;
    if (slot >= 13 && slot <= 28)
        return kFirstAttributeArray + slot - 13;
    return -1;
}
} // namespace

void GLVertexInput::Invalidate()
{
    // -1 equals neither 0 nor 1, so the next Apply sends a call for each usable array, whichever
    // state it wants.
    std::fill(std::begin(m_Enabled), std::end(m_Enabled), int8_t(-1));
    m_ArrayBuffer = m_ElementBuffer = -1;
    m_AppliedKnown = false;
    std::fill(std::begin(m_Pointers), std::end(m_Pointers), ArrayPointer());
    m_SlotMask = 0;
    m_TexCoordSets = std::clamp(GetGraphicsCaps().maxTexCoords, 1, 8);
    // As many generic attributes as an ARB vertex program may read.
    m_Attributes = g_GL.VertexAttribPointerARB ? std::clamp(GetGLCaps().arbVertexProgramMaxAttribs, 0, 16) : 0;
}

void GLVertexInput::BindArrayBuffer(unsigned name)
{
    // The shadow is a signed 64-bit value, so -1 differs from every unsigned name. Without the
    // entry point it stays -1, and SetSlot then never skips a pointer call.
    if (m_ArrayBuffer == name || !g_GL.BindBufferARB)
        return;
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    m_ArrayBuffer = name;
}

void GLVertexInput::BindElementBuffer(unsigned name)
{
    if (m_ElementBuffer == name || !g_GL.BindBufferARB)
        return;
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, name);
    m_ElementBuffer = name;
}

void GLVertexInput::ForgetBuffer(unsigned name)
{
    if (m_ArrayBuffer == name)
        m_ArrayBuffer = -1;
    if (m_ElementBuffer == name)
        m_ElementBuffer = -1;
    // GL detaches a deleted buffer from the arrays; a new buffer of the same name is not theirs.
    for (ArrayPointer& entry : m_Pointers)
        if (entry.buffer == int64_t(name))
            entry = ArrayPointer();
}

void GLVertexInput::ClearSlots()
{
    // Arrays stay enabled in GL until Apply compares them with the new mask.
    m_SlotMask = 0;
}

bool GLVertexInput::SetSlot(int slot, int format, int dimension, int stride, const void* pointer)
{
    GLenum type = 0;
    switch (format)
    {
    case kChannelFormatFloat: type = GL_FLOAT; break;
    case kChannelFormatFloat16: type = GL_HALF_FLOAT_ARB; break;
    case kChannelFormatColor: type = GL_UNSIGNED_BYTE; break;
    case kChannelFormatByte: type = GL_BYTE; break;
    default: ErrorString("Unknown channel format!"); return false;
    }
    // Colours are four unsigned bytes whatever dimension the caller passes.
    const GLint count = format == kChannelFormatColor ? 4 : dimension;
    if (slot == 4)
    {
        PrintConsole("Warning: unspecified texcoord bound\n");
        return true;
    }
    const int array = ArrayOfSlot(slot);
    // Slots beyond the device's ranges are ignored without failing the draw, and their mask bit
    // stays clear so Apply won't enable them. With 4 coordinate sets, slot 9 becomes array 7,
    // which is set 4, and is skipped.
    if (array < 0 || (array >= kFirstTexCoordArray && array < kFirstAttributeArray &&
                      array - kFirstTexCoordArray >= m_TexCoordSets) ||
        (array >= kFirstAttributeArray && array - kFirstAttributeArray >= m_Attributes))
        return true;
    // Marked before the comparison below, because a slot whose pointer is unchanged must still be
    // enabled.
    m_SlotMask |= 1u << slot;
    ArrayPointer& last = m_Pointers[array];
    if (m_ArrayBuffer >= 0 && last.buffer == m_ArrayBuffer && last.pointer == pointer && last.stride == stride &&
        last.count == count && last.type == type)
        return true;
    last.buffer = m_ArrayBuffer;
    last.pointer = pointer;
    last.stride = stride;
    last.count = count;
    last.type = type;
    if (slot == 1)
        g_GL.VertexPointer(count, type, stride, pointer);
    else if (slot == 2)
        g_GL.ColorPointer(count, type, stride, pointer);
    else if (slot == 3)
        g_GL.NormalPointer(type, stride, pointer);
    else if (array < kFirstAttributeArray)
    {
        // GL's coordinate pointer goes to the selected client unit: slot 7 selects GL_TEXTURE0 +
        // 2.
        if (m_TexCoordSets > 1)
            g_GL.ClientActiveTextureARB(GL_TEXTURE0 + slot - 5);
        g_GL.TexCoordPointer(count, type, stride, pointer);
    }
    else
        g_GL.VertexAttribPointerARB(slot - 13, count, type, GL_TRUE, stride, pointer);
    return true;
}

void GLVertexInput::SetArray(int array, bool enable)
{
    if (array < kFirstTexCoordArray)
    {
        const GLenum kinds[] = {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY};
        enable ? g_GL.EnableClientState(kinds[array]) : g_GL.DisableClientState(kinds[array]);
    }
    else if (array < kFirstAttributeArray)
    {
        if (m_TexCoordSets > 1)
            g_GL.ClientActiveTextureARB(GL_TEXTURE0 + array - kFirstTexCoordArray);
        enable ? g_GL.EnableClientState(GL_TEXTURE_COORD_ARRAY) : g_GL.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    else
    {
        const GLuint attribute = array - kFirstAttributeArray;
        enable ? g_GL.EnableVertexAttribArrayARB(attribute) : g_GL.DisableVertexAttribArrayARB(attribute);
    }
    m_Enabled[array] = enable ? 1 : 0;
}

void GLVertexInput::Apply()
{
    // The known flag is needed because a mask of 0 is a valid request, not a sign that nothing was
    // applied.
    if (m_AppliedKnown && m_AppliedMask == m_SlotMask)
        return;
    const int arrays = kFirstAttributeArray + m_Attributes;
    // The inverse of ArrayOfSlot: array 4 is slot 6, array 11 is slot 13.
    auto wanted = [this](int array) {
        const int slot = array < kFirstTexCoordArray     ? array + 1
                         : array < kFirstAttributeArray ? array - kFirstTexCoordArray + 5
                                                         : array - kFirstAttributeArray + 13;
        return (m_SlotMask & (1u << slot)) != 0;
    };
    // Attributes need no check here, as the loop bound already ends at the last one available.
    auto usable = [this](int array) {
        return array < kFirstTexCoordArray || array >= kFirstAttributeArray ||
               array - kFirstTexCoordArray < m_TexCoordSets;
    };
    for (int array = 0; array < arrays; ++array)
        if (usable(array) && !wanted(array) && m_Enabled[array] != 0)
            SetArray(array, false);
    for (int array = 0; array < arrays; ++array)
        if (usable(array) && wanted(array) && m_Enabled[array] != 1)
            SetArray(array, true);
    m_AppliedMask = m_SlotMask;
    m_AppliedKnown = true;
}
