#pragma once
// Gradient: a colour ramp over 0..1 made of up to eight colour keys and up to
// eight alpha keys, each list with its own key times, evaluated to an 8-bit
// colour with integer arithmetic (particle systems evaluate it per particle).
//
//   Gradient::ColorKey colors[] = {{ColorRGBAf(0, 0, 0), 0.0f}, {ColorRGBAf(1, 1, 1), 1.0f}};
//   Gradient::AlphaKey alphas[] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
//   gradient.SetKeys(colors, 2, alphas, 2);
//   ColorRGBA32 c = gradient.Evaluate(0.5f);   // (127, 127, 127, 127)
//
// Times are stored as 16-bit fractions of 65535 and channels as bytes; the
// colour keys live in the red, green and blue bytes of the eight key words and
// the alpha keys in their alpha bytes, so the two lists share storage but are
// set and sorted independently. Each list always holds 2 to 8 keys.
//
// Serialized under the type name "GradientNEW" (the fields below, in order,
// then alignment to four bytes). Reading repairs what older or damaged data
// may hold: fewer than two keys in a list become a constant two-key list, and
// more than eight are limited to eight.
//
// MergedKeyGradient is the precomputed form for bulk evaluation: the merged
// key times of both lists with the colour at each, and reciprocals in place
// of the division per call.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

class Gradient
{
public:
    static constexpr int kMaxKeys = 8;

    struct ColorKey
    {
        ColorRGBAf color;  // its alpha is ignored
        float time;
    };
    struct AlphaKey
    {
        float alpha;
        float time;
    };

    // Two white, opaque keys in each list, at times 0 and 1.
    Gradient();

    // At most eight keys are kept; they are sorted by time (equal times keep
    // their order). Fewer than two give a constant list of key 0.
    void SetColorKeys(const ColorKey* keys, int count);
    void SetAlphaKeys(const AlphaKey* keys, int count);
    void SetKeys(const ColorKey* colorKeys, int colorCount, const AlphaKey* alphaKeys, int alphaCount);
    // Copies the keys back as floats into out (room for kMaxKeys); returns the count.
    int GetColorKeys(ColorKey* out) const;
    int GetAlphaKeys(AlphaKey* out) const;

    // The colour at t (limited to 0..1 and to the key range of each list).
    ColorRGBA32 Evaluate(float t) const;

    int GetNumColorKeys() const { return m_NumColorKeys; }
    int GetNumAlphaKeys() const { return m_NumAlphaKeys; }
    // Key word i: the rgb of colour key i and the alpha of alpha key i.
    const ColorRGBA32& GetKey(int index) const { return m_Keys[index]; }
    uint16_t GetColorTime(int index) const { return m_ColorTimes[index]; }
    uint16_t GetAlphaTime(int index) const { return m_AlphaTimes[index]; }

    // Stored forms: times as round(clamp(t, 0, 1) * 65535), channels as round(clamp(c, 0, 1) * 255).
    static uint16_t EncodeTime(float t);
    static uint8_t EncodeChannel(float c);

    static const char* GetTypeString() { return "GradientNEW"; }
    static constexpr bool MightContainPPtr() { return false; }
    // Eight key words, sixteen times and the two counts.
    static constexpr size_t MinimumStreamedSize() { return 8 * 4 + 16 * 2 + 2; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kKeyNames[kMaxKeys] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6", "key7"};
        static const char* const kColorTimeNames[kMaxKeys] = {"ctime0", "ctime1", "ctime2", "ctime3",
                                                              "ctime4", "ctime5", "ctime6", "ctime7"};
        static const char* const kAlphaTimeNames[kMaxKeys] = {"atime0", "atime1", "atime2", "atime3",
                                                              "atime4", "atime5", "atime6", "atime7"};
        for (int i = 0; i < kMaxKeys; ++i)
            transfer.Transfer(m_Keys[i], kKeyNames[i]);
        for (int i = 0; i < kMaxKeys; ++i)
            transfer.Transfer(m_ColorTimes[i], kColorTimeNames[i]);
        for (int i = 0; i < kMaxKeys; ++i)
            transfer.Transfer(m_AlphaTimes[i], kAlphaTimeNames[i]);
        transfer.Transfer(m_NumColorKeys, "m_NumColorKeys");
        transfer.Transfer(m_NumAlphaKeys, "m_NumAlphaKeys");
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
            RepairAfterReading();
    }

private:
    // Limits the counts read from a file to 2..8 (see the class comment).
    void RepairAfterReading();
    void MakeConstantColor();
    void MakeConstantAlpha();

    ColorRGBA32 m_Keys[kMaxKeys];
    uint16_t m_ColorTimes[kMaxKeys];
    uint16_t m_AlphaTimes[kMaxKeys];
    uint8_t m_NumColorKeys;
    uint8_t m_NumAlphaKeys;
};

class MergedKeyGradient
{
public:
    static constexpr int kMaxTimes = 2 * Gradient::kMaxKeys;

    void Init(const Gradient& gradient);
    // The colour at t; matches Gradient::Evaluate to within one step of the blend weight.
    // White with fewer than two distinct key times.
    ColorRGBA32 Evaluate(float t) const;

    uint32_t GetCount() const { return m_Count; }
    uint32_t GetTime(int index) const { return m_Times[index]; }
    const ColorRGBA32& GetColor(int index) const { return m_Colors[index]; }

private:
    ColorRGBA32 m_Colors[kMaxTimes] = {};
    uint32_t m_Times[kMaxTimes] = {};
    uint32_t m_Reciprocals[kMaxTimes] = {};
    uint32_t m_Count = 0;
};

// Blends two colours word-wise by weight 0..256 (256 gives b), all four bytes at once.
inline ColorRGBA32 LerpColor32(const ColorRGBA32& a, const ColorRGBA32& b, uint32_t weight)
{
    const uint32_t wa = a.GetUInt32();
    const uint32_t wb = b.GetUInt32();
    // The products wrap on 32 bits and the masks keep the bytes apart; the low
    // pair is shifted back arithmetically so that a falling channel stays in place.
    const uint32_t aLow = wa & 0x00FF00FFu;
    const uint32_t bLow = wb & 0x00FF00FFu;
    const int32_t lowDelta = static_cast<int32_t>((bLow - aLow) * weight) >> 8;
    const uint32_t low = (aLow + static_cast<uint32_t>(lowDelta)) & 0x00FF00FFu;
    const uint32_t aHigh = wa & 0xFF00FF00u;
    const uint32_t high =
        (aHigh + weight * (((wb >> 8) & 0x00FF00FFu) - ((wa >> 8) & 0x00FF00FFu))) & 0xFF00FF00u;
    ColorRGBA32 result;
    result.SetUInt32(low | high);
    return result;
}

inline uint16_t Gradient::EncodeTime(float t)
{
    // max(0, t) first: NaN (a script's bad argument) counts as 0 rather than
    // reaching an undefined conversion.
    t = std::min(std::max(0.0f, t), 1.0f);
    return static_cast<uint16_t>(t * 65535.0f + 0.5f);
}

inline ColorRGBA32 MergedKeyGradient::Evaluate(float t) const
{
    if (m_Count < 2)
        return ColorRGBA32(255, 255, 255, 255);
    const uint32_t q = std::min(std::max(static_cast<uint32_t>(Gradient::EncodeTime(t)), m_Times[0]), m_Times[m_Count - 1]);
    // The span is the first key at or after q. The times are strictly
    // ascending, key 0 lies at or before q and the last key at or after it,
    // so the span is 1 plus the inner keys before q: counted, they cost no
    // data-dependent jump (particle ages come in no order, and mispredicted
    // early exits from a search cost more than the blend).
    uint32_t i = 1;
    for (uint32_t k = 1; k + 1 < m_Count; ++k)
        i += m_Times[k] < q ? 1u : 0u;
    // 64 bits: a span's reciprocal times the distance stays near 2^24, but never overflows.
    const uint32_t weight =
        static_cast<uint32_t>((static_cast<uint64_t>(q - m_Times[i - 1]) * m_Reciprocals[i]) >> 16);
    return LerpColor32(m_Colors[i - 1], m_Colors[i], weight);
}
