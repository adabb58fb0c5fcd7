/*
 * Holds the installed device, or falls back to a built-in one that hands out texture names and
 * ignores the rest.
 */
#include "Runtime/Textures/TextureDevice.h"

#include <atomic>

namespace
{
std::atomic<int> gTextureIDCounter{10};
TextureDevice gNoDevice;
TextureDevice* gDevice = nullptr;
} // namespace

TextureDevice::~TextureDevice() = default;

TextureID TextureDevice::CreateTextureID()
{
    // fetch_add returns the old value, hence the + 1. Relaxed order is enough, as only uniqueness
    // matters.
    return gTextureIDCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TextureDevice::FreeTextureID(TextureID)
{
}

void TextureDevice::SetTextureParams(TextureID, int, int, int, int, bool, int)
{
}

void* TextureDevice::GetNativeTexturePointer(TextureID)
{
    return nullptr;
}

std::intptr_t TextureDevice::GetNativeTextureID(TextureID)
{
    return 0;
}

TextureDevice& GetTextureDevice()
{
    return gDevice ? *gDevice : gNoDevice;
}

void SetTextureDevice(TextureDevice* device)
{
    gDevice = device;
}
