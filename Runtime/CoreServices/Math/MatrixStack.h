#pragma once
// Sixteen matrices saved and restored in order: the scripts' GL.PushMatrix and
// PopMatrix keep the device's view, world and projection matrices on three
// process-wide stacks.
//
//   GetMatrixStack(kViewMatrixStack).Push(view);
//   ...
//   GetMatrixStack(kViewMatrixStack).Pop();
//   device.SetViewMatrix(GetMatrixStack(kViewMatrixStack).Top().GetPtr());
//
// Main thread only.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"

class MatrixStack
{
public:
    static constexpr int kSlots = 16;

    MatrixStack() { Reset(); }
    // Depth 1 with the identity on top.
    void Reset();
    // Saves m: afterwards the top is m too. A full stack (15 saves) logs
    // "Matrix stack full depth reached" and stays as it is.
    void Push(const Matrix4x4f& m);
    // Back to the last saved matrix; with nothing saved logs "Matrix stack empty".
    void Pop();
    const Matrix4x4f& Top() const { return m_Slots[m_Depth - 1]; }
    int GetDepth() const { return m_Depth; }

private:
    Matrix4x4f m_Slots[kSlots];
    int m_Depth = 1;
};

enum MatrixStackKind
{
    kViewMatrixStack = 0,
    kWorldMatrixStack = 1,
    kProjectionMatrixStack = 2,
};

MatrixStack& GetMatrixStack(MatrixStackKind kind);
