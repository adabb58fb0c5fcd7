#pragma once
// Direct3D 11 has no fixed-function fog: a shader drawn with fog on gets a
// variant patched from its compiled container. The vertex patch adds a "FOG"
// output (register 14, x: the clip-space depth); the pixel patch adds the
// "FOG" input, constant buffer 11 (fog colour, then density x 1.2011224,
// density x 1.442695, -1 / (end - start), end / (end - start)) and blends the
// colour output toward the fog colour. Position and colour outputs go
// through a new temporary; custom-data blocks (immediate constant buffers)
// are stepped over.
//
//   std::vector<uint8_t> bytes = compiled;
//   if (!PatchPixelShaderFog(bytes, 1)) ...   // unchanged: draw the shader unfogged

#include <cstdint>
#include <vector>

// True with bytes replaced by the patched container; false, unchanged, when
// the shader cannot take fog (an output at register 14 or above, no position
// output, a malformed program).
bool PatchVertexShaderFog(std::vector<uint8_t>& bytes);
// Mode 1 linear, 2 exponential, 3 exponential squared; false also for a
// shader that declares constant buffer 11 itself.
bool PatchPixelShaderFog(std::vector<uint8_t>& bytes, int fogMode);
// Clears the partial-precision modifier in the "Aon9" program and refreshes
// the checksum; false only without an "Aon9" chunk.
bool StripPartialPrecision(std::vector<uint8_t>& bytes);
