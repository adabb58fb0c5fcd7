#include "Runtime/CoreServices/Animation/Gradient.h"

#include "Runtime/CoreServices/Math/FloatMath.h"

#include <algorithm>

namespace
{
constexpr uint16_t kTimeOne = 65535;

// Blend weight 0..256 of q between two key times, in unsigned 32-bit arithmetic.
uint32_t BlendWeight(uint32_t q, uint32_t previousTime, uint32_t time)
{
    // Stored times are not sorted again on reading: a damaged list can put q
    // outside its pair of keys, and the wrapped distance would scale the
    // channel differences far past a byte. Such a q takes the nearer key.
    if (q <= previousTime)
        return 0;
    if (q >= time)
        return 256;
    uint32_t span = time - previousTime;
    if (span == 0)
        span = 1;
    return ((q - previousTime) * 65536u / span) / 256u;
}

uint16_t LimitTime(uint16_t q, uint16_t low, uint16_t high)
{
    // max then min: a damaged, unsorted list still yields a time at or below the last key's.
    return std::min(std::max(q, low), high);
}

// Gnome sort of the first count keys by time; equal times keep their order.
template <class SwapKeys>
void SortKeysByTime(uint16_t* times, int count, SwapKeys swapKeys)
{
    int i = 0;
    while (i + 1 < count)
    {
        if (times[i + 1] < times[i])
        {
            std::swap(times[i], times[i + 1]);
            swapKeys(i, i + 1);
            if (i > 0)
                --i;
        }
        else
        {
            ++i;
        }
    }
}
} // namespace

Gradient::Gradient()
{
    for (int i = 0; i < kMaxKeys; ++i)
    {
        m_Keys[i] = ColorRGBA32(0, 0, 0, 0);
        m_ColorTimes[i] = 0;
        m_AlphaTimes[i] = 0;
    }
    m_Keys[0] = ColorRGBA32(255, 255, 255, 255);
    m_Keys[1] = ColorRGBA32(255, 255, 255, 255);
    m_ColorTimes[1] = kTimeOne;
    m_AlphaTimes[1] = kTimeOne;
    m_NumColorKeys = 2;
    m_NumAlphaKeys = 2;
}

uint8_t Gradient::EncodeChannel(float c)
{
    return static_cast<uint8_t>(FloatToByteClamped(c));
}

void Gradient::MakeConstantColor()
{
    m_NumColorKeys = 2;
    m_Keys[1].r = m_Keys[0].r;
    m_Keys[1].g = m_Keys[0].g;
    m_Keys[1].b = m_Keys[0].b;
    m_ColorTimes[0] = 0;
    m_ColorTimes[1] = kTimeOne;
}

void Gradient::MakeConstantAlpha()
{
    m_NumAlphaKeys = 2;
    m_Keys[1].a = m_Keys[0].a;
    m_AlphaTimes[0] = 0;
    m_AlphaTimes[1] = kTimeOne;
}

void Gradient::SetColorKeys(const ColorKey* keys, int count)
{
    if (!keys || count < 0)
        count = 0;
    count = std::min(count, kMaxKeys);
    for (int i = 0; i < count; ++i)
    {
        m_Keys[i].r = EncodeChannel(keys[i].color.r);
        m_Keys[i].g = EncodeChannel(keys[i].color.g);
        m_Keys[i].b = EncodeChannel(keys[i].color.b);
        m_ColorTimes[i] = EncodeTime(keys[i].time);
    }
    m_NumColorKeys = static_cast<uint8_t>(count);
    SortKeysByTime(m_ColorTimes, count, [this](int a, int b) {
        std::swap(m_Keys[a].r, m_Keys[b].r);
        std::swap(m_Keys[a].g, m_Keys[b].g);
        std::swap(m_Keys[a].b, m_Keys[b].b);
    });
    if (count < 2)
        MakeConstantColor();
}

void Gradient::SetAlphaKeys(const AlphaKey* keys, int count)
{
    if (!keys || count < 0)
        count = 0;
    count = std::min(count, kMaxKeys);
    for (int i = 0; i < count; ++i)
    {
        m_Keys[i].a = EncodeChannel(keys[i].alpha);
        m_AlphaTimes[i] = EncodeTime(keys[i].time);
    }
    m_NumAlphaKeys = static_cast<uint8_t>(count);
    SortKeysByTime(m_AlphaTimes, count, [this](int a, int b) { std::swap(m_Keys[a].a, m_Keys[b].a); });
    if (count < 2)
        MakeConstantAlpha();
}

void Gradient::SetKeys(const ColorKey* colorKeys, int colorCount, const AlphaKey* alphaKeys, int alphaCount)
{
    SetColorKeys(colorKeys, colorCount);
    SetAlphaKeys(alphaKeys, alphaCount);
}

int Gradient::GetColorKeys(ColorKey* out) const
{
    const float k = 1.0f / 255.0f;
    for (int i = 0; i < m_NumColorKeys; ++i)
    {
        out[i].color = ColorRGBAf(m_Keys[i].r * k, m_Keys[i].g * k, m_Keys[i].b * k, 1.0f);
        out[i].time = m_ColorTimes[i] / 65535.0f;
    }
    return m_NumColorKeys;
}

int Gradient::GetAlphaKeys(AlphaKey* out) const
{
    for (int i = 0; i < m_NumAlphaKeys; ++i)
    {
        out[i].alpha = m_Keys[i].a / 255.0f;
        out[i].time = m_AlphaTimes[i] / 65535.0f;
    }
    return m_NumAlphaKeys;
}

ColorRGBA32 Gradient::Evaluate(float t) const
{
    ColorRGBA32 result(255, 255, 255, 255);
    const uint16_t q = EncodeTime(t);
    // The setters and the reader keep both counts in 2..8; the limits only guard
    // against a gradient assembled some other way.
    const int colorCount = std::min<int>(m_NumColorKeys, kMaxKeys);
    const int alphaCount = std::min<int>(m_NumAlphaKeys, kMaxKeys);

    if (colorCount >= 2)
    {
        const uint16_t qc = LimitTime(q, m_ColorTimes[0], m_ColorTimes[colorCount - 1]);
        for (int i = 1; i < colorCount; ++i)
        {
            if (m_ColorTimes[i] >= qc)
            {
                const uint32_t weight = BlendWeight(qc, m_ColorTimes[i - 1], m_ColorTimes[i]);
                result = LerpColor32(m_Keys[i - 1], m_Keys[i], weight);
                break;
            }
        }
    }

    if (alphaCount >= 2)
    {
        const uint16_t qa = LimitTime(q, m_AlphaTimes[0], m_AlphaTimes[alphaCount - 1]);
        for (int i = 1; i < alphaCount; ++i)
        {
            if (m_AlphaTimes[i] >= qa)
            {
                const uint32_t weight = BlendWeight(qa, m_AlphaTimes[i - 1], m_AlphaTimes[i]);
                const int previous = m_Keys[i - 1].a;
                const int delta = (m_Keys[i].a - previous) * static_cast<int>(weight);
                result.a = static_cast<uint8_t>(previous + (delta >> 8));
                break;
            }
        }
    }
    return result;
}

void Gradient::RepairAfterReading()
{
    // Counts beyond the eight stored keys would read past the key arrays.
    if (m_NumColorKeys > kMaxKeys)
        m_NumColorKeys = kMaxKeys;
    if (m_NumAlphaKeys > kMaxKeys)
        m_NumAlphaKeys = kMaxKeys;
    // A one-key gradient of older data becomes a constant two-key gradient.
    if (m_NumColorKeys < 2)
        MakeConstantColor();
    if (m_NumAlphaKeys < 2)
        MakeConstantAlpha();
}

void MergedKeyGradient::Init(const Gradient& gradient)
{
    const int colorCount = std::min(gradient.GetNumColorKeys(), Gradient::kMaxKeys);
    const int alphaCount = std::min(gradient.GetNumAlphaKeys(), Gradient::kMaxKeys);
    int count = 0;
    for (int i = 0; i < colorCount; ++i)
        m_Times[count++] = gradient.GetColorTime(i);
    for (int i = 0; i < alphaCount; ++i)
        m_Times[count++] = gradient.GetAlphaTime(i);

    // Each later duplicate is replaced by the last time and the list shrinks.
    for (int i = 0; i < count; ++i)
    {
        for (int j = i + 1; j < count;)
        {
            if (m_Times[j] == m_Times[i])
                m_Times[j] = m_Times[--count];
            else
                ++j;
        }
    }
    int i = 0;
    while (i + 1 < count)
    {
        if (m_Times[i + 1] < m_Times[i])
        {
            std::swap(m_Times[i], m_Times[i + 1]);
            if (i > 0)
                --i;
        }
        else
        {
            ++i;
        }
    }

    for (int j = 0; j < count; ++j)
        m_Colors[j] = gradient.Evaluate(m_Times[j] / 65535.0f);
    m_Count = static_cast<uint32_t>(count);
    m_Reciprocals[0] = 0;
    for (int j = 1; j < count; ++j)
    {
        uint32_t span = m_Times[j] - m_Times[j - 1];
        if (span == 0)
            span = 1;
        m_Reciprocals[j] = 0x1000000u / span + 1;
    }
}

