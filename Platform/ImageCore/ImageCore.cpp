/*
 * Copies, converts, scales, clears and flips rectangles of pixels in memory that the caller owns.
 * The public functions check their surfaces, turn the pixel formats into shifts and maxima once,
 * and then work row by row. A plain blit takes the cheapest route that fits: a byte copy for equal
 * formats, a byte shuffle where channels are whole bytes, and otherwise a decode to red, green,
 * blue, alpha followed by an encode. Scaling and clearing go through such an intermediate row as
 * well. Nothing is kept between calls.
 */
#include "Platform/ImageCore/ImageCore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace imagecore
{
namespace
{
// A channel's value is (word >> shift) & max. The mask 0xF800 gives shift 11 and max 31.
struct Channel
{
    int shift = 0;
    std::uint32_t max = 0;  // 0: the format lacks the channel
};

// Counts the zeros below the mask, then the run of ones. For 0x07E0 that is five zeros and six
// ones, so shift 5 and max 63.
Channel MakeChannel(std::uint32_t mask)
{
    Channel c;
    // An empty mask has no set bit to stop the loop below, which would run forever.
    if (mask == 0)
        return c;
    while (!(mask & 1u))
    {
        mask >>= 1;
        ++c.shift;
    }
    // Bits above a gap in the mask are not part of the channel.
    std::uint32_t width = 0;
    while (width < 32 && (mask >> width) & 1u)
        ++width;
    // Shifting a 32-bit value by 32 is undefined, so a full-width mask gets its maximum written
    // out.
    c.max = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    return c;
}

// A pixel format made ready for the row loops. It refers to the format instead of copying it, so
// it must not outlive the surface it came from.
struct Layout
{
    const PixelFormat& format;
    int bytes;
    Channel channels[4];

    explicit Layout(const PixelFormat& f) : format(f), bytes(f.bits / 8)
    {
        // This order, red, green, blue, alpha, is also the order of the intermediate rows, so
        // index c means the same channel throughout.
        const std::uint32_t masks[4] = {f.redMask, f.greenMask, f.blueMask, f.alphaMask};
        for (int i = 0; i < 4; ++i)
            channels[i] = MakeChannel(masks[i]);
    }
};

// Builds the pixel byte by byte, lowest byte first, so neither alignment nor the host's byte order
// matters and a 3-byte pixel does not read a fourth byte. The bytes 34 12 (hex) give 0x1234.
std::uint32_t ReadWord(const std::uint8_t* p, int bytes)
{
    std::uint32_t word = 0;
    for (int i = 0; i < bytes; ++i)
        word |= std::uint32_t(p[i]) << (8 * i);
    return word;
}

void WriteWord(std::uint8_t* p, int bytes, std::uint32_t word)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = std::uint8_t(word >> (8 * i));
}

// A channel the format lacks reads as full: alpha-only images are white, colour-only ones opaque.
inline std::uint8_t ToByte(std::uint32_t v, const Channel& c)
{
    if (c.max == 0)
        return 255;
    v = (v >> c.shift) & c.max;
    if (c.max == 255)
        return std::uint8_t(v);
    // Rounds to the nearest byte; the product needs 64 bits because a channel may be wider than 24
    // bits. The 5-bit value 16 becomes (16 * 255 + 15) / 31 = 132.
    return std::uint8_t((std::uint64_t(v) * 255u + c.max / 2) / c.max);
}

// The reverse of ToByte, except that a channel the format lacks contributes no bits. With five
// bits, 132 becomes (132 * 31 + 127) / 255 = 16 again.
inline std::uint32_t FromByte(std::uint8_t v, const Channel& c)
{
    if (c.max == 0)
        return 0;
    if (c.max == 255)
        return std::uint32_t(v) << c.shift;
    return std::uint32_t((std::uint64_t(v) * c.max + 127u) / 255u) << c.shift;
}

inline float ToFloat(std::uint32_t v, const Channel& c)
{
    if (c.max == 0)
        return 1.0f;
    return float((v >> c.shift) & c.max) / float(c.max);
}

inline std::uint32_t FromFloat(float v, const Channel& c)
{
    if (c.max == 0)
        return 0;
    // Written so that NaN becomes 0.
    v = v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
    // Adding one half makes the truncating cast round to nearest: 0.5 with max 31 gives 15.5 + 0.5
    // = 16.
    return std::uint32_t(v * float(c.max) + 0.5f) << c.shift;
}

inline std::uint8_t FloatToByte(float v)
{
    // Negated so that NaN, for which every comparison is false, also lands on 0. The two limits
    // come before the cast because converting an out-of-range float to a byte is undefined.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return std::uint8_t(v * 255.0f + 0.5f);
}

// Rows pass through an intermediate of four channels red, green, blue, alpha:
// bytes between integer formats, floats when either side is a float format.
inline std::uint8_t ChannelFromWord(std::uint32_t w, const Channel& c, std::uint8_t*) { return ToByte(w, c); }
// The unnamed pointer is there for its type alone: overloads cannot differ by return type, so the
// row loops pass a null T* to choose bytes or floats.
inline float ChannelFromWord(std::uint32_t w, const Channel& c, float*) { return ToFloat(w, c); }
inline std::uint8_t ChannelFromFloat(float v, std::uint8_t*) { return FloatToByte(v); }
inline float ChannelFromFloat(float v, float*) { return v; }
inline std::uint32_t ChannelToWord(std::uint8_t v, const Channel& c) { return FromByte(v, c); }
inline std::uint32_t ChannelToWord(float v, const Channel& c) { return FromFloat(v, c); }
inline float ChannelToFloat(std::uint8_t v) { return v / 255.0f; }
inline float ChannelToFloat(float v) { return v; }

// Expands count pixels into 4 * count values, so out must have room for that many.
template <class T>
void DecodeRow(const Layout& l, const std::uint8_t* src, int count, T* out)
{
    T* const tag = nullptr;
    if (l.format.isFloat)
    {
        for (int i = 0; i < count; ++i, src += 16)
        {
            float f[4];
            // A byte pointer promises no alignment for floats, hence the copy. With floatChannel
            // {2, 1, 0, 3}, red is then taken from f[2] and blue from f[0].
            std::memcpy(f, src, sizeof f);
            for (int c = 0; c < 4; ++c)
                out[4 * i + c] = ChannelFromFloat(f[l.format.floatChannel[c] & 3], tag);
        }
        return;
    }
    for (int i = 0; i < count; ++i, src += l.bytes)
    {
        const std::uint32_t w = ReadWord(src, l.bytes);
        for (int c = 0; c < 4; ++c)
            out[4 * i + c] = ChannelFromWord(w, l.channels[c], tag);
    }
}

// The reverse of DecodeRow, reading four values per pixel whatever channels the destination has.
template <class T>
void EncodeRow(const Layout& l, const T* in, int count, std::uint8_t* dst)
{
    if (l.format.isFloat)
    {
        for (int i = 0; i < count; ++i, dst += 16)
        {
            float f[4];
            for (int c = 0; c < 4; ++c)
                f[l.format.floatChannel[c] & 3] = ChannelToFloat(in[4 * i + c]);
            std::memcpy(dst, f, sizeof f);
        }
        return;
    }
    for (int i = 0; i < count; ++i, dst += l.bytes)
    {
        // Starting from 0 means that bits outside the four masks are written as 0.
        std::uint32_t w = 0;
        for (int c = 0; c < 4; ++c)
            w |= ChannelToWord(in[4 * i + c], l.channels[c]);
        WriteWord(dst, l.bytes, w);
    }
}

// Where every channel of both formats is a whole byte, conversion is a byte
// shuffle: each destination byte is a source byte or a constant.
struct ByteShuffle
{
    int source[4];   // source byte of each destination byte, or -1
    // Used where source is -1: 255 for a channel the source lacks, 0 for a byte that belongs to no
    // channel.
    std::uint8_t fill[4];
};

// Pixels are little-endian, so the position of the byte in the mask is also its offset in memory:
// 0x00FF0000 is byte 2. On failure the output is left untouched.
bool ByteChannel(std::uint32_t mask, int& byte)
{
    for (int i = 0; i < 4; ++i)
        if (mask == 0xFFu << (8 * i))
        {
            byte = i;
            return true;
        }
    return false;
}

// Fills the table per destination channel and returns false as soon as one channel is not a whole
// byte; the table is then incomplete and must not be used. From 24-bit to 32-bit pixels with blue
// lowest, it yields sources 0, 1, 2, -1 and a fill of 255 for byte 3.
bool MakeByteShuffle(const PixelFormat& d, const PixelFormat& s, ByteShuffle& shuffle)
{
    if (d.isFloat || s.isFloat)
        return false;
    const std::uint32_t dm[4] = {d.redMask, d.greenMask, d.blueMask, d.alphaMask};
    const std::uint32_t sm[4] = {s.redMask, s.greenMask, s.blueMask, s.alphaMask};
    for (int i = 0; i < 4; ++i)
        shuffle.source[i] = -1, shuffle.fill[i] = 0;
    for (int c = 0; c < 4; ++c)
    {
        int db = 0, sb = 0;
        if (dm[c] == 0)
            continue;
        if (!ByteChannel(dm[c], db))
            return false;
        // The same value ToByte gives for a missing channel, so both routes produce the same
        // pixels.
        if (sm[c] == 0)
            shuffle.fill[db] = 255;
        else if (!ByteChannel(sm[c], sb))
            return false;
        else
            shuffle.source[db] = sb;
    }
    return true;
}

// The destination size is a template argument so that the inner loop has a constant count.
template <int kDstBytes>
void ShuffleRow(const ByteShuffle& shuffle, int srcBytes, const std::uint8_t* src, std::uint8_t* dst, int count)
{
    for (int i = 0; i < count; ++i, src += srcBytes, dst += kDstBytes)
        for (int b = 0; b < kDstBytes; ++b)
            dst[b] = shuffle.source[b] >= 0 ? src[shuffle.source[b]] : shuffle.fill[b];
}

// Same-format rows are copied as bytes.
template <class T>
void ConvertRows(const Layout& dl, std::uint8_t* dst, int dstPitch, const Layout& sl, const std::uint8_t* src,
                 int srcPitch, int width, int height)
{
    if (dl.format == sl.format)
    {
        // Covers the pixels alone; whatever lies between the row's end and the pitch stays as it
        // was.
        const size_t rowBytes = size_t(width) * dl.bytes;
        for (int y = 0; y < height; ++y)
            std::memmove(dst + std::ptrdiff_t(y) * dstPitch, src + std::ptrdiff_t(y) * srcPitch, rowBytes);
        return;
    }
    ByteShuffle shuffle;
    if (MakeByteShuffle(dl.format, sl.format, shuffle))
    {
        for (int y = 0; y < height; ++y)
        {
            const std::uint8_t* s = src + std::ptrdiff_t(y) * srcPitch;
            std::uint8_t* d = dst + std::ptrdiff_t(y) * dstPitch;
            // IsUsable limits integer formats to one to four bytes, so the default case is four.
            switch (dl.bytes)
            {
            case 1: ShuffleRow<1>(shuffle, sl.bytes, s, d, width); break;
            case 2: ShuffleRow<2>(shuffle, sl.bytes, s, d, width); break;
            case 3: ShuffleRow<3>(shuffle, sl.bytes, s, d, width); break;
            default: ShuffleRow<4>(shuffle, sl.bytes, s, d, width); break;
            }
        }
        return;
    }
    // Reached by float formats and by channels that are not whole bytes. One row buffer serves the
    // whole image. With T as bytes, a channel wider than 8 bits passes through 8 bits here.
    std::vector<T> row(size_t(width) * 4);
    for (int y = 0; y < height; ++y)
    {
        DecodeRow(sl, src + std::ptrdiff_t(y) * srcPitch, width, row.data());
        EncodeRow(dl, row.data(), width, dst + std::ptrdiff_t(y) * dstPitch);
    }
}

template <class T>
void ScaleNearest(const Layout& dl, Surface& d, const Layout& sl, const Surface& s)
{
    std::vector<T> in(size_t(s.width) * 4), out(size_t(d.width) * 4);
    std::vector<int> columns(d.width);
    // Maps each destination column to a source column, rounding down: four columns to two picks 0
    // and 2, two to four gives 0, 0, 1, 1. As x is below d.width, the result stays below s.width.
    // The product is taken in 64 bits because it can exceed an int.
    for (int x = 0; x < d.width; ++x)
        columns[x] = int(std::int64_t(x) * s.width / d.width);
    int decoded = -1;
    for (int y = 0; y < d.height; ++y)
    {
        const int sy = int(std::int64_t(y) * s.height / d.height);
        // When enlarging, neighbouring destination rows share a source row, which is decoded once.
        if (sy != decoded)
        {
            DecodeRow(sl, s.image + std::ptrdiff_t(sy) * s.pitch, s.width, in.data());
            decoded = sy;
        }
        for (int x = 0; x < d.width; ++x)
            std::memcpy(&out[size_t(x) * 4], &in[size_t(columns[x]) * 4], 4 * sizeof(T));
        EncodeRow(dl, out.data(), d.width, d.image + std::ptrdiff_t(y) * d.pitch);
    }
}

// Samples at pixel centres, so that a halved image averages pairs of pixels.
void ScaleBilinear(const Layout& dl, Surface& d, const Layout& sl, const Surface& s)
{
    // The two source positions blended for one destination position; t is the weight of i1, and i0
    // gets the rest.
    struct Tap
    {
        int i0, i1;
        float t;
    };
    auto taps = [](int dstSize, int srcSize) {
        std::vector<Tap> result(dstSize);
        const float ratio = float(srcSize) / float(dstSize);
        for (int i = 0; i < dstSize; ++i)
        {
            // From four pixels to two the ratio is 2: position 0 gives 0.5, a blend of 0 and 1,
            // and position 1 gives 2.5, a blend of 2 and 3.
            float f = (float(i) + 0.5f) * ratio - 0.5f;
            // Enlarging reaches outside the image: from two to four, position 0 gives -0.25.
            // Clamping keeps the index valid, and a non-negative value makes the cast below round
            // down.
            f = std::clamp(f, 0.0f, float(srcSize - 1));
            const int i0 = int(f);
            result[i] = {i0, std::min(i0 + 1, srcSize - 1), f - float(i0)};
        }
        return result;
    };
    const std::vector<Tap> xs = taps(d.width, s.width), ys = taps(d.height, s.height);
    std::vector<float> row0(size_t(s.width) * 4), row1(size_t(s.width) * 4), out(size_t(d.width) * 4);
    // The source row held by each buffer, or -1 for none yet.
    int decoded0 = -1, decoded1 = -1;
    for (int y = 0; y < d.height; ++y)
    {
        const Tap ty = ys[y];
        if (decoded0 != ty.i0)
        {
            // Moving down one source row turns the lower row into the upper one, so swapping saves
            // a decode. This has to come before row1 is refilled, while decoded1 still names the
            // previous lower row.
            if (decoded1 == ty.i0)
                row0.swap(row1), std::swap(decoded0, decoded1);
            else
                DecodeRow(sl, s.image + std::ptrdiff_t(ty.i0) * s.pitch, s.width, row0.data()), decoded0 = ty.i0;
        }
        if (decoded1 != ty.i1)
        {
            DecodeRow(sl, s.image + std::ptrdiff_t(ty.i1) * s.pitch, s.width, row1.data());
            decoded1 = ty.i1;
        }
        for (int x = 0; x < d.width; ++x)
        {
            const Tap tx = xs[x];
            for (int c = 0; c < 4; ++c)
            {
                // Blends along x in both rows, then between them along y. The values stay floats
                // until EncodeRow, so integer formats are rounded once.
                const float a = row0[tx.i0 * 4 + c] + (row0[tx.i1 * 4 + c] - row0[tx.i0 * 4 + c]) * tx.t;
                const float b = row1[tx.i0 * 4 + c] + (row1[tx.i1 * 4 + c] - row1[tx.i0 * 4 + c]) * tx.t;
                out[size_t(x) * 4 + c] = a + (b - a) * ty.t;
            }
        }
        EncodeRow(dl, out.data(), d.width, d.image + std::ptrdiff_t(y) * d.pitch);
    }
}

bool UsesFloat(const Surface& a, const Surface& b)
{
    return a.format.isFloat || b.format.isFloat;
}
} // namespace

// The indices are stored unchecked; IsUsable rejects those above 3. The masks stay 0.
PixelFormat PixelFormat::Float(int red, int green, int blue, int alpha)
{
    PixelFormat f;
    f.bits = 128;
    f.isFloat = true;
    f.floatChannel[0] = std::uint8_t(red);
    f.floatChannel[1] = std::uint8_t(green);
    f.floatChannel[2] = std::uint8_t(blue);
    f.floatChannel[3] = std::uint8_t(alpha);
    return f;
}

bool PixelFormat::IsUsable() const
{
    if (isFloat)
        return bits == 128 && floatChannel[0] < 4 && floatChannel[1] < 4 && floatChannel[2] < 4 && floatChannel[3] < 4;
    // ReadWord and WriteWord handle a pixel as one 32-bit word of whole bytes.
    if (bits < 8 || bits > 32 || bits % 8 != 0)
        return false;
    // A mask must fit in the pixel: with 24 bits the limit is 0xFFFFFF, so an alpha mask of
    // 0xFF000000 is refused.
    const std::uint64_t limit = bits == 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
    const std::uint32_t all = redMask | greenMask | blueMask | alphaMask;
    return all != 0 && all <= limit;
}

// Equality means that pixels can be copied as raw bytes. Float formats therefore compare their
// channel order and ignore the masks.
bool PixelFormat::operator==(const PixelFormat& o) const
{
    if (isFloat != o.isFloat || bits != o.bits)
        return false;
    if (isFloat)
        return std::memcmp(floatChannel, o.floatChannel, sizeof floatChannel) == 0;
    return redMask == o.redMask && greenMask == o.greenMask && blueMask == o.blueMask && alphaMask == o.alphaMask;
}

bool BlitSurface(Surface& destination, const Surface& source, int mode)
{
    if (!destination.IsUsable() || !source.IsUsable())
        return false;
    const Layout dl(destination.format), sl(source.format);
    const bool sameSize = destination.width == source.width && destination.height == source.height;
    // Scaling to the same size changes no pixel positions, so it takes the faster copy route. An
    // unknown mode matches none of the branches and ends in false.
    if (mode == kBlitCopy || (sameSize && (mode == kBlitScale || mode == kBlitBilinearScale)))
    {
        const int w = std::min(destination.width, source.width), h = std::min(destination.height, source.height);
        if (UsesFloat(destination, source))
            ConvertRows<float>(dl, destination.image, destination.pitch, sl, source.image, source.pitch, w, h);
        else
            ConvertRows<std::uint8_t>(dl, destination.image, destination.pitch, sl, source.image, source.pitch, w, h);
        return true;
    }
    if (mode == kBlitScale)
    {
        if (UsesFloat(destination, source))
            ScaleNearest<float>(dl, destination, sl, source);
        else
            ScaleNearest<std::uint8_t>(dl, destination, sl, source);
        return true;
    }
    if (mode == kBlitBilinearScale)
    {
        ScaleBilinear(dl, destination, sl, source);
        return true;
    }
    return false;
}

bool BlitSurfaceAt(Surface& destination, const Surface& source, int x, int y)
{
    if (!destination.IsUsable() || !source.IsUsable())
        return false;
    // A negative offset skips source pixels, a positive one skips destination pixels. With x = -3,
    // a source 10 wide and a destination 5 wide, sx is 3, dx is 0 and w is min(7, 5) = 5. In 64
    // bits even the smallest int can be negated.
    const std::int64_t sx = std::max<std::int64_t>(0, -std::int64_t(x)), sy = std::max<std::int64_t>(0, -std::int64_t(y));
    const std::int64_t dx = std::max<std::int64_t>(0, x), dy = std::max<std::int64_t>(0, y);
    const std::int64_t w = std::min<std::int64_t>(source.width - sx, destination.width - dx);
    const std::int64_t h = std::min<std::int64_t>(source.height - sy, destination.height - dy);
    // Lying wholly outside the destination counts as success with nothing to draw.
    if (w <= 0 || h <= 0)
        return true;
    const Layout dl(destination.format), sl(source.format);
    std::uint8_t* d = destination.image + dy * destination.pitch + dx * dl.bytes;
    const std::uint8_t* s = source.image + sy * source.pitch + sx * sl.bytes;
    if (UsesFloat(destination, source))
        ConvertRows<float>(dl, d, destination.pitch, sl, s, source.pitch, int(w), int(h));
    else
        ConvertRows<std::uint8_t>(dl, d, destination.pitch, sl, s, source.pitch, int(w), int(h));
    return true;
}

bool ClearSurface(Surface& destination, std::uint32_t colorBGRA, int mode)
{
    if (!destination.IsUsable() || mode < kClearAll || mode > kClearAlpha)
        return false;
    const Layout l(destination.format);
    // Unpacks 0xAARRGGBB into the channel order of the rows: 0x80FF0000 is red 1, green 0, blue 0
    // and alpha 128 / 255.
    const float color[4] = {((colorBGRA >> 16) & 0xFF) / 255.0f, ((colorBGRA >> 8) & 0xFF) / 255.0f,
                            (colorBGRA & 0xFF) / 255.0f, (colorBGRA >> 24) / 255.0f};
    std::vector<float> row(size_t(destination.width) * 4);
    for (int y = 0; y < destination.height; ++y)
    {
        std::uint8_t* p = destination.image + std::ptrdiff_t(y) * destination.pitch;
        // A partial clear has to read the old pixels first, because EncodeRow writes whole pixels.
        // For a full clear the row holds the same colour on every pass.
        if (mode != kClearAll)
            DecodeRow(l, p, destination.width, row.data());
        for (int x = 0; x < destination.width; ++x)
            for (int c = 0; c < 4; ++c)
                if (mode == kClearAll || (mode == kClearColor) == (c < 3))
                    row[size_t(x) * 4 + c] = color[c];
        EncodeRow(l, row.data(), destination.width, p);
    }
    return true;
}

bool FlipSurfaceY(Surface& surface)
{
    if (!surface.IsUsable())
        return false;
    const size_t rowBytes = size_t(surface.width) * surface.format.GetBytesPerPixel();
    std::vector<std::uint8_t> temp(rowBytes);
    // Swaps rows from both ends inward. With five rows, 0 and 4 then 1 and 3 change places, and
    // row 2 stays.
    for (int top = 0, bottom = surface.height - 1; top < bottom; ++top, --bottom)
    {
        std::uint8_t* a = surface.image + std::ptrdiff_t(top) * surface.pitch;
        std::uint8_t* b = surface.image + std::ptrdiff_t(bottom) * surface.pitch;
        std::memcpy(temp.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, temp.data(), rowBytes);
    }
    return true;
}

} // namespace imagecore
