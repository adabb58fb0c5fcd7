#include "Tools/DataBuilder/BuiltinResourceFiles.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Tools/DataBuilder/BuiltinShaderTexts.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GLESShaderTranslation.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace databuilder
{
const char* const kDefaultResourcesFile = "Resources/zarvo default resources";
const char* const kBuiltinExtraResourcesFile = "Resources/zarvo_builtin_extra";
const char* const kDefaultResourcesExternalName = "Library/zarvo default resources";
const char* const kUserAuthorizationDialogScript = "builtin:UserAuthorizationDialog";
const char* const kTerrainScript = "builtin:Terrain";

namespace
{
constexpr SInt64 kTerrainScriptPathID = 12000;

// The shader name each built-in shader text declares ("" for those not
// written by name), read once: every text's dependencies are looked up in it.
std::vector<std::string> BuiltinShaderNames(const BuiltinShaderText* shaders, int count)
{
    static const std::regex shaderName("Shader\\s+\"([^\"]+)\"");
    std::vector<std::string> names(size_t(std::max(count, 0)));
    for (int j = 0; j < count; ++j)
    {
        std::cmatch named;
        if (shaders[j].byName && std::regex_search(shaders[j].text, named, shaderName))
            names[size_t(j)] = named[1].str();
    }
    return names;
}

// The built-in shaders a shader text names (by their texts' shader names) in
// its "Dependency" lines, as references to their objects (those written by name).
nlohmann::json DependencyReferences(const BuiltinShaderText* shaders, const std::vector<std::string>& names,
                                    const char* text)
{
    nlohmann::json references = nlohmann::json::array();
    static const std::regex dependency("Dependency\\s+\"[^\"]*\"\\s*=\\s*\"([^\"]+)\"");
    const std::string source(text);
    for (std::sregex_iterator it(source.begin(), source.end(), dependency), end; it != end; ++it)
        for (size_t j = 0; j < names.size(); ++j)
            if (!names[j].empty() && names[j] == (*it)[1].str())
            {
                // Appended, not "@" + name: g++ 12 warns of a false overlap once this is inlined.
                std::string reference = "@";
                reference += BuiltinShaderObjectName(shaders[j]);
                references.push_back(reference);
            }
    return references;
}
} // namespace

void AddBuiltinResourceFiles(DataBuilder& builder)
{
    AssetFileOptions options;
    options.typeTrees = false;
    // Copies this program made of both files: their shaders' texts (the
    // translations most of the work goes into) are then in the copies only.
    std::string copies = GetDataFolderHooks().builtinResourceCopies ? GetDataFolderHooks().builtinResourceCopies() : "";
    for (const char* path : {kDefaultResourcesFile, kBuiltinExtraResourcesFile})
    {
        std::error_code code;
        if (!copies.empty() && !fs::is_regular_file(fs::path(copies) / fs::path(path).filename(), code))
            copies.clear();
    }
    const bool copied = !copies.empty();
    for (const char* path : {kDefaultResourcesFile, kBuiltinExtraResourcesFile})
    {
        if (builder.FindFile(path))
            continue;
        BuilderFile& file = builder.AddFile(path, options);
        if (copied)
            file.copiedFrom = (fs::path(copies) / fs::path(path).filename()).string();
        // Game files name the default resources as the player's built-in table
        // does, so that their references and the table share one loaded copy.
        if (std::string(path) == kDefaultResourcesFile)
            file.externalName = kDefaultResourcesExternalName;
        // A builder without the shader code (a tool linking only the object model) writes no shaders.
        // Shaders first: a new object's path ID never falls below one already given.
        const ClassInfo* shaderClass = ClassRegistry::FindClassInfo(48);
        int count = 0;
        const BuiltinShaderText* shaders = GetBuiltinShaderTexts(&count);
        const std::vector<std::string> names = copied ? std::vector<std::string>() : BuiltinShaderNames(shaders, count);
        // In ID order whatever the table's order, so that each keeps its own ID.
        std::vector<int> order(size_t(std::max(count, 0)));
        for (int i = 0; i < count; ++i)
            order[size_t(i)] = i;
        std::stable_sort(order.begin(), order.end(),
                         [shaders](int a, int b) { return shaders[a].pathID < shaders[b].pathID; });
        for (int i : order)
        {
            if (!shaderClass || !shaderClass->factory)
                break;
            if (std::string(shaders[i].file) != path)
                continue;
            file.nextPathID = shaders[i].pathID;
            nlohmann::json fields = {{"m_Name", shaders[i].name},
                                     {"m_Script", copied ? std::string() : AddGLESSubPrograms(shaders[i].text)},
                                     {"m_ShaderIsBaked", true}};
            // A baked shader finds the shaders its text depends on among these references only.
            const nlohmann::json dependencies =
                copied ? nlohmann::json::array() : DependencyReferences(shaders, names, shaders[i].text);
            if (!dependencies.empty())
                fields["m_Dependencies"] = dependencies;
            builder.AddObject(path, shaders[i].byName ? BuiltinShaderObjectName(shaders[i]) : "", "Shader", fields);
        }
        if (std::string(path) != kDefaultResourcesFile)
            continue;
        // In ascending ID order: the cookie, the font, the meshes, the GUI skin.
        if (GetDataFolderHooks().addBuiltinTextures)
            GetDataFolderHooks().addBuiltinTextures(builder, path);
        if (GetDataFolderHooks().addBuiltinFonts)
            GetDataFolderHooks().addBuiltinFonts(builder, path);
        if (GetDataFolderHooks().addBuiltinMeshes)
            GetDataFolderHooks().addBuiltinMeshes(builder, path);
        // The sprite renderers' default material and its shader.
        if (shaderClass && shaderClass->factory)
        {
            builder.AddObject(path, "Sprites-Default.shader", "Shader",
                              {{"m_Name", "Sprites/Default"},
                               {"m_Script", copied ? std::string() : AddGLESSubPrograms(kSpritesDefaultShaderText)},
                               {"m_ShaderIsBaked", true}})
                ->pathID = 10753;
            builder.AddObject(path, "Sprites-Default.mat", "Material",
                              {{"m_Name", "Sprites-Default"}, {"m_Shader", "@Sprites-Default.shader"}})
                ->pathID = 10754;
        }
        if (GetDataFolderHooks().addBuiltinSkin)
            GetDataFolderHooks().addBuiltinSkin(builder, path);
        // The terrain component is a behaviour of this engine script; files are written in path-ID order.
        // A tool without the scripting classes writes no scripts.
        const ClassInfo* scriptClass = ClassRegistry::FindClassInfo(115);
        if (scriptClass && scriptClass->factory)
            if (BuilderObject* script = builder.AddEngineScript(path, kTerrainScript, "Terrain", "ZarvoEngine"))
                script->pathID = kTerrainScriptPathID;
    }
}
} // namespace databuilder
