#pragma once
// Run-time DXT compression of 32-bit images (bytes red, green, blue, alpha).

// Writes ceil(width/4) x ceil(height/4) blocks row by row: 8 bytes each for
// DXT1, 16 (alpha block, then colour block) for DXT5. Edge blocks are padded by
// repeating the image's own pixels, so that padding adds no new colour.
void CompressImageDXT(int width, int height, const void* sourceRGBA32, void* destination, bool isDXT5, bool highQuality);
