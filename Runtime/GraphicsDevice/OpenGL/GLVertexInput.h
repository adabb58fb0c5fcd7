#pragma once
// Where the OpenGL device's draws take their vertices from: the bound array
// and element buffers, and the client arrays (vertex, colour, normal, eight
// texture coordinate sets, sixteen generic attributes) fed by the input
// slots of a VertexChannelBinding. Binds and enables go through a shadow,
// so a draw that repeats the last one's arrays makes no enable call.
//
//   input.ClearSlots();
//   input.SetSlot(1, kChannelFormatFloat, 3, stride, pointer);   // vertex
//   input.Apply();                                               // enables slot 1 only
//   g_GL.DrawArrays(...);

#include <cstdint>

class VertexChannelBinding;

class GLVertexInput
{
public:
    // Everything unknown, as after another context or foreign GL code.
    void Invalidate();

    void BindArrayBuffer(unsigned name);
    void BindElementBuffer(unsigned name);
    // A deleted buffer's name is no longer what is bound.
    void ForgetBuffer(unsigned name);

    void ClearSlots();
    // Sets the pointer of an input slot (1 vertex, 2 colour, 3 normal, 4 an
    // unspecified texture coordinate, 5-12 texture coordinates, 13-28 generic
    // attributes). False (logged) for a channel format outside 0-3: the draw
    // must not go ahead.
    bool SetSlot(int slot, int format, int dimension, int stride, const void* pointer);
    // Enables the arrays of the slots set since ClearSlots, disables the rest.
    void Apply();

    uint32_t GetSlotMask() const { return m_SlotMask; }

private:
    static constexpr int kArrayCount = 3 + 8 + 16;
    void SetArray(int array, bool enable);

    uint32_t m_SlotMask = 0;
    int8_t m_Enabled[kArrayCount];
    int64_t m_ArrayBuffer = -1;
    int64_t m_ElementBuffer = -1;
    int m_TexCoordSets = 1;
    int m_Attributes = 0;
};
