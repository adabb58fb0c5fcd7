#pragma once
// Software decoding of block-compressed images into 32-bit pixels (bytes red,
// green, blue, alpha), for devices that cannot sample a format and for pixel
// reads on the CPU.

#include <cstddef>
#include <cstdint>

// Decodes a whole width x height image of DXT1, DXT3, DXT5, ETC2_RGB,
// ETC2_RGBA1 or ETC2_RGBA8 blocks. destinationWidth is the row pitch in
// pixels. DXT blocks always write all sixteen pixels, so the destination must
// hold 4 x blocks-down rows of a pitch of at least 4 x blocks-across; ETC2
// blocks are clipped to destinationWidth x destinationHeight.
// Fails, writing nothing, for any other format, or when sourceSize is below
// CalculateImageSize of the image or the destination (destinationSize bytes)
// cannot take what would be written.
bool DecompressNativeTextureFormat(int format, int width, int height, const void* source, size_t sourceSize,
                                   int destinationWidth, int destinationHeight, void* destination,
                                   size_t destinationSize);

// The devices' name for the same decoding of one compressed level.
inline bool DecompressImage(int format, int width, int height, const void* source, size_t sourceSize,
                            int destinationWidth, int destinationHeight, void* destination, size_t destinationSize)
{
    return DecompressNativeTextureFormat(format, width, height, source, sourceSize, destinationWidth,
                                         destinationHeight, destination, destinationSize);
}

// One 4x4 block into 16 pixels, row by row (4 bytes each).
void DecodeDXT1Block(const std::uint8_t* block, std::uint8_t* pixels);
void DecodeDXT3Block(const std::uint8_t* block, std::uint8_t* pixels);
void DecodeDXT5Block(const std::uint8_t* block, std::uint8_t* pixels);
// By DXT format (10, 11 or 12); other formats write nothing.
void DecodeDXTBlock(int format, const std::uint8_t* block, std::uint8_t* pixels);
