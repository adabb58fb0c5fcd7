#pragma once
// KeywordIndexTable: shader keywords ("SHADOWS_SCREEN", "LIGHTMAP_ON") as bit
// indices 0..63, so that sets of enabled keywords are 64-bit masks. The first
// lookup creates the table with the built-in keywords at fixed indices (0
// "SPOT" ... 18 "HDR_LIGHT_PREPASS_ON"); every other name gets the next free
// index the first time it is seen, up to 64 names:
//
//   static int s_LodFade = KeywordIndexTable::Create("ENABLE_LOD_FADE");   // 19 in the player
//
// Names past the 64th are not registered: they answer kMaxKeywords, which
// enables no bit in any set. Names are case-sensitive. Main thread only.

class KeywordIndexTable
{
public:
    static constexpr int kMaxKeywords = 64;
    static constexpr int kBuiltinKeywordCount = 19;

    // The keyword's index, registering it when new; kMaxKeywords for a null
    // name or when the table is full.
    static int Create(const char* name);
    // Creates the table with the built-in keywords (the first Create does it).
    static void Initialize();
    // Destroys the table and its names; the next Create starts again from the built-ins.
    static void Cleanup();

    // Registered names (0 before the table exists).
    static int GetKeywordCount();
    // The name of a registered index, or null.
    static const char* GetKeywordName(int index);
};
