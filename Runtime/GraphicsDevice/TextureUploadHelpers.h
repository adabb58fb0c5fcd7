#pragma once
// The steps of a texture upload every device shares: whether the data must be
// decoded on the CPU, which of its mip levels are uploaded (skipping levels
// the caller asked to drop and halving until the base level fits the
// device's size limit and memory), decoding a compressed level into RGBA32,
// converting or scaling a level through RGBA32, and walking to the next level.
//
//   bool isDXT, decompress;
//   DecideTextureDecompression(format, usage, colorSpace, caps.hasRGBMLightmapDecoding, isDXT, decompress);
//   TextureUploadLevels levels{width, height};
//   const bool reduced = ChooseTextureUploadLevels(skip, format, decompress ? 4 : format, mips,
//                                                  isDXT && !decompress, usedKB, levels);

#include <cstddef>
#include <cstdint>
#include <vector>

struct TextureImageView;

struct TextureUploadLevels
{
    int width = 0;   // in: the full size; out: the first uploaded source level's
    int height = 0;
    size_t dataOffset = 0;  // bytes of the source before that level
    int baseLevel = 0;      // first and last source level uploaded
    int maxLevel = 0;
    int uploadWidth = 0;    // the device's level 0
    int uploadHeight = 0;
    size_t neededSize = 0;  // bytes of the base level in the upload format, with 1/3 more for mips
};

// One level decoded into 32-bit pixels; the decoders write whole 4 x 4 blocks,
// so the pitch is the width rounded up to 4.
struct DecodedTextureLevel
{
    std::vector<uint8_t> pixels;
    int pitch = 0;  // in pixels
};

bool IsDXTTextureFormat(int format);
// Compressed formats no device here samples: always decoded on the CPU.
bool IsCPUDecodedTextureFormat(int format);

// An RGBM lightmap (usage 2) stays encoded only where the device cannot
// decode it itself (fewer than 3 texture units, or no decoding): then the
// upload decodes it; every other usage becomes 0.
void DecideTextureDecompression(int format, int& usageMode, int colorSpace, bool deviceDecodesRGBM, bool& isDXT,
                                bool& decompress);
// True when the base level was halved to fit: "Texture2D %ix%i won't fit ..."
// is printed for each halving (report false: a trial that prints nothing).
// usedKB is what the device counts as taken.
bool ChooseTextureUploadLevels(int skip, int sourceFormat, int uploadFormat, int mipCount, bool compressed,
                               int usedKB, TextureUploadLevels& levels, bool report = true);
// RGBA32 of one compressed level, RGBM decoded when asked; false when the
// texture kit cannot decode it.
bool DecompressTextureLevel(int format, int width, int height, const uint8_t* source, size_t sourceSize,
                            bool decodeRGBM, DecodedTextureLevel& decoded);
// The source converted (and scaled to the destination's size) into the
// destination through RGBA32, RGBM decoded when asked; RGBA32 and ARGB32
// sources go straight in.
bool ConvertTextureLevelThroughRGBA(const TextureImageView& source, const TextureImageView& destination,
                                    bool decodeRGBM, std::vector<uint8_t>& scratch);
// Past one level of the source: its bytes, then every size halved down to 1.
void AdvanceTextureLevel(int format, size_t& offset, int& width, int& height, int& destinationWidth,
                         int& destinationHeight);
