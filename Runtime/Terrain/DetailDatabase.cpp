#include "Runtime/Terrain/DetailDatabase.h"

DetailDatabase::DetailDatabase(TerrainData& owner, TreeDatabase& trees) : m_Owner(owner), m_Trees(trees)
{
    // Seeded with 0: each word after the first is the one before times 1812433253, plus 1.
    m_Random[0] = 0;
    for (int i = 1; i < 4; ++i)
        m_Random[i] = m_Random[i - 1] * 1812433253u + 1u;
    (void)m_Owner;
}
