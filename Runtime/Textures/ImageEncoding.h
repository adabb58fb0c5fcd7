#pragma once
// Encoding images as PNG or JPEG files in memory, for scripts and screenshots.
//
//   dynamic_array<std::uint8_t> png(kMemTexture);
//   if (ConvertImageToPNGBuffer(image, png)) ...
//
// Images keep their bottom row first; files get the top row first.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstdint>

class ImageReference;

// RGB24, BGR24 and RGB565 images are written as RGB, everything else as RGBA.
// False (output empty) for an empty image or when the encoder fails.
bool ConvertImageToPNGBuffer(const ImageReference& image, dynamic_array<std::uint8_t>& output);
// Quality 1 to 100 (clamped); alpha is dropped.
bool ConvertImageToJPGBuffer(const ImageReference& image, dynamic_array<std::uint8_t>& output, int quality);
bool WriteImageToPNGFile(const ImageReference& image, const EngineString& path);
