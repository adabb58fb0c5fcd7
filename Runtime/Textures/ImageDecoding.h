#pragma once
// Loading PNG and JPEG files into textures, and the image shown when nothing decodes.
//
//   if (!DecodePNG(texture, bytes, size)) ...     // the texture is left as it was
//   LoadImage(texture, bytes, size);               // never fails: shows the error image instead
//
// Textures keep their bottom row first, so a file's top row lands in the last image row.

#include "Runtime/CoreServices/Containers/DynamicArray.h"

#include <cstddef>
#include <cstdint>

class Texture2D;

// What LoadImage does with a texture that is block-compressed: the decoded
// image is compressed into it (fast or high quality), or without compression
// the texture takes the decoder's plain format.
enum ImageCompressionMode
{
    kImageCompressionNone = 0,
    kImageCompressionFast = 1,
    kImageCompressionHighQuality = 2,
};

// RGBA32 pixels (the texture's whole mip chain) decoded for the compressor.
typedef dynamic_array<std::uint8_t> DecodedImageBuffer;

// Decodes a PNG into the texture's level 0 as ARGB32, re-initialising it when the
// size or format differs. False (texture untouched) for anything that is not a
// PNG, a damaged one, or one larger than a texture can hold. With a buffer the
// texture becomes DXT5 of the image's size and the pixels go to the buffer.
bool DecodePNG(Texture2D& texture, const std::uint8_t* data, size_t size, DecodedImageBuffer* buffer = nullptr);

// Decodes a JPEG (colour or greyscale) into level 0 as RGB24, likewise (DXT1
// with a buffer). A file cut short still decodes: what is missing reads as
// the end of the image.
bool DecodeJPEG(Texture2D& texture, const std::uint8_t* data, size_t size, DecodedImageBuffer* buffer = nullptr);

// Decodes the bytes as JPEG, then PNG, or else makes the texture the 8x8 error
// image, then uploads it. A DXT texture stays compressed when the device takes
// DXT and compression is asked for. markNonReadable drops the pixels after the upload.
bool LoadImage(Texture2D& texture, const std::uint8_t* data, size_t size,
               ImageCompressionMode compression = kImageCompressionNone, bool markNonReadable = false);

// The 8x8 RGB24 question mark, bottom row first.
void FillErrorImage(Texture2D& texture);
