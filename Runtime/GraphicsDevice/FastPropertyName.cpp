#include "Runtime/GraphicsDevice/FastPropertyName.h"

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"

#include <cstring>
#include <map>
#include <string>

namespace
{
// Byte-wise order of unsigned bytes up to the terminating zero (strcmp's).
struct NameLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

typedef std::map<const char*, int, NameLess, stl_allocator<std::pair<const char* const, int>, kMemShader>>
    PropertyNameMap;

// Both are plain zero-initialised statics: static initialisers of any order may intern names.
PropertyNameMap* s_PropertyNames = nullptr;
// Not reset by cleanup, so an identifier never names two texts in one process.
int s_NextUserPropertyIndex = 0;

const char* const kNotInitializedName = "<noninit>";

// The identifiers of user names that a cleanup freed from the table. A name
// interned again gets its old identifier back: code keeps identifiers in
// statics ("static const FastPropertyName mainTex(...)"), and after the
// shader system restarts in the same process they must still name the same
// text that materials and shaders intern anew. Never destroyed (exit-time code
// may intern names); reachable through this reference.
std::map<std::string, int>& RetiredUserNames()
{
    static std::map<std::string, int>& names = *new std::map<std::string, int>();
    return names;
}

// Names are interned from more than one thread (the main thread parses shaders
// while others load and draw): unguarded, the table can break, and under load a
// name's copy was lost.
// Made on first use and never destroyed, so static initialisers and exit-time
// code may intern names too.
Mutex& NamesMutex()
{
    static Mutex& mutex = *new Mutex();
    return mutex;
}

char* CopyName(const char* name)
{
    const size_t size = std::strlen(name) + 1;
    char* copy = static_cast<char*>(ZARVO_MALLOC(kMemShader, size));
    if (copy)
        std::memcpy(copy, name, size);
    return copy;
}

constexpr uint32_t kBuiltinVectorBits = 0x40000000u;
constexpr uint32_t kBuiltinMatrixBits = 0x80000000u;
constexpr uint32_t kBuiltinTexEnvBits = 0xC0000000u;
constexpr uint32_t kBuiltinKindMask = 0xC0000000u;

// The device's built-in values are found by their table index, so their names
// never take a user index.
bool FindBuiltinPropertyIndex(const char* name, int& outIndex)
{
    int index;
    uint32_t bits;
    if (FindBuiltinVectorParam(name, &index))
        bits = kBuiltinVectorBits;
    else if (FindBuiltinMatrixParam(name, &index))
        bits = kBuiltinMatrixBits;
    else if (FindBuiltinTexEnvParam(name, &index))
        bits = kBuiltinTexEnvBits;
    else
        return false;
    outIndex = static_cast<int>(bits | static_cast<uint32_t>(index));
    return true;
}

const char* GetBuiltinPropertyName(int index)
{
    const int tableIndex = static_cast<int>(static_cast<uint32_t>(index) & ~kBuiltinKindMask);
    switch (static_cast<uint32_t>(index) & kBuiltinKindMask)
    {
        case kBuiltinVectorBits: return GetBuiltinVectorParamName(tableIndex);
        case kBuiltinMatrixBits: return GetBuiltinMatrixParamName(tableIndex);
        case kBuiltinTexEnvBits: return GetBuiltinTexEnvParamName(tableIndex);
    }
    return nullptr;
}
} // namespace

void FastPropertyName::Init(const char* name)
{
    if (!name)
    {
        index = kNotInitialized;
        return;
    }
    Mutex::AutoLock lock(NamesMutex());
    if (!s_PropertyNames)
    {
        InitializeBuiltinShaderParamNames();
        s_PropertyNames = ZARVO_NEW(PropertyNameMap, kMemShader)();
        if (!s_PropertyNames)
        {
            index = kNotInitialized;
            return;
        }
    }
    PropertyNameMap::iterator found = s_PropertyNames->find(name);
    if (found != s_PropertyNames->end())
    {
        index = found->second;
        return;
    }
    // Built-in names are stored too, so that a hash finds them like any other.
    int id;
    const bool builtin = FindBuiltinPropertyIndex(name, id);
    char* copy = CopyName(name);
    if (!copy)
    {
        index = builtin ? id : kNotInitialized;
        return;
    }
    if (!builtin)
    {
        const auto retired = RetiredUserNames().find(name);
        id = retired != RetiredUserNames().end() ? retired->second : s_NextUserPropertyIndex++;
    }
    s_PropertyNames->insert(std::make_pair(static_cast<const char*>(copy), id));
    index = id;
}

void FastPropertyName::InitByHash(uint32_t hash)
{
    index = kNotInitialized;
    Mutex::AutoLock lock(NamesMutex());
    if (!s_PropertyNames)
        return;
    // No early stop: colliding names resolve to the last one in key order.
    for (const auto& entry : *s_PropertyNames)
        if (ComputePropertyNameHash(entry.first) == hash)
            index = entry.second;
}

uint32_t ComputePropertyNameHash(const char* name)
{
    return ComputeCRC32String(name) & 0x0FFFFFFFu;
}

const char* FastPropertyName::GetName() const
{
    if (IsBuiltin())
    {
        const char* builtin = GetBuiltinPropertyName(index);
        return builtin ? builtin : kNotInitializedName;
    }
    Mutex::AutoLock lock(NamesMutex());
    if (index == kNotInitialized || !s_PropertyNames)
        return kNotInitializedName;
    // Only messages and diagnostics ask: a walk is fine.
    for (const auto& entry : *s_PropertyNames)
        if (entry.second == index)
            return entry.first;
    return kNotInitializedName;
}

void CleanupFastPropertyNames()
{
    Mutex::AutoLock lock(NamesMutex());
    if (s_PropertyNames)
    {
        for (const auto& entry : *s_PropertyNames)
        {
            if ((static_cast<uint32_t>(entry.second) & kBuiltinKindMask) == 0)
                RetiredUserNames()[entry.first] = entry.second;
            ZARVO_FREE(const_cast<char*>(entry.first), kMemShader);
        }
        ZARVO_DELETE(s_PropertyNames, kMemShader);
        s_PropertyNames = nullptr;
    }
    CleanupBuiltinShaderParamNames();
}

int GetInternedPropertyNameCount()
{
    Mutex::AutoLock lock(NamesMutex());
    return s_PropertyNames ? static_cast<int>(s_PropertyNames->size()) : 0;
}
