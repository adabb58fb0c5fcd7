#include "Tools/DataBuilder/BuiltinResourceFiles.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <string>

namespace databuilder
{
const char* const kDefaultResourcesFile = "Resources/zarvo default resources";
const char* const kBuiltinExtraResourcesFile = "Resources/zarvo_builtin_extra";

namespace
{
// The player's own shaders, at the local IDs its built-in resource table names them by.
struct BuiltinShader
{
    SInt64 pathID;
    const char* name;
    const char* text;
};

const BuiltinShader kBuiltinShaders[] = {
    // Stands in for every shader that cannot run: plain magenta, whatever the device.
    {17, "Internal-ErrorShader",
     "Shader \"Hidden/InternalErrorShader\" {\n"
     "  SubShader {\n"
     "    Pass { Name \"ERROR\" Lighting Off Fog { Mode Off } Color (1, 0, 1, 1) }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n"},
    // Clears parts of a target by drawing: colour from the vertices, depth always written.
    {68, "Internal-Clear",
     "Shader \"Hidden/InternalClear\" {\n"
     "  SubShader {\n"
     "    Pass { ZTest Always Cull Off Lighting Off Fog { Mode Off } ColorMaterial AmbientAndDiffuse }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n"},
};
} // namespace

void AddBuiltinResourceFiles(DataBuilder& builder)
{
    AssetFileOptions options;
    options.typeTrees = false;
    for (const char* path : {kDefaultResourcesFile, kBuiltinExtraResourcesFile})
    {
        if (builder.FindFile(path))
            continue;
        BuilderFile& file = builder.AddFile(path, options);
        if (std::string(path) != kDefaultResourcesFile)
            continue;
        // A builder without the shader code (a tool linking only the object model) writes no shaders.
        // Shaders first: a new object's path ID never falls below one already given.
        const ClassInfo* shaderClass = ClassRegistry::FindClassInfo(48);
        if (shaderClass && shaderClass->factory)
            for (const BuiltinShader& shader : kBuiltinShaders)
            {
                file.nextPathID = shader.pathID;
                builder.AddObject(path, "", "Shader",
                                  {{"m_Name", shader.name}, {"m_Script", shader.text}, {"m_ShaderIsBaked", true}});
            }
        // The cookie's ID lies below the meshes'.
        if (GetDataFolderHooks().addBuiltinTextures)
            GetDataFolderHooks().addBuiltinTextures(builder, path);
        if (GetDataFolderHooks().addBuiltinMeshes)
            GetDataFolderHooks().addBuiltinMeshes(builder, path);
    }
}
} // namespace databuilder
