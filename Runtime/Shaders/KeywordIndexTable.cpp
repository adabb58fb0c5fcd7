/*
 * Gives each shader keyword a small, stable index and translates both ways between names and
 * indices. One map, created on first use and shared by all the functions, owns copies of the
 * names. The built-in keywords are registered before any other, so they hold the lowest indices,
 * and Cleanup frees everything.
 */
#include "Runtime/Shaders/KeywordIndexTable.h"

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstring>
#include <map>

namespace
{
// Their indices are part of every compiled shader's variant keys: the order is fixed.
const char* const kBuiltinKeywords[KeywordIndexTable::kBuiltinKeywordCount] = {
    "SPOT",
    "DIRECTIONAL",
    "DIRECTIONAL_COOKIE",
    "POINT",
    "POINT_COOKIE",
    "SHADOWS_OFF",
    "SHADOWS_DEPTH",
    "SHADOWS_SCREEN",
    "SHADOWS_CUBE",
    "SHADOWS_SOFT",
    "SHADOWS_SPLIT_SPHERES",
    "SHADOWS_NATIVE",
    "LIGHTMAP_OFF",
    "LIGHTMAP_ON",
    "DIRLIGHTMAP_OFF",
    "DIRLIGHTMAP_ON",
    "VERTEXLIGHT_ON",
    "SOFTPARTICLES_ON",
    "HDR_LIGHT_PREPASS_ON",
};

// Orders keys by their text; comparing the pointers would miss a keyword passed from a different
// buffer.
struct KeywordNameLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

typedef std::map<const char*, int, KeywordNameLess, stl_allocator<std::pair<const char* const, int>, kMemShader>> KeywordMap;

// A zero-initialised static: static initialisers of any order may register keywords.
KeywordMap* s_Keywords = nullptr;

// Needs an existing map. The lookup comes before the limit check, so known keywords are still
// found when the table is full.
int Register(const char* name)
{
    KeywordMap::iterator found = s_Keywords->find(name);
    if (found != s_Keywords->end())
        return found->second;
    // The next index is the current size, which stays unique because entries are never removed
    // singly. SPOT gets 0, HDR_LIGHT_PREPASS_ON gets 18 and the first new name 19.
    const int count = static_cast<int>(s_Keywords->size());
    // kMaxKeywords doubles as the failure result, since valid indices lie below it.
    if (count >= KeywordIndexTable::kMaxKeywords)
        return KeywordIndexTable::kMaxKeywords;
    const size_t size = std::strlen(name) + 1;
    char* copy = static_cast<char*>(ZARVO_MALLOC(kMemShader, size));
    if (!copy)
        return KeywordIndexTable::kMaxKeywords;
    std::memcpy(copy, name, size);
    s_Keywords->insert(std::make_pair(static_cast<const char*>(copy), count));
    return count;
}
} // namespace

void KeywordIndexTable::Initialize()
{
    if (s_Keywords)
        return;
    s_Keywords = ZARVO_NEW(KeywordMap, kMemShader)();
    if (!s_Keywords)
        return;
    for (const char* keyword : kBuiltinKeywords)
        Register(keyword);
}

int KeywordIndexTable::Create(const char* name)
{
    if (!name)
        return kMaxKeywords;
    // Ensures the built-ins take their indices before this name can.
    Initialize();
    if (!s_Keywords)
        return kMaxKeywords;
    return Register(name);
}

void KeywordIndexTable::Cleanup()
{
    if (!s_Keywords)
        return;
    // The keys are the table's own allocations, which the map would not free. Names handed out by
    // GetKeywordName become invalid here.
    for (const auto& entry : *s_Keywords)
        ZARVO_FREE(const_cast<char*>(entry.first), kMemShader);
    ZARVO_DELETE(s_Keywords, kMemShader);
    s_Keywords = nullptr;
}

int KeywordIndexTable::GetKeywordCount()
{
    return s_Keywords ? static_cast<int>(s_Keywords->size()) : 0;
}

const char* KeywordIndexTable::GetKeywordName(int index)
{
    if (!s_Keywords)
        return nullptr;
    // The map is sorted by name, so finding an index means walking it; an unknown index gives
    // null.
    for (const auto& entry : *s_Keywords)
        if (entry.second == index)
            return entry.first;
    return nullptr;
}
