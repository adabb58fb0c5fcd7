// The data builder program:
//
//   DataBuilder build DESCRIPTION.json DATA_FOLDER     writes the described data folder
//   DataBuilder file DESCRIPTION.json FILE OUTPUT      writes one described file (and its resource images)
//   DataBuilder dump [--builtin] [--no-fields] [--no-type-trees] FILE
//                                                      prints a file as the engine reads it
//                                                      (a streamed web file: header and directory)
//   DataBuilder types                                  lists the type names layouts may use
//   DataBuilder builtin-resources                      makes the built-in resource files once, into the cache
//   DataBuilder --help                                 prints the usage
//
// Exit status 0 on success, 1 on a refused description or file, 2 on wrong arguments.

#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/Input/KeyNames.h"
#include "Tools/DataBuilder/AssetFileDump.h"
#include "Tools/DataBuilder/BuildCache.h"
#include "Tools/DataBuilder/BuiltinResourceFiles.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/ScriptFieldsCache.h"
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

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    "  DataBuilder builtin-resources                      make the built-in resource files once, into the cache\n"
    "  DataBuilder --help                                 print this text\n"
    "\n"
    "A description is one JSON object of files, objects, scripts and the Managed and\n"
    "Mono folders; its format is described in Tools/DataBuilder/README.md of the\n"
    "source tree (\"Descriptions\"). Exit status: 0 done, 1 the description or the\n"
    "file was refused (the reasons on standard error), 2 wrong arguments.\n"
    "\n"
    "What depends only on this program, the installed scripting runtime and a\n"
    "game's scripts (the built-in resource files, compiled assemblies, script\n"
    "fields) is made once and kept in the folder ZARVO_DATABUILDER_CACHE names\n"
    "(empty: nothing is kept; ZARVO_DATABUILDER_CACHE_CHECK=1 makes everything\n"
    "again and fails where the kept bytes differ), by default:\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    std::fprintf(stderr, "  %s\n", ZARVO_DATABUILDER_CACHE_FOLDER);
    return 2;
}

namespace fs = std::filesystem;

std::string CacheFolder()
{
    return databuilder::BuildCacheFolder(ZARVO_DATABUILDER_CACHE_FOLDER);
}

// ZARVO_DATABUILDER_CACHE_CHECK=1: everything is made again and compared with
// what the cache holds for it; a difference fails the build.
bool CheckingCache()
{
    const char* check = std::getenv("ZARVO_DATABUILDER_CACHE_CHECK");
    return check && std::strcmp(check, "1") == 0;
}

// What every kept result of this program depends on besides its own inputs:
// the program's code, the engine assembly and the scripting runtime it lays
// out. False when one of them cannot be named: nothing is kept then.
const std::string& ProgramAndRuntimeDigest()
{
    static const std::string digest = [] {
        const std::string program = databuilder::ProgramBuildID();
        databuilder::ContentKey made("program and runtime 1");
        made.Add(program);
        made.AddFile(GetBuiltEngineAssemblyPath());
        for (const std::string& file : GetMonoLayoutKeyFiles())
            made.AddFile(file);
        return program.empty() || !made.IsValid() ? std::string() : made.Hex();
    }();
    return digest;
}

bool AddProgramAndRuntime(databuilder::ContentKey& key)
{
    key.Add(ProgramAndRuntimeDigest());
    return !ProgramAndRuntimeDigest().empty();
}

// The cache folder of this program's built-in resource files; empty without a cache.
std::string BuiltinResourcesEntry()
{
    const std::string cache = CacheFolder();
    if (cache.empty())
        return std::string();
    databuilder::ContentKey key("builtin resources 1");
    if (!AddProgramAndRuntime(key) || !key.AddFile(databuilder::GetBuiltinFontFile()))
        return std::string();
    const std::string hex = key.Hex();
    return hex.empty() ? std::string() : cache + "/builtin-" + hex;
}

bool HasBuiltinResourceCopies(const std::string& entry)
{
    std::error_code code;
    for (const char* file : {databuilder::kDefaultResourcesFile, databuilder::kBuiltinExtraResourcesFile})
        if (!fs::is_regular_file(fs::path(entry) / fs::path(file).filename(), code))
            return false;
    return true;
}

// Runs "builtin-resources" in a process of its own: the files are made from a
// description of their own, never from what a game's build holds.
void MakeBuiltinResourceCopies()
{
    char program[] = "/proc/self/exe";
    char name[] = "DataBuilder";
    char command[] = "builtin-resources";
    char* argv[] = {name, command, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawn(&child, program, &actions, nullptr, argv, environ) == 0)
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    posix_spawn_file_actions_destroy(&actions);
}

std::string BuiltinResourceCopies()
{
    const std::string entry = BuiltinResourcesEntry();
    if (entry.empty())
        return std::string();
    if (!HasBuiltinResourceCopies(entry))
        MakeBuiltinResourceCopies();
    return HasBuiltinResourceCopies(entry) ? entry : std::string();
}

// Checking: the built-in files this build made against those the cache holds.
int CheckBuiltinResourceCopies(const std::string& dataFolder)
{
    const std::string entry = BuiltinResourcesEntry();
    if (entry.empty() || !HasBuiltinResourceCopies(entry))
        return 0;
    for (const char* file : {databuilder::kDefaultResourcesFile, databuilder::kBuiltinExtraResourcesFile})
    {
        std::string made, kept;
        const fs::path built = fs::path(dataFolder) / file;
        if (!databuilder::ReadCacheEntry(built.string(), made))
            continue;
        databuilder::ReadCacheEntry((fs::path(entry) / fs::path(file).filename()).string(), kept);
        if (made != kept)
        {
            std::fprintf(stderr, "DataBuilder: the kept '%s' in '%s' differs from the one this build made\n",
                         file, entry.c_str());
            return 1;
        }
    }
    return 0;
}

bool DescribeScriptFieldsOnce(const databuilder::ScriptFieldsRequest& request, TypeTree& fields,
                              std::vector<UInt8>& bytes, std::string* error)
{
    static databuilder::ScriptFieldsCache cache(
        CacheFolder().empty() ? std::string() : CacheFolder() + "/fields", AddProgramAndRuntime,
        [](const databuilder::ScriptFieldsRequest& described, TypeTree& tree, std::vector<UInt8>& data,
           std::string* why) {
            return DescribeScriptFields(described.assemblyPaths, described.assemblyName, described.nameSpace,
                                        described.className, tree, data, why);
        });
    cache.SetChecking(CheckingCache());
    return cache.Describe(request, fields, bytes, error);
}

void InstallHooks(bool builtinCopies)
{
    databuilder::DataFolderHooks hooks;
    hooks.buildMonoFolder = [](const std::string& folder, std::string* error) { return BuildMonoFolder(folder, error); };
    hooks.installEngineAssembly = [](const std::string& folder, std::string* error) {
        return InstallEngineAssembly(folder, error);
    };
    hooks.engineAssemblyPath = [] { return std::string(GetBuiltEngineAssemblyPath()); };
    hooks.describeScriptFields = DescribeScriptFieldsOnce;
    hooks.compileScriptAssembly = [](const databuilder::ScriptAssemblyDescription& assembly,
                                     const std::string& output, const std::string& engineAssembly,
                                     std::string* error) {
        return databuilder::CompileScriptAssemblyKept(CacheFolder(), ProgramAndRuntimeDigest(), assembly, output,
                                                      engineAssembly, error, CheckingCache());
    };
    if (builtinCopies && !CheckingCache())
        hooks.builtinResourceCopies = BuiltinResourceCopies;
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
        std::printf("  %s\n", ZARVO_DATABUILDER_CACHE_FOLDER);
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

    if (command == "builtin-resources" && argc == 2)
    {
        const std::string entry = BuiltinResourcesEntry();
        if (entry.empty())
        {
            std::fputs("DataBuilder: there is no cache to keep the built-in resource files in "
                       "(ZARVO_DATABUILDER_CACHE is empty, or this program has no build ID)\n",
                       stderr);
            return 1;
        }
        if (!HasBuiltinResourceCopies(entry))
        {
            // A folder that cannot be made is found before the files are.
            std::error_code code;
            fs::create_directories(entry, code);
            if (code)
            {
                std::fprintf(stderr, "DataBuilder: cannot make '%s': %s\n", entry.c_str(), code.message().c_str());
                return 1;
            }
            InstallHooks(false);
            databuilder::DataBuilder builder;
            InitializePhysics();
            const std::string staging = entry + "/.made-" + std::to_string(getpid());
            if (!builder.LoadDescriptionText("{\"builtinResources\": true}", "") || !builder.WriteDataFolder(staging))
                return Fail(builder);
            // Each file is renamed into place whole: a build reading the folder meanwhile finds it or not.
            for (const fs::directory_entry& made : fs::directory_iterator(fs::path(staging) / "Resources", code))
                fs::rename(made.path(), fs::path(entry) / made.path().filename(), code);
            fs::remove_all(staging, code);
            if (!HasBuiltinResourceCopies(entry))
            {
                std::fprintf(stderr, "DataBuilder: cannot keep the built-in resource files in '%s'\n", entry.c_str());
                return 1;
            }
        }
        std::printf("%s\n", entry.c_str());
        return 0;
    }

    if (command == "build" && argc == 4)
    {
        InstallHooks(true);
        databuilder::DataBuilder builder;
        // Physics settings are written back from the physics kit, as the player holds them.
        InitializePhysics();
        if (!builder.LoadDescriptionFile(argv[2]) || !builder.WriteDataFolder(argv[3]))
            return Fail(builder);
        return CheckingCache() ? CheckBuiltinResourceCopies(argv[3]) : 0;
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
