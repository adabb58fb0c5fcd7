#pragma once
// Where the OpenGL device's draws take their vertices from: the bound array
// and element buffers, and the client arrays (vertex, colour, normal, eight
// texture coordinate sets, sixteen generic attributes) fed by the input
// slots of a VertexChannelBinding. Binds, pointers and enables go through a
// shadow, so a draw that repeats the last one's arrays makes no pointer or
// enable call.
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

    // What each array's pointer call last gave GL, with the array buffer bound
    // then (-1: unknown): thousands of draws of one mesh would otherwise make
    // the same pointer calls again, each a trip through the driver.
    struct ArrayPointer
    {
        int64_t buffer = -1;
        const void* pointer = nullptr;
        int stride = 0;
        int count = 0;
        unsigned type = 0;
    };
    ArrayPointer m_Pointers[kArrayCount];

    uint32_t m_SlotMask = 0;
    // The slots the enabled arrays match since the last Apply; a draw that
    // repeats them skips the walk over every array.
    uint32_t m_AppliedMask = 0;
    bool m_AppliedKnown = false;
    int8_t m_Enabled[kArrayCount];
    int64_t m_ArrayBuffer = -1;
    int64_t m_ElementBuffer = -1;
    int m_TexCoordSets = 1;
    int m_Attributes = 0;
};
