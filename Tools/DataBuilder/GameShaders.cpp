/*
 * Turns described shaders into Shader objects and fills a ScriptMapper's map, which pairs each
 * object with its shader name. LoadShadersDescription checks the JSON and copies it into a
 * GameShadersDescription, and AddGameShaders then reads the texts, adds the objects and writes the
 * map. AddBuiltinShaderMapper takes the same path with an empty shader list, so the map gets just
 * the built-in shaders. Those are looked up among the builder's objects, so they must be added
 * before either route runs. A failure goes out through Error, and objects added before it are not
 * taken back here.
 */
#include "Tools/DataBuilder/GameShaders.h"
#include "Tools/DataBuilder/BuiltinShaderTexts.h"

#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GLESShaderTranslation.h"
#include "Tools/DataBuilder/SerializedValue.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

using nlohmann::json;

namespace databuilder
{
namespace
{
size_t SkipSpaceAndComments(const std::string& text, size_t at)
{
    while (at < text.size())
    {
        if (std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        else if (text.compare(at, 2, "//") == 0)
            at = text.find('\n', at) == std::string::npos ? text.size() : text.find('\n', at);
        else if (text.compare(at, 2, "/*") == 0)
        {
            const size_t end = text.find("*/", at + 2);
            at = end == std::string::npos ? text.size() : end + 2;
        }
        else
            break;
    }
    return at;
}

bool ReadTextFile(const std::string& path, std::string& out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    // An empty file puts nothing in the stream and still counts as read, with out empty.
    content << file.rdbuf();
    out = content.str();
    return true;
}
} // namespace

std::string ReadDeclaredShaderName(const std::string& text)
{
    size_t at = SkipSpaceAndComments(text, 0);
    // The position is at most text.size(), which compare accepts, so an empty text simply fails to
    // match.
    if (text.compare(at, 6, "Shader") != 0)
        return std::string();
    at = SkipSpaceAndComments(text, at + 6);
    if (at >= text.size() || text[at] != '"')
        return std::string();
    // The name runs to the next quote, with no escapes: Shader "A/B" gives A/B, and a missing
    // closing quote gives the empty result.
    const size_t end = text.find('"', at + 1);
    return end == std::string::npos ? std::string() : text.substr(at + 1, end - at - 1);
}

bool DataBuilder::AddGameShaders(const GameShadersDescription& shaders)
{
    BuilderObject* mapper = nullptr;
    if (!shaders.mapper.empty())
    {
        // The mapper is checked before the first shader is added, so a wrong one changes nothing.
        mapper = FindObject(shaders.mapper);
        if (!mapper || mapper->classID != 94)
            return Error("shaders: the script mapper '" + shaders.mapper + "' is not a described ScriptMapper");
    }
    else if (!FindFile(shaders.mapperFile))
        return Error("shaders: the script mapper's file '" + shaders.mapperFile + "' is not described");

    json objectToName = json::array();
    for (const ShaderAssetDescription& shader : shaders.shaders)
    {
        if (shader.name.empty())
            return Error("shaders: every shader needs a name");
        if (!FindFile(shader.file))
            return Error("shaders: the shader '" + shader.name + "' goes into '" + shader.file +
                         "', which is not described");
        std::string text = shader.text;
        // A source replaces any text given along with it; LoadShadersDescription rules that pair
        // out, but a direct caller may pass it.
        if (!shader.source.empty())
        {
            // An absolute source stays as it is; "s/a.shader" becomes "game/s/a.shader" with the
            // base folder "game" and "./s/a.shader" with none.
            const std::string path =
                shader.source[0] == '/' ? shader.source : (m_BaseFolder.empty() ? "." : m_BaseFolder) + "/" + shader.source;
            if (!ReadTextFile(path, text))
                return Error("shaders: cannot read the shader text '" + path + "' of '" + shader.name + "'");
        }
        const std::string shaderName = shader.shaderName.empty() ? ReadDeclaredShaderName(text) : shader.shaderName;
        if (shaderName.empty())
            return Error("shaders: the text of '" + shader.name + "' declares no shader name; give \"shaderName\"");
        const json fields = {{"m_Name", shaderName},
                             {"m_Script", AddGLESSubPrograms(text)},
                             {"m_PathName", shader.source},
                             {"m_Dependencies", shader.dependencies}};
        if (!AddObject(shader.file, shader.name, "Shader", fields))
            return false;
        objectToName.push_back({"@" + shader.name, shaderName});
    }
    // The built-in shaders the engine finds by name are listed unless the game has its own of that name.
    int builtinCount = 0;
    const BuiltinShaderText* builtins = GetBuiltinShaderTexts(&builtinCount);
    for (int i = 0; i < builtinCount; ++i)
    {
        const std::string object = BuiltinShaderObjectName(builtins[i]);
        if (!builtins[i].byName || !FindObject(object))
            continue;
        const std::string shaderName = ReadDeclaredShaderName(builtins[i].text);
        bool own = false;
        // Entries added by earlier turns of this loop are compared too, so two built-in shaders
        // declaring one name give one entry, the first.
        for (const json& entry : objectToName)
            own |= entry[1] == shaderName;
        if (!own)
            objectToName.push_back({"@" + object, shaderName});
    }
    const json mapperFields = {{"m_Shaders", {{"m_ObjectToName", objectToName}}}};
    if (mapper)
        return SetFields(*mapper, mapperFields);
    return AddObject(shaders.mapperFile, "", "ScriptMapper", mapperFields) != nullptr;
}

namespace
{
// The value of a named child (a path of names) of an object made from class code; null when absent.
const SerializedValue* FindValue(const TypeTree& tree, const SerializedValue& value,
                                 std::initializer_list<const char*> path)
{
    // The type tree and the value are walked side by side: a child's position among the tree's
    // children is also the index of its value in items.
    const TypeTree* node = &tree;
    const SerializedValue* at = &value;
    for (const char* name : path)
    {
        size_t index = 0;
        const TypeTree* child = nullptr;
        for (const TypeTree& candidate : node->children)
        {
            if (std::strcmp(candidate.m_Name.c_str(), name) == 0)
            {
                child = &candidate;
                break;
            }
            ++index;
        }
        if (!child || index >= at->items.size())
            return nullptr;
        node = child;
        at = &at->items[index];
    }
    return at;
}
} // namespace

bool DataBuilder::AddBuiltinShaderMapper()
{
    // The default mapperFile is mainData, so without it the AddGameShaders call below could fail;
    // a build with no such file or no built-in diffuse shader just goes without a mapper.
    if (!FindObject(kBuiltinDiffuseShaderObject) || !FindFile("mainData"))
        return true;
    GameShadersDescription shaders;
    for (const std::unique_ptr<BuilderObject>& object : m_Objects)
    {
        if (object->classID != 94)
            continue;
        // A described script mapper that lists shaders of its own is the description's business.
        const SerializedValue* listed =
            FindValue(object->typeTree, object->value, {"m_Shaders", "m_ObjectToName", "Array"});
        // AddGameShaders finds a mapper by name, so an unnamed one cannot be passed on. Just the
        // first ScriptMapper met is looked at.
        if (object->name.empty() || !listed || listed->ArraySize() != 0)
            return true;
        shaders.mapper = object->name;
        break;
    }
    // With no ScriptMapper met, the mapper name is still empty and a new one goes into mainData.
    return AddGameShaders(shaders);
}

bool DataBuilder::LoadShadersDescription(const json& description)
{
    // Refuses unknown keys, so a misspelt one is an error instead of being silently dropped.
    auto keysAre = [](const json& object, std::initializer_list<const char*> keys) {
        for (auto entry = object.begin(); entry != object.end(); ++entry)
        {
            bool known = false;
            for (const char* key : keys)
                known = known || entry.key() == key;
            if (!known)
                return false;
        }
        return true;
    };
    auto isStringIfPresent = [](const json& object, const char* key) {
        return !object.contains(key) || object[key].is_string();
    };
    if (!description.is_object() || !keysAre(description, {"mapper", "mapperFile", "list"}) ||
        !isStringIfPresent(description, "mapper") || !isStringIfPresent(description, "mapperFile"))
        return Error("\"shaders\" is an object with \"mapper\" or \"mapperFile\", and \"list\"");
    GameShadersDescription shaders;
    shaders.mapper = description.value("mapper", std::string());
    shaders.mapperFile = description.value("mapperFile", shaders.mapperFile);
    if (description.contains("list"))
    {
        if (!description["list"].is_array())
            return Error("shaders: \"list\" is a list");
        for (const json& spec : description["list"])
        {
            const char* shape = "shaders: a shader is {\"name\", \"file\", \"source\" or \"text\", \"shaderName\", "
                                "\"dependencies\"}";
            if (!spec.is_object() || !keysAre(spec, {"name", "file", "source", "text", "shaderName", "dependencies"}))
                return Error(shape);
            for (const char* key : {"name", "file", "source", "text", "shaderName"})
                if (!isStringIfPresent(spec, key))
                    return Error(shape);
            ShaderAssetDescription shader;
            shader.name = spec.value("name", std::string());
            shader.file = spec.value("file", std::string());
            shader.source = spec.value("source", std::string());
            shader.text = spec.value("text", std::string());
            shader.shaderName = spec.value("shaderName", std::string());
            // Exactly one of the two must be there. With neither, both sides are true; with both,
            // both are false; either match is an error. An empty "source" counts as absent, while
            // an empty "text" counts as given.
            if (shader.source.empty() == !spec.contains("text"))
                return Error("shaders: '" + shader.name + "' needs either \"source\" or \"text\"");
            if (spec.contains("dependencies"))
            {
                if (!spec["dependencies"].is_array())
                    return Error(shape);
                for (const json& dependency : spec["dependencies"])
                {
                    if (!dependency.is_string() || dependency.get<std::string>().rfind('@', 0) != 0)
                        return Error("shaders: the dependencies of '" + shader.name + "' are \"@name\" references");
                    shader.dependencies.push_back(dependency.get<std::string>());
                }
            }
            shaders.shaders.push_back(shader);
        }
    }
    // Nothing is added to the builder until the whole list has passed the checks above.
    return AddGameShaders(shaders);
}
} // namespace databuilder
