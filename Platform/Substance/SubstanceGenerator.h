#pragma once
// Evaluation of one output's node graph into a float RGBA image (rows bottom
// to top, channels red, green, blue, alpha, nominally 0 to 1), and the
// conversion of results to the engine's pixel formats. Node buffers come from
// the caller's allocator and go back as soon as their last reader is done.

#include <cstddef>
#include <cstdint>

namespace substance
{
struct Output;

// An image input as the generator samples it: RGBA8 rows, or none.
struct ImageSource
{
    const uint8_t* rgba = nullptr;
    int width = 0;
    int height = 0;
};

struct EvaluationContext
{
    int width = 1;
    int height = 1;
    int32_t seed = 0;
    // Per input of the output's graph: its value (integers as floats), and
    // for image inputs the image.
    const float (*inputValues)[4] = nullptr;
    const ImageSource* images = nullptr;
    size_t inputCount = 0;
    void* (*allocate)(size_t bytes, size_t alignment, void* user) = nullptr;
    void (*release)(void* block, void* user) = nullptr;
    void* user = nullptr;
};

// The most bytes of node buffers alive at once while evaluating the output at
// width x height (the result buffer included).
size_t PeakWorkingBytes(const Output& output, int width, int height);

// Writes width x height x 4 floats into result; false when a node buffer
// cannot be allocated (nothing stays allocated then).
bool EvaluateOutput(const Output& output, const EvaluationContext& context, float* result);

// Levels in a chain of width x height: the full chain for mipCount 0, else
// mipCount capped at the full chain.
int MipLevelCount(int width, int height, int mipCount);
// Bytes of the levels in the engine pixel format (0 RGBA8, 1 DXT1, 17 DXT5).
size_t ImageBytes(int width, int height, int levels, unsigned format);

// Level 0 from the float image, then each level the 2 x 2 average of the one
// before, all written into destination (ImageBytes of RGBA8 long).
void WriteRGBA8Chain(const float* image, int width, int height, int levels, uint8_t* destination);
// Compresses an RGBA8 chain into DXT1 or DXT5 blocks (edges padded with the
// image's own pixels); false when the block encoder library is missing.
bool CompressChain(const uint8_t* rgba8, int width, int height, int levels, bool dxt5, uint8_t* destination);
} // namespace substance
