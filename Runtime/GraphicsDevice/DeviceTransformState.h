#pragma once
// The matrix state a device keeps between draws: world, the projection as the
// engine set it, and the world-view product, recomputed only when world or
// view changed since the last draw. View and device projection live in the
// built-in values (matrices 0 and 1) because shaders read them there.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"

class BuiltinShaderParamValues;

struct DeviceTransformState
{
    enum DirtyFlags
    {
        kWorldDirty = 1 << 0,
        kViewDirty = 1 << 1,
        kWorldViewDirty = kWorldDirty | kViewDirty,
    };

    Matrix4x4f worldMatrix;
    Matrix4x4f projectionMatrix; // as the engine set it, before device conventions
    Matrix4x4f worldViewMatrix;
    unsigned dirtyFlags = kWorldViewDirty;

    // Everything back to identity and both products due.
    void Invalidate(BuiltinShaderParamValues& builtins);
    // world-view = view × world when world or view changed since the last call.
    void UpdateWorldViewMatrix(const BuiltinShaderParamValues& builtins);

    void SetWorldMatrix(const float matrix[16]);
    // The body of every device's SetViewMatrix: stores the view (built-in
    // matrix 0), recomputes view-projection (matrix 2 = matrix 1 × view) and
    // resets the world matrix to identity.
    void SetViewMatrix(const float matrix[16], BuiltinShaderParamValues& builtins);
};

// The projection a non-OpenGL device sends: flipped vertically when rendering
// into a texture that is read upside down, and depth mapped from -1..1 to 0..1.
// Unchanged under OpenGL conventions.
void CalculateDeviceProjectionMatrix(Matrix4x4f& matrix, bool usesOpenGLTextureCoords, bool invertProjectionMatrix);
