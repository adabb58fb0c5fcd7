#pragma once
// A pass's render state as the device wants it: each value evaluated with a
// property sheet (a constant, or the property's float), truncated toward
// zero and clamped into the device's range. Passes cache the device's state
// objects per state key, a hash of the values of the properties their
// state reads (ShaderPass::GetStatesForKey).
//
//   uint32_t key = StateKeyHash(shader.stateProperties, &materialSheet);
//   shader.CreateStatesForKey(key, &materialSheet);

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstdint>
#include <vector>

struct PassState;
class PropertySheet;

GfxBlendState EvaluateBlendState(const PassState& state, const PropertySheet* sheet);
GfxDepthState EvaluateDepthState(const PassState& state, const PropertySheet* sheet);
GfxRasterState EvaluateRasterState(const PassState& state, const PropertySheet* sheet);
// The general set, when set, stands in for the faces the raster state does not cull.
GfxStencilState EvaluateStencilState(const PassState& state, const GfxRasterState& raster,
                                     const PropertySheet* sheet);

// 0 for no names; else the seeded hash of one float per name, looked up in the sheet.
uint32_t StateKeyHash(const std::vector<int>& names, const PropertySheet* sheet);

// The seed of state keys and parameter hashes.
constexpr uint32_t kShaderHashSeed = 0x9747B28Cu;
