// The data builder program:
//
//   DataBuilder build DESCRIPTION.json DATA_FOLDER     writes the described data folder
//   DataBuilder file DESCRIPTION.json FILE OUTPUT      writes one described file (and its resource images)
//   DataBuilder dump [--builtin] [--no-fields] [--no-type-trees] FILE
//                                                      prints a file as the engine reads it
//                                                      (a streamed web file: header and directory)
//   DataBuilder types                                  lists the type names layouts may use
//   DataBuilder --help                                 prints the usage
//
// Exit status 0 on success, 1 on a refused description or file, 2 on wrong arguments.

#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/Input/KeyNames.h"
#include "Tools/DataBuilder/AssetFileDump.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/TypeNodeFactory.h"
#include "Tools/DataBuilder/Program/WebStreamDump.h"
#include "Tools/DataBuilder/Fonts/FontDescription.h"
#include "Tools/DataBuilder/Audio/AudioDescription.h"
#include "Tools/DataBuilder/Clips/ClipDescription.h"
#include "Tools/DataBuilder/Animator/AvatarDescription.h"
#include "Tools/DataBuilder/Animator/ControllerDescription.h"
#include "Tools/DataBuilder/ComputeShaders/ComputeShaderDescription.h"
#include "Tools/DataBuilder/Lighting/LightProbesDescription.h"
#include "Tools/DataBuilder/Meshes/MeshDescription.h"
#include "Tools/DataBuilder/Navigation/Description/NavMeshDescription.h"
#include "Tools/DataBuilder/Occlusion/OcclusionDescription.h"
#include "Tools/DataBuilder/Substance/SubstanceDescription.h"
#include "Tools/DataBuilder/Terrain/TerrainDescription.h"
#include "Tools/DataBuilder/Textures/SpriteDescription.h"
#include "Tools/DataBuilder/Textures/TextureDescription.h"
#include "Tools/MonoLayout/MonoLayout.h"
#include "Tools/MonoLayout/ScriptFieldLayout.h"

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The scripting runtime that describes script classes keeps its own
// allocations until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libmonosgen-2.0.so\n";
}
#endif

namespace
{
const char kUsage[] =
    "usage:\n"
    "  DataBuilder build DESCRIPTION.json DATA_FOLDER     write the described data folder\n"
    "  DataBuilder file DESCRIPTION.json FILE OUTPUT      write one described file (and its resource images)\n"
    "  DataBuilder dump [--builtin] [--no-fields] [--no-type-trees] FILE\n"
    "                                                     print a file as the engine reads it\n"
    "  DataBuilder types                                  list the type names layouts may use\n"
    "  DataBuilder --help                                 print this text\n"
    "\n"
    "A description is one JSON object of files, objects, scripts and the Managed and\n"
    "Mono folders; its format is described in Tools/DataBuilder/README.md of the\n"
    "source tree (\"Descriptions\"). Exit status: 0 done, 1 the description or the\n"
    "file was refused (the reasons on standard error), 2 wrong arguments.\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

void InstallHooks()
{
    databuilder::DataFolderHooks hooks;
    hooks.buildMonoFolder = [](const std::string& folder, std::string* error) { return BuildMonoFolder(folder, error); };
    hooks.installEngineAssembly = [](const std::string& folder, std::string* error) {
        return InstallEngineAssembly(folder, error);
    };
    hooks.engineAssemblyPath = [] { return std::string(GetBuiltEngineAssemblyPath()); };
    hooks.describeScriptFields = [](const databuilder::ScriptFieldsRequest& request, TypeTree& fields,
                                    std::vector<UInt8>& bytes, std::string* error) {
        return DescribeScriptFields(request.assemblyPaths, request.assemblyName, request.nameSpace,
                                    request.className, fields, bytes, error);
    };
    databuilder::SetDataFolderHooks(hooks);
    databuilder::InstallTextureDescriptions();
    databuilder::InstallSpriteDescriptions();
    databuilder::InstallMeshDescriptions();
    databuilder::InstallAudioDescriptions();
    databuilder::InstallClipDescriptions();
    databuilder::InstallControllerDescriptions();
    databuilder::InstallAvatarDescriptions();
    databuilder::InstallFontDescriptions();
    databuilder::InstallComputeShaderDescriptions();
    databuilder::InstallLightProbesDescriptions();
    databuilder::InstallOcclusionDescriptions();
    databuilder::InstallNavMeshDescriptions();
    databuilder::InstallSubstanceDescriptions();
    databuilder::InstallTerrainDescriptions();
}

int Fail(const databuilder::DataBuilder& builder)
{
    std::fputs(builder.GetErrorText().c_str(), stderr);
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    // Axes store their keys by name: without the key table the input
    // manager's default axes would be written with no keys at all.
    CreateKeyNameMaps();
    if (command == "--help" || command == "-h" || command == "help")
    {
        std::fputs(kUsage, stdout);
        return 0;
    }

    if (command == "dump")
    {
        databuilder::DumpOptions options;
        const char* path = nullptr;
        for (int i = 2; i < argc; ++i)
        {
            if (std::strcmp(argv[i], "--builtin") == 0)
                options.builtinResources = true;
            else if (std::strcmp(argv[i], "--no-fields") == 0)
                options.fields = false;
            else if (std::strcmp(argv[i], "--no-type-trees") == 0)
                options.typeTrees = false;
            else if (path == nullptr)
                path = argv[i];
            else
                return Usage();
        }
        if (path == nullptr)
            return Usage();
        std::string text;
        std::vector<std::uint8_t> bytes;
        {
            std::ifstream stream(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        }
        // Scene settings say what the occlusion runtime reads of their data.
        databuilder::InstallOcclusionDescriptions();
        // Archives list their packages' graphs.
        databuilder::InstallSubstanceDescriptions();
        // Streamed web files print their header and directory instead.
        const bool readable = IsWebStreamFile(bytes) ? DumpWebStreamFile(bytes, text)
                                                    : databuilder::DumpAssetFile(path, text, options);
        std::fputs(text.c_str(), stdout);
        return readable ? 0 : 1;
    }

    if (command == "types" && argc == 2)
    {
        for (const std::string& name : databuilder::GetRegisteredTypeNames())
            std::printf("%s\n", name.c_str());
        std::printf("PPtr<Class>\nvector<T>\nset<T>\nmap<K,V>\npair<A,B>\n");
        return 0;
    }

    if (command == "build" && argc == 4)
    {
        InstallHooks();
        databuilder::DataBuilder builder;
        // Physics settings are written back from the physics kit, as the player holds them.
        InitializePhysics();
        if (!builder.LoadDescriptionFile(argv[2]) || !builder.WriteDataFolder(argv[3]))
            return Fail(builder);
        return 0;
    }

    if (command == "file" && argc == 5)
    {
        databuilder::DataBuilder builder;
        InitializePhysics();
        if (!builder.LoadDescriptionFile(argv[2]) || !builder.WriteFile(argv[3], argv[4]))
            return Fail(builder);
        return 0;
    }
    return Usage();
}
