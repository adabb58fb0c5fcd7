#pragma once
// What textures need of the graphics device: texture names, sampler state and
// native handles. The player has no device library yet; until one installs
// itself, texture names come from the counter every device shares (the first
// is 11) and sampler state reaches no device, as with batch mode's null device.

#include <cstdint>

// Names one texture on the device.
typedef int TextureID;

class TextureDevice
{
public:
    virtual ~TextureDevice();
    // Never reused; any thread.
    virtual TextureID CreateTextureID();
    virtual void FreeTextureID(TextureID texture);
    virtual void SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode, int anisoLevel,
                                  bool hasMipMap, int colorSpace);
    // Null and 0 where the device has none.
    virtual void* GetNativeTexturePointer(TextureID texture);
    virtual std::intptr_t GetNativeTextureID(TextureID texture);
};

// The installed device, else the one without a device. Never null.
TextureDevice& GetTextureDevice();
// Null restores the one without a device. The caller keeps ownership.
void SetTextureDevice(TextureDevice* device);
