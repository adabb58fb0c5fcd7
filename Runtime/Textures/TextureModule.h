#pragma once
// The texture module's life in the engine: engine start creates it before the
// global managers load, so the quality settings reach every texture through
// it, and the engine's clean-up destroys it.

void CreateTextureModule();
void DestroyTextureModule();
