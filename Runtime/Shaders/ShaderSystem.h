#pragma once
// The shader system's process-wide state: the global property sheet that
// scripts set values in for every shader, the default texture bindings that
// end every texture lookup, and the global level-of-detail limit. Made on
// first use; main thread only.

class PropertySheet;
class TexEnv;

// Creates the globals (later calls do nothing).
void InitializeShaderSystem();
// Releases the globals and empties the property-name, tag and keyword tables.
void CleanupShaderSystem();

PropertySheet& GetGlobalProperties();
// The binding of dimension 0-5 without a texture; a dimension outside that range gets 5's.
TexEnv& GetDefaultTexEnv(int dimension);

int GetGlobalMaximumShaderLOD();
// Shaders recalculate their sub-shader choice when they are next asked (RuntimeShader::SetMaximumLOD).
void SetGlobalMaximumShaderLOD(int lod);
