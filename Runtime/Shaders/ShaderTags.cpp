/*
 * Interns tag texts as small integers, with a map from text to ID and a vector from ID to text.
 * Both must grow and be cleared together, since an ID is an index into the vector.
 */
#include "Runtime/Shaders/ShaderTags.h"

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"

#include <map>
#include <vector>

namespace
{
struct CaseInsensitiveLess
{
    bool operator()(const EngineString& a, const EngineString& b) const { return StrICmp(a.c_str(), b.c_str()) < 0; }
};

struct TagTable
{
    std::map<EngineString, ShaderTagID, CaseInsensitiveLess> ids;
    std::vector<EngineString> texts;
};

TagTable& GetTagTable()
{
    static TagTable s_Table;
    return s_Table;
}
} // namespace

ShaderTagID GetShaderTagID(const char* text)
{
    if (!text)
        return -1;
    TagTable& table = GetTagTable();
    EngineString key(text);
    auto found = table.ids.find(key);
    if (found != table.ids.end())
        return found->second;
    // With three texts stored the new ID is 3, the index push_back fills below.
    const ShaderTagID id = static_cast<ShaderTagID>(table.texts.size());
    table.ids.emplace(key, id);
    table.texts.push_back(key);
    return id;
}

const char* GetShaderTagName(ShaderTagID id)
{
    const TagTable& table = GetTagTable();
    if (id < 0 || id >= static_cast<ShaderTagID>(table.texts.size()))
        return "<unknown tag>";
    // The pointer belongs to the table: use it before interning another text or clearing.
    return table.texts[id].c_str();
}

void ClearShaderTags()
{
    TagTable& table = GetTagTable();
    table.ids.clear();
    table.texts.clear();
}
