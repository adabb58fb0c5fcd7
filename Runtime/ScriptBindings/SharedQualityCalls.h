#pragma once
// Internal calls that two script classes share: QualitySettings.pixelLightCount
// and Light.pixelLightCount are one value, the current quality level's, and
// one function serves it under all four names.

#include <cstdint>

int32_t ScriptGetPixelLightCount();
void ScriptSetPixelLightCount(int32_t count);
