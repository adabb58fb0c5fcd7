/*
 * Draws quads through the device's immediate mode and hands fixed-function values to it. Both
 * quads give their corners in the same order, and the clearing one borrows the device's matrices
 * and wireframe setting and puts them back. The two state functions choose between a recording
 * device, which gets a value to resolve later, and a direct one, which gets the number now.
 */
#include "Runtime/Shaders/QuadDrawing.h"

#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Shaders/FixedFunctionState.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"

namespace
{
// One pass for each combination of the colour, depth and stencil bits.
constexpr int kClearShaderPassCount = 8;
}

// Each corner's texture coordinate is sent before its vertex, because a vertex takes the values
// current when it is issued. With flipV and vMax = 0.75, v is 0.75 at y = 0 and 0 at y = 1.
void DrawTexturedUnitQuad(GfxDevice& device, bool flipV, float uMax, float vMax)
{
    const float v0 = flipV ? vMax : 0.0f;
    const float v1 = flipV ? 0.0f : vMax;
    device.ImmediateBegin(kPrimitiveQuads);
    device.ImmediateColor(1.0f, 1.0f, 1.0f, 1.0f);
    device.ImmediateTexCoordAll(0.0f, v0, 0.0f);
    device.ImmediateVertex(0.0f, 0.0f, 0.1f);
    device.ImmediateTexCoordAll(0.0f, v1, 0.0f);
    device.ImmediateVertex(0.0f, 1.0f, 0.1f);
    device.ImmediateTexCoordAll(uMax, v1, 0.0f);
    device.ImmediateVertex(1.0f, 1.0f, 0.1f);
    device.ImmediateTexCoordAll(uMax, v0, 0.0f);
    device.ImmediateVertex(1.0f, 0.0f, 0.1f);
    device.ImmediateEnd();
}

void ClearWithQuad(uint32_t clearFlags, const float color[4], float, int)
{
    Shader* shader = GetClearShader();
    if (!shader || !shader->GetRuntimeShader() || shader->GetPassCount() != kClearShaderPassCount)
        return;
    GfxDevice& device = GetGfxDevice();
    // The low three bits of the flags are the pass index itself, so flags of 5 draw with pass 5.
    // The pass count checked above keeps every index from 0 to 7 valid.
    shader->ApplyPass(shader->GetActiveSubShaderIndex(), int(clearFlags & 7), 0, nullptr);
    const bool wireframe = device.GetWireframe();
    // In wireframe the quad would cover only its edges and leave the rest uncleared.
    device.SetWireframe(false);
    // Taken before the full-screen projection is loaded, so that Restore brings back the caller's
    // matrices.
    DeviceMatrixSnapshot matrices(device);
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
    device.ImmediateBegin(kPrimitiveQuads);
    device.ImmediateColor(color[0], color[1], color[2], color[3]);
    device.ImmediateVertex(0.0f, 0.0f, -100.0f);
    device.ImmediateVertex(0.0f, 1.0f, -100.0f);
    device.ImmediateVertex(1.0f, 1.0f, -100.0f);
    device.ImmediateVertex(1.0f, 0.0f, -100.0f);
    device.ImmediateEnd();
    device.SetWireframe(wireframe);
    matrices.Restore();
}

void ApplyBlendStateWithAlphaRef(GfxDevice& device, const DeviceBlendState* state, const FixedFunctionValue& alphaRef,
                                 const PropertySheet* sheet)
{
    if (device.IsRecording())
        return device.RecordSetBlendState(state, RecordedValue(alphaRef, sheet));
    device.SetBlendState(state, alphaRef.Evaluate(sheet));
}

void ApplyFixedFunctionColor(GfxDevice& device, const FixedFunctionParam& color, const PropertySheet* sheet)
{
    if (device.IsRecording())
        return device.RecordSetColor(RecordedParam(color, sheet));
    const Vector4f value = color.Evaluate(sheet);
    // The pointer is to a local vector and is good only for the duration of this call.
    device.SetColor(value.GetPtr());
}
