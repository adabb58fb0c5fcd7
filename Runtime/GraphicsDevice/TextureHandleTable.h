#pragma once
// The API object behind each texture ID, for devices and plug-ins that hand
// native textures across (external textures, GetNativeTextureID). One table
// per process; not thread-safe, like the device that fills it.

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstdint>

namespace TextureHandleTable
{
// Makes sure the table exists (device construction).
void Initialize();
// Points the ID at a native texture (0 removes the entry).
void UpdateTexture(TextureID texture, intptr_t nativeTexture);
void RemoveTexture(TextureID texture);
// The native texture of the ID, 0 when it has none.
intptr_t GetNativeTexture(TextureID texture);
// Frees the table (process shutdown).
void Cleanup();
} // namespace TextureHandleTable
