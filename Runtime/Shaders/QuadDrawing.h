#pragma once
// Quads drawn straight through the device's immediate mode, and the
// fixed-function values a pass hands the device.
//
//   DrawTexturedUnitQuad(device, true, 1.0f, 1.0f);   // the unit square, rows flipped
//   ClearWithQuad(kGfxClearColor, black, 1.0f, 0);    // clears the viewport by drawing

#include <cstdint>

class GfxDevice;
class PropertySheet;
struct DeviceBlendState;
struct FixedFunctionParam;
struct FixedFunctionValue;

// The unit square at depth 0.1 in white, texture coordinates up to
// (uMax, vMax) on every unit; flipV puts v = vMax at the bottom edge.
void DrawTexturedUnitQuad(GfxDevice& device, bool flipV, float uMax, float vMax);

// Clears what the viewport covers by drawing a quad with the built-in clear
// shader's pass for these clear flags (colour, depth, stencil: one pass per
// combination). Depth and stencil values come from that pass. Without that
// shader, or with one that does not have its eight passes, nothing happens.
void ClearWithQuad(uint32_t clearFlags, const float color[4], float depth, int stencil);

// The blend state with its alpha-test reference evaluated against the sheet.
// A recording device takes the value unevaluated (and so the colour below),
// so that its replays look a global one up again.
void ApplyBlendStateWithAlphaRef(GfxDevice& device, const DeviceBlendState* state, const FixedFunctionValue& alphaRef,
                                 const PropertySheet* sheet);
// The fixed-function colour, evaluated against the sheet.
void ApplyFixedFunctionColor(GfxDevice& device, const FixedFunctionParam& color, const PropertySheet* sheet);
