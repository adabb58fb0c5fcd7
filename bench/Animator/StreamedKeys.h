#pragma once
// Random cubic keys per curve, as a clip's stream holds them (one frame per
// key time, each key's curve and coefficients) and as flat per-curve arrays
// for a plain loop to evaluate: what the animator benchmarks sample.

#include "Runtime/AnimationClips/Memory/RuntimeAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"

#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

struct PeerKey
{
    float time;
    float c[4]; // highest power first
};

// Curve i keyed at firstRate + (i + rateOffset) % rateSpread keys a second, from 0 while below keyedUntil.
inline std::vector<std::vector<PeerKey>> RandomCurveKeys(uint32_t curves, float keyedUntil, int firstRate,
                                                         int rateSpread, uint32_t rateOffset, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<std::vector<PeerKey>> keys(curves);
    for (uint32_t curve = 0; curve < curves; ++curve)
    {
        const int rate = firstRate + static_cast<int>((curve + rateOffset) % rateSpread);
        for (int k = 0; k * 1.0f / rate < keyedUntil; ++k)
            keys[curve].push_back({k * 1.0f / rate, {unit(random), unit(random), unit(random), unit(random)}});
    }
    return keys;
}

// The keys as the clip's streamed curves, in memory.
inline void WriteStreamedCurves(const std::vector<std::vector<PeerKey>>& keys, Clip& clip, RuntimeAllocator& memory)
{
    auto word = [](float value) {
        uint32_t w;
        std::memcpy(&w, &value, 4);
        return w;
    };
    std::map<float, std::vector<std::pair<uint32_t, const PeerKey*>>> frames;
    for (uint32_t curve = 0; curve < keys.size(); ++curve)
        for (const PeerKey& key : keys[curve])
            frames[key.time].push_back({curve, &key});
    std::vector<uint32_t> words;
    for (const auto& [time, frameKeys] : frames)
    {
        words.push_back(word(time));
        words.push_back(static_cast<uint32_t>(frameKeys.size()));
        for (const auto& [curve, key] : frameKeys)
        {
            words.push_back(curve);
            for (float c : key->c)
                words.push_back(word(c));
        }
    }
    words.push_back(word(std::numeric_limits<float>::infinity()));
    words.push_back(0);
    clip.m_StreamedClip.curveCount = static_cast<uint32_t>(keys.size());
    clip.m_StreamedClip.data.Allocate(memory, words.size());
    std::memcpy(clip.m_StreamedClip.data.begin(), words.data(), words.size() * 4);
}
