/*
 * Runs a node graph on the CPU, one node at a time in array order, and turns the float result into
 * pixel formats. Each node fills a buffer that later nodes read through a View, and the last
 * node's image ends up in the caller's array. LastReaders works out how long a buffer is needed;
 * EvaluateOutput releases by it and PeakWorkingBytes replays the same schedule without computing
 * pixels. WriteRGBA8Chain then quantises the floats and builds the mip levels, and CompressChain
 * works from those bytes, not from the floats. MipLevelCount and ImageBytes describe the layout
 * both of them write, so the halving of sides must stay the same in all four.
 */
#include "Platform/Substance/SubstanceGenerator.h"

#include "Platform/Posix/PosixSharedLibrary.h"
#include "Platform/Substance/SubstancePackage.h"

#include <stb_dxt.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The block encoder is needed only once a DXT output is computed.
#define ZARVO_SUBSTANCE_STB_FUNCTIONS(X) X(stb_compress_dxt_block)
// CompressChain reaches the listed function through the pointer that Open returns; RGBA8 output
// never touches it.
ZARVO_LIBRARY_FUNCTIONS(SubstanceStbFunctions, ZARVO_SUBSTANCE_STB_FUNCTIONS)

namespace substance
{
namespace
{
// Parameters are free floats from a file: every conversion to an integer
// clamps first, since an out-of-range conversion is undefined.
int ClampedInt(float value, int low, int high)
{
    // The negated test also catches NaN, which compares false with everything and so becomes low.
    // Written as value < low, it would let NaN through to the cast.
    if (!(value >= float(low)))
        return low;
    if (value >= float(high))
        return high;
    // The cast drops the fraction, so a mode stored as 2.9 is read as 2.
    return int(value);
}

inline float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

inline uint32_t LatticeHash(uint32_t x, uint32_t y, uint32_t seed)
{
    // Unsigned products wrap, so every corner and seed is valid input and the same three numbers
    // give the same hash on every run. The shifts and multiplications below spread each input bit
    // over the whole word, which matters because callers use only the top bits.
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x85ebca6bu;
    h ^= h >> 16;
    h *= 0xc2b2ae35u;
    h ^= h >> 15;
    return h;
}

inline float LatticeValue(uint32_t x, uint32_t y, uint32_t seed)
{
    // Keeps the top 24 bits, which a float holds exactly, so the result runs from 0 to just below
    // 1 and never rounds up to 1.
    return float(LatticeHash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

inline float Fade(float t)
{
    // Has zero slope at 0 and 1, so neighbouring cells join without a crease; 0.25 becomes 0.0625
    // * 2.5 = 0.156, while 0, 0.5 and 1 stay put.
    return t * t * (3.0f - 2.0f * t);
}

// Eight unit directions: gradient noise without trigonometry per lattice point.
constexpr float kGradientX[8] = {1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f, 0.0f, 0.70710678f};
// Paired with kGradientX by index, in steps of 45 degrees: index 3 is (-0.707, 0.707). Both tables
// need eight entries, because GradientDot indexes them with three bits.
constexpr float kGradientY[8] = {0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f};

inline float GradientDot(uint32_t ix, uint32_t iy, uint32_t seed, float dx, float dy)
{
    // The top three bits of the hash give 0 to 7, exactly the range of the tables.
    const uint32_t g = LatticeHash(ix, iy, seed) >> 29;
    return kGradientX[g] * dx + kGradientY[g] * dy;
}

// Tiling noise of `cells` lattice cells per side over the image, octaves
// doubling the frequency and halving the amplitude; 0 to 1, one channel.
void FillNoise(float* out, int width, int height, const Node& node, int32_t seed, bool gradient)
{
    // At least one cell and one octave, so neither the modulo by frequency nor the division by
    // total can meet a zero.
    const int cells = ClampedInt(node.parameters[0], 1, 4096);
    const int octaves = ClampedInt(node.parameters[1], 1, 8);
    // Added as unsigned so that a large seed wraps instead of overflowing; a seed of 5 with an
    // offset of -2 still gives 3.
    const uint32_t baseSeed = uint32_t(seed) + uint32_t(ClampedInt(node.parameters[2], -1000000, 1000000));
    const size_t pixels = size_t(width) * height;
    std::fill(out, out + pixels, 0.0f);
    float amplitude = 1.0f, total = 0.0f;
    for (int o = 0; o < octaves; ++o)
    {
        // The largest shift is 4096 << 7 = 524288, which fits an int.
        const uint32_t frequency = uint32_t(std::min(cells << o, 1 << 20));
        // Each octave hashes with its own seed; otherwise all of them would draw from the same
        // lattice values and their patterns would line up.
        const uint32_t octaveSeed = baseSeed * 747796405u + uint32_t(o) * 2891336453u;
        const float sx = float(frequency) / float(width), sy = float(frequency) / float(height);
        for (int y = 0; y < height; ++y)
        {
            // Samples at pixel centres. With 2 cells over 8 rows sy is 0.25, so row 4 lands at
            // 1.125: cell 1, a fraction of 0.125 into it.
            const float fy = (float(y) + 0.5f) * sy;
            const uint32_t iy = uint32_t(fy);
            const float ty = fy - float(iy);
            // Wrapping the corners makes the image tile: with 4 cells, cell 3 has corner 0 as its
            // far side, the same corner the first cell starts from.
            const uint32_t y0 = iy % frequency, y1 = (iy + 1) % frequency;
            const float wy = Fade(ty);
            float* row = out + size_t(y) * width;
            for (int x = 0; x < width; ++x)
            {
                const float fx = (float(x) + 0.5f) * sx;
                const uint32_t ix = uint32_t(fx);
                const float tx = fx - float(ix);
                const uint32_t x0 = ix % frequency, x1 = (ix + 1) % frequency;
                const float wx = Fade(tx);
                float a, b, c, d;
                if (gradient)
                {
                    // Each corner gets the offset from itself to the sample, hence the -1 on the
                    // far sides. Passing tx and ty unchanged to all four would break continuity
                    // between cells.
                    a = GradientDot(x0, y0, octaveSeed, tx, ty);
                    b = GradientDot(x1, y0, octaveSeed, tx - 1.0f, ty);
                    c = GradientDot(x0, y1, octaveSeed, tx, ty - 1.0f);
                    d = GradientDot(x1, y1, octaveSeed, tx - 1.0f, ty - 1.0f);
                }
                else
                {
                    a = LatticeValue(x0, y0, octaveSeed);
                    b = LatticeValue(x1, y0, octaveSeed);
                    c = LatticeValue(x0, y1, octaveSeed);
                    d = LatticeValue(x1, y1, octaveSeed);
                }
                const float bottom = a + (b - a) * wx, top = c + (d - c) * wx;
                // Octaves add up in the output buffer itself, which is why it is zeroed before the
                // loop.
                row[x] += (bottom + (top - bottom) * wy) * amplitude;
            }
        }
        // Sums the weights used, for example 1 + 0.5 + 0.25 = 1.75 for three octaves, so the final
        // scale undoes them whatever the octave count.
        total += amplitude;
        amplitude *= 0.5f;
    }
    // Gradient noise spans about -0.71..0.71 per octave: centre it on 0.5.
    const float scale = gradient ? 0.70710678f / total : 1.0f / total;
    // An extreme of 0.707 times the scale of 0.707 is 0.5, so after the shift the range is 0 to 1.
    const float offset = gradient ? 0.5f : 0.0f;
    for (size_t p = 0; p < pixels; ++p)
        out[p] = out[p] * scale + offset;
}

void FillGradient(float* out, int width, int height, const Node& node)
{
    // 0 runs left to right, 1 along the rows, 2 outward from the centre. The start colour is in
    // parameters 1 to 4 and the end colour in 5 to 8.
    const int direction = ClampedInt(node.parameters[0], 0, 2);
    const float* from = node.parameters + 1;
    const float* to = node.parameters + 5;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            float t;
            if (direction == 0)
                t = (float(x) + 0.5f) / float(width);
            else if (direction == 1)
                t = (float(y) + 0.5f) / float(height);
            else
            {
                // Offsets are fractions of the image, so on a non-square image the rings are
                // ellipses. t reaches 1 at the middle of each edge; a corner would give about 1.41
                // and is cut to 1.
                const float dx = (float(x) + 0.5f) / float(width) - 0.5f, dy = (float(y) + 0.5f) / float(height) - 0.5f;
                t = std::min(1.0f, std::sqrt(dx * dx + dy * dy) * 2.0f);
            }
            float* p = out + (size_t(y) * width + x) * 4;
            for (int c = 0; c < 4; ++c)
                p[c] = from[c] + (to[c] - from[c]) * t;
        }
}

void FillChecker(float* out, int width, int height, const Node& node)
{
    const int tiles = ClampedInt(node.parameters[0], 1, 4096);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Integer scaling keeps tile borders exact, and 64 bits hold the product for large
            // images. With 3 tiles over 8 pixels, x = 5 gives 15 / 8 = 1.
            const int cx = int(int64_t(x) * tiles / width), cy = int(int64_t(y) * tiles / height);
            // Even tiles take the colour in parameters 1 to 4, odd tiles the one in 5 to 8.
            const float* colour = node.parameters + ((cx + cy) % 2 ? 5 : 1);
            std::memcpy(out + (size_t(y) * width + x) * 4, colour, 4 * sizeof(float));
        }
}

void FillBrick(float* out, int width, int height, const Node& node)
{
    const int columns = ClampedInt(node.parameters[0], 1, 4096), rows = ClampedInt(node.parameters[1], 1, 4096);
    // Mortar is a fraction of a brick, capped at half of it.
    const float mortar = std::clamp(node.parameters[2], 0.0f, 0.5f);
    for (int y = 0; y < height; ++y)
    {
        const float fy = (float(y) + 0.5f) / float(height) * float(rows);
        const int row = int(fy);
        const float v = fy - float(row);
        for (int x = 0; x < width; ++x)
        {
            // Odd rows move by half a brick. The shift can run past the last column, which does no
            // harm because only the fraction is used below, so the row wraps around.
            const float fx = (float(x) + 0.5f) / float(width) * float(columns) + ((row & 1) ? 0.5f : 0.0f);
            const float u = fx - std::floor(fx);
            // Mortar lies only on the low sides of a brick; the neighbour's low side closes the
            // other ones, so joints are not doubled. With mortar 0.2, u = 0.125 is a joint and u =
            // 0.625 is brick if v is also at least 0.2.
            out[size_t(y) * width + x] = (u < mortar || v < mortar) ? node.parameters[4] : node.parameters[3];
        }
    }
}

// Gives the result at full opacity; callers mix it with the back value. Results are not clamped,
// so an add may exceed 1 and a subtract may go below 0 until WriteRGBA8Chain clamps.
inline float BlendChannel(int mode, float back, float front)
{
    switch (mode)
    {
    case kBlendMultiply: return back * front;
    case kBlendAdd: return back + front;
    case kBlendSubtract: return back - front;
    case kBlendMax: return std::max(back, front);
    case kBlendMin: return std::min(back, front);
    default: return front;
    }
}

// A node's result: four channels, or one grey channel whose alpha is 1.
// Noise and patterns are grey, and stay so through levels and through blends
// that keep an alpha of 1; the rest of the graph reads them through View.
struct View
{
    // Borrowed, not owned: EvaluateOutput releases the buffer and clears this pointer. Null stands
    // for an unconnected source and must be tested before calling At.
    const float* data = nullptr;
    bool grey = false;
    float At(size_t p, int c) const { return grey ? (c < 3 ? data[p] : 1.0f) : data[p * 4 + c]; }
};

// True for the modes that turn two alphas of 1 into 1 again. Add would give 2 and subtract 0, so
// those need four channels even when both inputs are grey.
bool BlendKeepsGrey(int mode)
{
    return mode == kBlendCopy || mode == kBlendMultiply || mode == kBlendMax || mode == kBlendMin;
}

// The mode is a template argument so that the switch in BlendChannel is settled at compile time
// instead of once per pixel.
template <int kMode>
void BlendGrey(float* out, size_t pixels, float opacity, const float* back, const float* front, const View& mask)
{
    for (size_t p = 0; p < pixels; ++p)
    {
        // Only the mask's first channel counts, and without a mask the opacity applies evenly.
        // Opacity 0.5 under a mask of 0.5 moves a copy from 0.2 towards 0.6 by a quarter, to 0.3.
        const float amount = mask.data ? opacity * mask.At(p, 0) : opacity;
        const float b = back[p];
        out[p] = b + (BlendChannel(kMode, b, front[p]) - b) * amount;
    }
}

void Blend(float* out, bool grey, size_t pixels, const Node& node, const View& back, const View& front, const View& mask)
{
    // Must clamp exactly as EvaluateOutput does when it decides on grey, or the buffer size and
    // the loop chosen here would disagree.
    const int mode = ClampedInt(node.parameters[0], 0, kBlendModeCount - 1);
    const float opacity = node.parameters[1];
    if (grey)
    {
        switch (mode)
        {
        case kBlendMultiply: BlendGrey<kBlendMultiply>(out, pixels, opacity, back.data, front.data, mask); break;
        case kBlendMax: BlendGrey<kBlendMax>(out, pixels, opacity, back.data, front.data, mask); break;
        case kBlendMin: BlendGrey<kBlendMin>(out, pixels, opacity, back.data, front.data, mask); break;
        // Only copy gets here, because BlendKeepsGrey admits just the four modes of this switch.
        default: BlendGrey<kBlendCopy>(out, pixels, opacity, back.data, front.data, mask); break;
        }
        return;
    }
    for (size_t p = 0; p < pixels; ++p)
    {
        const float amount = mask.data ? opacity * mask.At(p, 0) : opacity;
        // Alpha is blended by the same formula as the colours.
        for (int c = 0; c < 4; ++c)
        {
            const float b = back.At(p, c);
            out[p * 4 + c] = b + (BlendChannel(mode, b, front.At(p, c)) - b) * amount;
        }
    }
}

void Levels(float* out, size_t pixels, const Node& node, const View& in)
{
    const float inLow = node.parameters[0], inHigh = node.parameters[1], gamma = node.parameters[2];
    const float outLow = node.parameters[3], outHigh = node.parameters[4];
    const float span = inHigh - inLow;
    // A gamma of zero or below would make the exponent meaningless and 1 changes nothing, so both
    // skip the costly pow.
    const bool curve = gamma > 0.0f && gamma != 1.0f;
    const float exponent = curve ? 1.0f / gamma : 1.0f;
    const auto level = [&](float value) {
        // A zero span becomes a hard threshold instead of a division by zero. A reversed input
        // range works too, as both signs cancel: from 0.7 to 0.2, a value of 0.2 gives -0.5 / -0.5
        // = 1. Clamping before pow also keeps a negative base out of it.
        float v = span != 0.0f ? Clamp01((value - inLow) / span) : (value >= inHigh ? 1.0f : 0.0f);
        if (curve)
            v = std::pow(v, exponent);
        return outLow + v * (outHigh - outLow);
    };
    if (in.grey)
    {
        for (size_t p = 0; p < pixels; ++p)
            out[p] = level(in.data[p]);
        return;
    }
    for (size_t p = 0; p < pixels; ++p)
    {
        for (int c = 0; c < 3; ++c)
            out[p * 4 + c] = level(in.data[p * 4 + c]);
        // Alpha passes unchanged, which is also why a grey input can stay grey.
        out[p * 4 + 3] = in.data[p * 4 + 3];
    }
}

void Shuffle(float* out, size_t pixels, const Node& node, const View& a, const View& b)
{
    int selectors[4];
    // 0 to 3 pick a channel of a, 4 to 7 one of b, 8 is constant 0 and 9 constant 1. Decoding once
    // here keeps the float conversion out of the pixel loop.
    for (int c = 0; c < 4; ++c)
        selectors[c] = ClampedInt(node.parameters[c], 0, 9);
    for (size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < 4; ++c)
        {
            const int s = selectors[c];
            // Selector 6 reads channel 2 of b. With b unconnected, 4 to 7 give 0.
            out[p * 4 + c] = s < 4 ? a.At(p, s) : (s < 8 ? (b.data ? b.At(p, s - 4) : 0.0f) : (s == 9 ? 1.0f : 0.0f));
        }
}

// kStride is the distance in floats between neighbouring heights: 1 for a grey buffer, 4 to read
// the red channel of a full one.
template <int kStride>
void NormalMapOf(float* out, int width, int height, const Node& node, const float* heights)
{
    const float intensity = node.parameters[0];
    // Only a parameter of exactly 1 flips the green channel; any other value keeps it.
    const float ySign = node.parameters[1] == 1.0f ? -1.0f : 1.0f;
    for (int y = 0; y < height; ++y)
    {
        // Neighbours wrap around, so a tiling height map gives a tiling normal map. Adding height
        // before subtracting 1 keeps the modulo positive: row 0 of 4 gives 3.
        const int up = (y + 1) % height, down = (y + height - 1) % height;
        const float* row = heights + size_t(y) * width * kStride;
        const float* rowUp = heights + size_t(up) * width * kStride;
        const float* rowDown = heights + size_t(down) * width * kStride;
        for (int x = 0; x < width; ++x)
        {
            const int right = (x + 1) % width, left = (x + width - 1) % width;
            const float dx = row[right * kStride] - row[left * kStride];
            const float dy = rowUp[x * kStride] - rowDown[x * kStride];
            const float nx = -dx * intensity, ny = -dy * intensity * ySign;
            // The vector is (nx, ny, 1), so the root is at least 1 and the division cannot fail.
            // Flat ground gives length 1 and is stored as (0.5, 0.5, 1).
            const float inverseLength = 1.0f / std::sqrt(nx * nx + ny * ny + 1.0f);
            float* p = out + (size_t(y) * width + x) * 4;
            p[0] = nx * inverseLength * 0.5f + 0.5f;
            p[1] = ny * inverseLength * 0.5f + 0.5f;
            p[2] = inverseLength * 0.5f + 0.5f;
            p[3] = 1.0f;
        }
    }
}

void NormalMap(float* out, int width, int height, const Node& node, const View& heights)
{
    if (heights.grey)
        NormalMapOf<1>(out, width, height, node, heights.data);
    else
        NormalMapOf<4>(out, width, height, node, heights.data);
}

void SampleImage(float* out, int width, int height, const ImageSource& image)
{
    // A missing or empty image reads as transparent black, so the node still yields a full buffer.
    if (!image.rgba || image.width <= 0 || image.height <= 0)
    {
        std::fill(out, out + size_t(width) * height * 4, 0.0f);
        return;
    }
    for (int y = 0; y < height; ++y)
    {
        // Picks the nearest source row without filtering. As y stays below height, sy stays below
        // image.height: row 5 of 8 reads row 2 of 4.
        const int sy = int(int64_t(y) * image.height / height);
        for (int x = 0; x < width; ++x)
        {
            const int sx = int(int64_t(x) * image.width / width);
            const uint8_t* s = image.rgba + (size_t(sy) * image.width + sx) * 4;
            float* p = out + (size_t(y) * width + x) * 4;
            for (int c = 0; c < 4; ++c)
                p[c] = float(s[c]) * (1.0f / 255.0f);
        }
    }
}

// For each node, the index of the last node reading it (the result for the last).
std::vector<int> LastReaders(const Output& output)
{
    // -1 remains for a node that nobody reads. Readers are visited in rising order, so the final
    // entry is the latest one; the list must hold at least one node for back() below.
    std::vector<int> last(output.nodes.size(), -1);
    for (size_t n = 0; n < output.nodes.size(); ++n)
        for (int32_t source : output.nodes[n].sources)
            if (source >= 0)
                last[size_t(source)] = int(n);
    // One past the last index: no step of the evaluation loop equals it, so the final node is
    // never released as finished.
    last.back() = int(output.nodes.size());
    return last;
}
} // namespace

size_t PeakWorkingBytes(const Output& output, int width, int height)
{
    if (output.nodes.empty())
        return 0;
    const std::vector<int> last = LastReaders(output);
    const size_t imageBytes = size_t(width) * height * 4 * sizeof(float);
    size_t live = 0, peak = 0;
    for (size_t n = 0; n < output.nodes.size(); ++n)
    {
        // The new buffer is added before any is taken off, since a node's sources are still in use
        // while it writes. A chain of three nodes, each reading the one before, therefore peaks at
        // two images, not one or three.
        live += imageBytes;
        peak = std::max(peak, live);
        for (size_t s = 0; s < n; ++s)
            if (last[s] == int(n))
                live -= imageBytes;
        if (last[n] < 0)
            live -= imageBytes;
    }
    return peak;
}

bool EvaluateOutput(const Output& output, const EvaluationContext& context, float* result)
{
    const int width = context.width, height = context.height;
    const size_t pixels = size_t(width) * height;
    const std::vector<int> last = LastReaders(output);
    std::vector<View> views(output.nodes.size());
    // Holds only buffers that came from the allocator. The caller's result is never entered, so
    // releaseAll cannot hand it back.
    std::vector<float*> owned(output.nodes.size(), nullptr);
    const auto releaseAll = [&] {
        for (float*& buffer : owned)
            if (buffer)
                context.release(buffer, context.user), buffer = nullptr;
    };
    for (size_t n = 0; n < output.nodes.size(); ++n)
    {
        const Node& node = output.nodes[n];
        // A negative index marks an unconnected source and gives an empty View, which Blend takes
        // as no mask and Shuffle as no second image.
        const auto source = [&](int s) { return node.sources[s] >= 0 ? views[size_t(node.sources[s])] : View(); };
        // Has to be settled before the allocation, because a grey node gets one float per pixel
        // and the others get four.
        bool grey = false;
        switch (node.kind)
        {
        case kNodeBrick: case kNodeValueNoise: case kNodeGradientNoise: grey = true; break;
        case kNodeLevels: grey = source(0).grey; break;
        case kNodeBlend:
            grey = source(0).grey && source(1).grey && BlendKeepsGrey(ClampedInt(node.parameters[0], 0, kBlendModeCount - 1));
            break;
        default: break;
        }
        // The result is four channels: a grey last node is expanded into it.
        const bool isResult = n + 1 == output.nodes.size();
        // A four-channel last node writes straight into result and saves a buffer and a copy.
        float* out = isResult && !grey ? result
                                       : static_cast<float*>(context.allocate(pixels * (grey ? 1 : 4) * sizeof(float),
                                                                              16, context.user));
        if (!out)
        {
            releaseAll();
            return false;
        }
        if (out != result)
            owned[n] = out;
        views[n].data = out;
        views[n].grey = grey;
        switch (node.kind)
        {
        case kNodeConstant:
            for (size_t p = 0; p < pixels; ++p)
                std::memcpy(out + p * 4, node.parameters, 4 * sizeof(float));
            break;
        case kNodeGradient: FillGradient(out, width, height, node); break;
        case kNodeChecker: FillChecker(out, width, height, node); break;
        case kNodeBrick: FillBrick(out, width, height, node); break;
        case kNodeValueNoise: FillNoise(out, width, height, node, context.seed, false); break;
        case kNodeGradientNoise: FillNoise(out, width, height, node, context.seed, true); break;
        case kNodeBlend: Blend(out, grey, pixels, node, source(0), source(1), source(2)); break;
        case kNodeLevels: Levels(out, pixels, node, source(0)); break;
        case kNodeChannelShuffle: Shuffle(out, pixels, node, source(0), source(1)); break;
        case kNodeNormalMap: NormalMap(out, width, height, node, source(0)); break;
        case kNodeImageInput:
        {
            // An index outside the inputs, or no image table, falls back to an empty ImageSource,
            // which SampleImage fills with zeros.
            const size_t input = size_t(node.parameters[0]);
            SampleImage(out, width, height,
                        context.images && input < context.inputCount ? context.images[input] : ImageSource());
            break;
        }
        case kNodeInputValue:
        {
            const size_t input = size_t(node.parameters[0]);
            // An input without a value reads as opaque black.
            float value[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            if (context.inputValues && input < context.inputCount)
                std::memcpy(value, context.inputValues[input], sizeof value);
            for (size_t p = 0; p < pixels; ++p)
                std::memcpy(out + p * 4, value, sizeof value);
            break;
        }
        default:
            // An unknown kind was not marked grey above, so its buffer has four channels to clear.
            std::fill(out, out + pixels * 4, 0.0f);
            break;
        }
        if (isResult && grey)
            for (size_t p = 0; p < pixels; ++p)
            {
                result[p * 4] = result[p * 4 + 1] = result[p * 4 + 2] = out[p];
                result[p * 4 + 3] = 1.0f;
            }
        // Buffers whose last reader was this node, or that nobody reads, go back now.
        for (size_t s = 0; s <= n; ++s)
            if (owned[s] && (last[s] <= int(n)))
            {
                context.release(owned[s], context.user);
                // Cleared so that a later pass or releaseAll does not release the same buffer
                // twice.
                owned[s] = nullptr;
                views[s].data = nullptr;
            }
    }
    // A grey result's own buffer.
    releaseAll();
    return true;
}

int MipLevelCount(int width, int height, int mipCount)
{
    int full = 1;
    // Follows the longer side down to 1: 256 x 64 has 9 levels, and the shorter side stays at 1
    // once it gets there.
    for (int side = std::max(width, height); side > 1; side >>= 1)
        ++full;
    return mipCount <= 0 ? full : std::min(full, mipCount);
}

size_t ImageBytes(int width, int height, int levels, unsigned format)
{
    size_t bytes = 0;
    for (int level = 0; level < levels; ++level)
    {
        const int w = std::max(1, width >> level), h = std::max(1, height >> level);
        // Block formats round up to whole 4 x 4 blocks, so 5 x 3 in DXT1 takes 2 x 1 blocks, 16
        // bytes. Any format other than the two named counts 16 bytes a block.
        if (format == kOutputRGBA8)
            bytes += size_t(w) * h * 4;
        else
            bytes += size_t((w + 3) / 4) * ((h + 3) / 4) * (format == kOutputDXT1 ? 8 : 16);
    }
    return bytes;
}

void WriteRGBA8Chain(const float* image, int width, int height, int levels, uint8_t* destination)
{
    const size_t pixels = size_t(width) * height;
    // Adding a half rounds to the nearest byte instead of down: 0.5 becomes 127.5 + 0.5 = 128.
    for (size_t i = 0; i < pixels * 4; ++i)
        destination[i] = uint8_t(Clamp01(image[i]) * 255.0f + 0.5f);
    const uint8_t* previous = destination;
    uint8_t* level = destination + pixels * 4;
    int pw = width, ph = height;
    for (int l = 1; l < levels; ++l)
    {
        const int w = std::max(1, pw >> 1), h = std::max(1, ph >> 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // The limits matter once a side has shrunk to 1: the same row or column is then
                // read twice, and 4 x 1 becomes the average of two pixels. With an odd side, such
                // as 5 to 2, the last column is not read.
                const int x0 = std::min(x * 2, pw - 1), x1 = std::min(x * 2 + 1, pw - 1);
                const int y0 = std::min(y * 2, ph - 1), y1 = std::min(y * 2 + 1, ph - 1);
                for (int c = 0; c < 4; ++c)
                {
                    const unsigned sum = previous[(size_t(y0) * pw + x0) * 4 + c] + previous[(size_t(y0) * pw + x1) * 4 + c] +
                                         previous[(size_t(y1) * pw + x0) * 4 + c] + previous[(size_t(y1) * pw + x1) * 4 + c];
                    // Adding 2 rounds to nearest: a sum of 6 gives 2, a sum of 5 gives 1.
                    level[(size_t(y) * w + x) * 4 + c] = uint8_t((sum + 2) / 4);
                }
            }
        previous = level;
        level += size_t(w) * h * 4;
        pw = w;
        ph = h;
    }
}

bool CompressChain(const uint8_t* rgba8, int width, int height, int levels, bool dxt5, uint8_t* destination)
{
    // Opened before any block is written, so a failure leaves destination untouched.
    const SubstanceStbFunctions* stb =
        SubstanceStbFunctions::Open("libstb.so.0", "procedural textures cannot be generated in DXT formats");
    if (!stb)
        return false;
    int w = width, h = height;
    for (int l = 0; l < levels; ++l)
    {
        for (int by = 0; by < h; by += 4)
            for (int bx = 0; bx < w; bx += 4)
            {
                // Sixteen RGBA pixels, row by row. A 2 x 2 level still fills a whole block, with
                // columns 0, 1, 1, 1.
                uint8_t block[64];
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                    {
                        // Padding repeats the image's own edge pixels: no colour the image lacks.
                        const int sx = std::min(bx + x, w - 1), sy = std::min(by + y, h - 1);
                        std::memcpy(block + (y * 4 + x) * 4, rgba8 + (size_t(sy) * w + sx) * 4, 4);
                    }
                stb->stb_compress_dxt_block(destination, block, dxt5 ? 1 : 0, STB_DXT_HIGHQUAL);
                destination += dxt5 ? 16 : 8;
            }
        // Step over this level at its uncompressed size before w and h are halved; the other order
        // would start the next level at the wrong pixel.
        rgba8 += size_t(w) * h * 4;
        w = std::max(1, w >> 1);
        h = std::max(1, h >> 1);
    }
    return true;
}
} // namespace substance
