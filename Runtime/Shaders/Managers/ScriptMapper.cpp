/*
 * Finds shaders by name, over a stored map from shader to name. A reverse multimap, rebuilt whole
 * after a load or an added shader, answers the lookups and may hold several shaders under one
 * name. FindShader tries the exact name first and the table of legacy names second.
 * FindDependencyShader uses that lookup, or a baked list in its place, and puts the current shader
 * name back after parsing other shaders.
 */
#include "Runtime/Shaders/Managers/ScriptMapper.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderText/ShaderTextParser.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_CLASS(ScriptMapper)

namespace
{
struct LegacyName
{
    const char* oldName;
    const char* currentName;
};

// Matching is exact, leading spaces included: " Diffuse" has a row, "Diffuse" has none. Each row
// gives its final name, since a translated name is not looked up here again.
const LegacyName kLegacyShaderNames[] = {
    {" VertexLit", "VertexLit"},
    {" Diffuse", "Diffuse"},
    {" Glossy", "Specular"},
    {" Bumped", "Bumped Diffuse"},
    {" BumpedSpecular", "Bumped Specular"},
    {"ParallaxBump/Diffuse", "Parallax Diffuse"},
    {"ParallaxBump/Specular", "Parallax Specular"},
    {"Alpha/VertexLit", "Transparent/VertexLit"},
    {"Alpha/Diffuse", "Transparent/Diffuse"},
    {"Alpha/Glossy", "Transparent/Specular"},
    {"Alpha/Bumped", "Transparent/Bumped Diffuse"},
    {"Alpha/BumpedSpecular", "Transparent/Bumped Specular"},
    {"ParallaxBump/AlphaDiffuse", "Transparent/Parallax Diffuse"},
    {"ParallaxBump/AlphaSpecular", "Transparent/Parallax Specular"},
    {"Reflective/Glossy", "Reflective/Specular"},
    {"Reflective/Bumped", "Reflective/Bumped Diffuse"},
    {"Reflective/BumpedSpecular", "Reflective/Bumped Specular"},
    {"ParallaxBump/ReflectDiffuse", "Reflective/Parallax Diffuse"},
    {"ParallaxBump/ReflectSpecular", "Reflective/Parallax Specular"},
    {"Lightmapped/Glossy", "Legacy Shaders/Lightmapped/Specular"},
    {"Lightmapped/Bumped", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/BumpedSpecular", "Legacy Shaders/Lightmapped/Bumped Specular"},
    {"Lightmapped/VertexLit", "Legacy Shaders/Lightmapped/VertexLit"},
    {"Lightmapped/Diffuse", "Legacy Shaders/Lightmapped/Diffuse"},
    {"Lightmapped/Specular", "Legacy Shaders/Lightmapped/Specular"},
    {"Lightmapped/Bumped Diffuse", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/Bumped Specular", "Legacy Shaders/Lightmapped/Bumped Specular"},
    {"Diffuse Fast", "Legacy Shaders/Diffuse Fast"},
    {"Self-Illumin/Glossy", "Self-Illumin/Specular"},
    {"Self-Illumin/Bumped", "Self-Illumin/Bumped Diffuse"},
    {"Self-Illumin/BumpedSpecular", "Self-Illumin/Bumped Specular"},
    {"ParallaxBump/IlluminDiffuse", "Self-Illumin/Parallax Diffuse"},
    {"ParallaxBump/IlluminSpecular", "Self-Illumin/Parallax Specular"},
    {" DiffuseDetail", "Diffuse Detail"},
    {" Diffuse (fast)", "Legacy Shaders/Diffuse Fast"},
    {" Decal", "Decal"},
    {"Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass", "Nature/Terrain/Diffuse"},
};
// A row added or removed must change this count too, or the build stops.
static_assert(sizeof(kLegacyShaderNames) / sizeof(kLegacyShaderNames[0]) == 37);

// Built-in shaders are hidden with these; a game's own shader of the same name wins over them.
constexpr uint32_t kBuiltinHideBits = kHideInHierarchy | kDontSave | kNotEditable;
} // namespace

const char* LegacyShaderName(const char* name)
{
    if (!name)
        return nullptr;
    for (const LegacyName& row : kLegacyShaderNames)
        if (std::strcmp(row.oldName, name) == 0)
            return row.currentName;
    return nullptr;
}

ScriptMapper::ScriptMapper(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

ScriptMapper::~ScriptMapper() = default;

void ScriptMapper::RebuildNameMap()
{
    // Refilled from scratch, so that a shader's earlier name leaves no entry behind. Equal names
    // keep the order in which m_Shaders lists them, which FindExact's choice depends on.
    m_NameToObject.clear();
    for (const auto& [shader, name] : m_Shaders.objectToName)
        m_NameToObject.emplace(name, shader);
}

void ScriptMapper::AddShader(Shader* shader, const char* name)
{
    if (!shader || !name)
        return;
    m_Shaders.objectToName[PPtr<Shader>(shader)] = name;
    RebuildNameMap();
}

Shader* ScriptMapper::FindExact(const EngineString& name) const
{
    Shader* result = nullptr;
    auto range = m_NameToObject.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
    {
        // Entries whose shader does not resolve are passed over but stay in the map.
        Shader* candidate = PPtr<Shader>::DereferenceChecked(it->second.GetInstanceID());
        if (!candidate)
            continue;
        // The first live candidate is taken whatever its flags; a later one replaces it unless it
        // carries all three hide bits. So visible A then hidden B gives A, hidden A then visible B
        // gives B, and visible A then visible B gives B.
        if (!result || (uint32_t(candidate->GetHideFlags()) & kBuiltinHideBits) != kBuiltinHideBits)
            result = candidate;
    }
    return result;
}

Shader* ScriptMapper::FindShader(const char* name) const
{
    if (!name)
        return nullptr;
    // A shader mapped to a legacy name itself is found here and wins over the translation.
    if (Shader* shader = FindExact(name))
        return shader;
    if (const char* current = LegacyShaderName(name))
        return FindExact(current);
    return nullptr;
}

template <class TransferFunction>
void ScriptMapper::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Shaders, "m_Shaders");
    // The reverse map is not stored, so reading has to derive it.
    if constexpr (TransferFunction::IsReading())
        RebuildNameMap();
}

IMPLEMENT_OBJECT_SERIALIZE(ScriptMapper)

ScriptMapper* GetScriptMapper()
{
    return dynamic_object_cast<ScriptMapper>(GetManagerFromSlot(kManagerSlotScriptMapper));
}

Shader* FindDependencyShader(const char* name, ShaderDependencies& dependencies, bool baked)
{
    if (!name)
        return nullptr;
    // Parsing other shaders below changes the name the messages print.
    const EngineString currentName = GetCurrentShaderName();
    Shader* result = nullptr;
    if (baked)
    {
        const char* legacy = LegacyShaderName(name);
        for (const PPtr<Shader>& reference : dependencies)
        {
            Shader* shader = PPtr<Shader>::DereferenceChecked(reference.GetInstanceID());
            if (!shader)
                continue;
            // The parsed name is compared next, so a shader whose form was dropped must be parsed
            // first.
            shader->EnsureParsed();
            if (shader->GetParsedName() == name || (legacy && shader->GetParsedName() == legacy))
            {
                result = shader;
                break;
            }
        }
    }
    else if (ScriptMapper* mapper = GetScriptMapper())
        result = mapper->FindShader(name);
    // Undoes the name changes of the loop above, on the path that finds nothing as well.
    SetCurrentShaderName(currentName);
    if (result)
    {
        result->EnsureParsed();
        SetCurrentShaderName(currentName);
        // Only a shader found through the mapper is added, and once, so repeated names do not grow
        // the list.
        if (!baked && std::find(dependencies.begin(), dependencies.end(), PPtr<Shader>(result)) == dependencies.end())
            dependencies.push_back(PPtr<Shader>(result));
    }
    return result;
}
