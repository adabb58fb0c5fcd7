/*
 * Packs a rotation curve into bit vectors and restores it. Times become differences between whole
 * hundredths of a second, values go in as quaternions, and slopes form one float list: the in
 * slopes of every key, then the out slopes of every key if any of them differs. No flag records
 * which layout was used; the reader tells by the list's length, 4 or 8 floats per key, so both
 * methods must change together.
 */
#include "Runtime/Meshes/CompressedAnimationCurve.h"

#include <algorithm>
#include <vector>

namespace
{
void AppendQuat(std::vector<float>& out, const Quaternionf& q)
{
    out.insert(out.end(), {q.x, q.y, q.z, q.w});
}

// The index counts floats, not quaternions, and the component order must match AppendQuat.
Quaternionf QuatAt(const std::vector<float>& values, size_t index)
{
    return Quaternionf(values[index], values[index + 1], values[index + 2], values[index + 3]);
}
} // namespace

void CompressedAnimationCurve::CompressQuatCurve(const QuaternionCurve& source)
{
    const AnimationCurveQuat::KeyframeContainer& keys = source.curve.GetKeys();
    const uint32_t n = static_cast<uint32_t>(keys.size());

    // Starting from 0 means only negative times shift the curve; a first key at 0.5 s keeps its
    // offset.
    float earliest = 0.0f;
    for (const auto& key : keys)
        earliest = std::min(earliest, key.time);
    std::vector<uint32_t> deltas(n);
    uint32_t previous = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        // Hundredths from the earliest key, held to what 32 bits count (damaged or huge times).
        const float hundredths = (keys[i].time - earliest) * 100.0f;
        // The negated test also sends NaN to 0. 4294967040 is the largest float below 2^32, so the
        // cast stays in range.
        const uint32_t time = !(hundredths > 0.0f)          ? 0u
                              : hundredths >= 4294967040.0f ? 4294967295u
                                                            : static_cast<uint32_t>(hundredths);
        // Keys at 0, 0.5 and 1.25 s give 0, 50 and 125, stored as 0, 50 and 75. For a key earlier
        // than its predecessor the unsigned difference wraps, and the reader's unsigned sum wraps
        // back.
        deltas[i] = time - previous;
        previous = time;
    }
    m_Times.PackInts(deltas.data(), n);

    std::vector<Quaternionf> values(n);
    bool slopesDiffer = false;
    std::vector<float> slopes;
    slopes.reserve(8 * static_cast<size_t>(n));
    for (uint32_t i = 0; i < n; ++i)
    {
        values[i] = keys[i].value;
        AppendQuat(slopes, keys[i].inSlope);
        const Quaternionf& in = keys[i].inSlope;
        const Quaternionf& out = keys[i].outSlope;
        if (in.x != out.x || in.y != out.y || in.z != out.z || in.w != out.w)
            slopesDiffer = true;
    }
    m_Values.PackQuats(values.data(), n);
    if (slopesDiffer)
        for (uint32_t i = 0; i < n; ++i)
            AppendQuat(slopes, keys[i].outSlope);
    m_Slopes.PackFloats(slopes.data(), 1, 4, static_cast<int>(slopes.size()), 6, false);

    m_PreInfinity = source.curve.GetPreInfinityInternal();
    m_PostInfinity = source.curve.GetPostInfinityInternal();
    m_Path = source.path;
}

void CompressedAnimationCurve::DecompressQuatCurve(QuaternionCurve& destination) const
{
    // The key count is what the values hold (32 bits each, so bounded by their
    // bytes); times that do not give one per key make the curve empty.
    uint32_t n = m_Values.m_NumItems;
    if (!m_Values.IsConsistent() || !m_Times.IsConsistent() || m_Times.m_NumItems != n)
        n = 0;
    std::vector<uint32_t> deltas(n);
    std::vector<Quaternionf> values(n);
    if (n != 0)
    {
        m_Times.UnpackInts(deltas.data());
        m_Values.UnpackQuats(values.data());
    }
    // Worked out in 64 bits so that a huge key count cannot wrap round to a small slope count.
    // Three keys need 12 or 24 floats.
    const uint64_t inOnly = 4 * uint64_t(n);
    const bool fits = n != 0 && m_Slopes.IsConsistent() &&
                      (m_Slopes.m_NumItems == inOnly || m_Slopes.m_NumItems == 2 * inOnly);
    std::vector<float> slopes(fits ? m_Slopes.m_NumItems : 0);
    if (fits)
        m_Slopes.UnpackFloats(slopes.data(), 1, 4);
    const bool both = fits && slopes.size() == 2 * inOnly;
    const bool any = fits;

    std::vector<AnimationCurveQuat::Keyframe> keys(n);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        // Undoes the differences: 0, 50, 75 add up to 0, 50, 125 hundredths.
        sum += deltas[i];
        keys[i].time = 0.01f * static_cast<float>(sum);
        keys[i].value = values[i];
        const Quaternionf zero(0, 0, 0, 0);
        keys[i].inSlope = any ? QuatAt(slopes, 4 * size_t(i)) : zero;
        // Out slopes start after all n in slopes: with three keys, key 1 reads from float 16. If
        // they were not stored, they equal the in slope.
        keys[i].outSlope = both ? QuatAt(slopes, 4 * (size_t(n) + i)) : keys[i].inSlope;
    }
    destination.curve.Assign(keys.data(), keys.data() + n);
    destination.curve.SetPreInfinityInternal(m_PreInfinity);
    destination.curve.SetPostInfinityInternal(m_PostInfinity);
    destination.path = m_Path;
}
