#pragma once
// The texture a binding without a texture samples, one per texture dimension
// (0 none ... 5 any). The built-in textures register themselves here when
// they are made; until then an entry is 0, which devices treat as unbound.
// Main thread only.

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

// 0 for a dimension outside 0-5 or one without a default yet.
TextureID GetDefaultTextureID(int dimension);
// Ignored for a dimension outside 0-5.
void SetDefaultTextureID(int dimension, TextureID id);
