#pragma once
// The legacy renderer's far-first order the plain way: neighbours swapped
// while the nearer one is behind, whatever that costs. The renderer's own sort
// must end in this order; the sort's benchmark times it as the peer.

#include "Runtime/Particles/Legacy/ParticleEmitter.h"

#include <utility>

inline void NeighbourSwapSort(LegacyParticle* particles, float* depths, int count)
{
    int i = 0;
    while (i < count - 1)
    {
        if (depths[i + 1] < depths[i])
        {
            std::swap(depths[i], depths[i + 1]);
            std::swap(particles[i], particles[i + 1]);
            i = i > 0 ? i - 1 : i + 1;
        }
        else
            ++i;
    }
}
