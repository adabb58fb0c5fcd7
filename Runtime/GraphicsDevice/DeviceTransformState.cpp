/*
 * Keeps a device's matrices in step between draws. The setters store their input and raise bits in
 * dirtyFlags; UpdateWorldViewMatrix multiplies on the first call after a change and clears them,
 * so further calls cost one test. View-projection is not deferred: SetViewMatrix computes it at
 * once, from the projection that the built-in values hold at that moment.
 */
#include "Runtime/GraphicsDevice/DeviceTransformState.h"

#include "Runtime/CoreServices/Math/SimdSupport.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"

namespace
{
void Multiply(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    if (IsVectorMathEnabled())
        MultiplyMatrices4x4(&a, &b, &out);
    else
        MultiplyMatrices4x4Scalar(&a, &b, &out);
}
} // namespace

void DeviceTransformState::Invalidate(BuiltinShaderParamValues& builtins)
{
    worldMatrix.SetIdentity();
    projectionMatrix.SetIdentity();
    worldViewMatrix.SetIdentity();
    builtins.GetWritableMatrixParam(kShaderMatView).SetIdentity();
    builtins.GetWritableMatrixParam(kShaderMatProj).SetIdentity();
    builtins.GetWritableMatrixParam(kShaderMatViewProj).SetIdentity();
    dirtyFlags = kWorldViewDirty;
}

void DeviceTransformState::UpdateWorldViewMatrix(const BuiltinShaderParamValues& builtins)
{
    if ((dirtyFlags & kWorldViewDirty) == 0)
        return;
    Multiply(builtins.GetMatrixParam(kShaderMatView), worldMatrix, worldViewMatrix);
    dirtyFlags &= ~unsigned(kWorldViewDirty);
}

void DeviceTransformState::SetWorldMatrix(const float matrix[16])
{
    CopyMatrix4x4(matrix, worldMatrix.GetPtr());
    dirtyFlags |= kWorldDirty;
}

void DeviceTransformState::SetViewMatrix(const float matrix[16], BuiltinShaderParamValues& builtins)
{
    // Both bits go up because the world matrix is reset below as well: unless SetWorldMatrix
    // follows, the next world-view product equals the view.
    dirtyFlags |= kWorldViewDirty;
    Matrix4x4f& view = builtins.GetWritableMatrixParam(kShaderMatView);
    CopyMatrix4x4(matrix, view.GetPtr());
    Multiply(builtins.GetMatrixParam(kShaderMatProj), view, builtins.GetWritableMatrixParam(kShaderMatViewProj));
    worldMatrix.SetIdentity();
}

void CalculateDeviceProjectionMatrix(Matrix4x4f& m, bool usesOpenGLTextureCoords, bool invertProjectionMatrix)
{
    if (usesOpenGLTextureCoords)
        return;
    if (invertProjectionMatrix)
    {
        m[1] = -m[1];
        m[5] = -m[5];
        m[9] = -m[9];
        m[13] = -m[13];
    }
    // Matrices are stored by column, so this rewrites the z row as half z plus half w: z = -w
    // gives 0 and z = w gives w.
    for (int column = 0; column < 4; ++column)
        m[4 * column + 2] = 0.5f * m[4 * column + 3] + 0.5f * m[4 * column + 2];
}
