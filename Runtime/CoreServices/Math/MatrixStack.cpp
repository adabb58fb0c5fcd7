#include "Runtime/CoreServices/Math/MatrixStack.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

void MatrixStack::Reset()
{
    m_Depth = 1;
    m_Slots[0] = Matrix4x4f::identity;
}

void MatrixStack::Push(const Matrix4x4f& m)
{
    if (m_Depth >= kSlots)
    {
        ErrorString("Matrix stack full depth reached");
        return;
    }
    m_Slots[m_Depth - 1] = m;
    // The new top holds m as well, so nothing reads an unset slot before the next pop.
    m_Slots[m_Depth] = m;
    ++m_Depth;
}

void MatrixStack::Pop()
{
    if (m_Depth < 2)
    {
        ErrorString("Matrix stack empty");
        return;
    }
    --m_Depth;
}

MatrixStack& GetMatrixStack(MatrixStackKind kind)
{
    static MatrixStack stacks[3];
    return stacks[kind];
}
