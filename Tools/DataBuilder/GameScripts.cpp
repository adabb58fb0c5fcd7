/*
 * Turns a description of a game's C# scripts into MonoScript and MonoManager objects, and later
 * compiles the assemblies that hold those scripts. LoadScriptsDescription parses JSON into a
 * GameScriptsDescription and passes it to AddGameScripts, which creates the objects and remembers
 * assemblies and classes in members. CompileScriptAssemblies works from those members, so it has
 * to run afterwards; with no assembly remembered it succeeds at once. The compiler runs as a child
 * process, and CompileScriptAssemblyKept puts a cache keyed by the content of its inputs in front
 * of it.
 */
#include "Tools/DataBuilder/GameScripts.h"

#include "Tools/DataBuilder/AssemblyTypeNames.h"
#include "Tools/DataBuilder/BuildCache.h"
#include "Tools/DataBuilder/BuiltinResourceFiles.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

// POSIX leaves this declaration to the program. Passing it on gives the compiler the same PATH and
// MONO_ variables that CompileScriptAssemblyKept puts in its key.
extern char** environ;

using nlohmann::json;
namespace fs = std::filesystem;

namespace databuilder
{
namespace
{
// Where the build found the compiler; else it is looked up on PATH.
const char* CompilerProgram()
{
#ifdef ZARVO_MCS
    // An empty definition counts as no compiler found at build time and falls through to the PATH
    // name.
    if (ZARVO_MCS[0] != '\0')
        return ZARVO_MCS;
#endif
    return "mcs";
}

// Joins text only and does not touch the disk: base "proj" with "src/A.cs" gives "proj/src/A.cs",
// while "/x/A.cs" stays as it is. With an empty base, a relative path stays relative to the
// working directory.
std::string ResolveSource(const std::string& baseFolder, const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    return baseFolder.empty() ? path : baseFolder + "/" + path;
}

// A missing key is success and leaves out alone, so keys are optional. On a wrong entry the
// strings before it have already been appended: ["a", 1] fails with "a" in out.
bool GetStringList(const json& object, const char* key, std::vector<std::string>& out, std::string& error)
{
    if (!object.contains(key))
        return true;
    const json& list = object[key];
    if (!list.is_array())
    {
        error = std::string("\"") + key + "\" is a list of strings";
        return false;
    }
    for (const json& entry : list)
    {
        if (!entry.is_string())
        {
            error = std::string("\"") + key + "\" is a list of strings";
            return false;
        }
        out.push_back(entry.get<std::string>());
    }
    return true;
}

// A missing key keeps whatever default out holds, but a JSON null is present and not a string, so
// it is an error.
bool GetString(const json& object, const char* key, std::string& out, std::string& error)
{
    if (!object.contains(key))
        return true;
    if (!object[key].is_string())
    {
        error = std::string("\"") + key + "\" is a string";
        return false;
    }
    out = object[key].get<std::string>();
    return true;
}

// Catches misspelt keys, which the getters above would silently take as absent. Callers test
// is_object() first, because entry.key() throws for other kinds of value.
bool OnlyKeys(const json& object, std::initializer_list<const char*> keys, std::string& error)
{
    for (auto entry = object.begin(); entry != object.end(); ++entry)
    {
        bool known = false;
        for (const char* key : keys)
            known = known || entry.key() == key;
        if (!known)
        {
            error = "no key '" + entry.key() + "'";
            return false;
        }
    }
    return true;
}
} // namespace

// Runs the compiler and waits for it. Its messages go to a temporary file, not a pipe, so it
// cannot block on a full pipe while nobody reads. They reach the caller only when compilation
// fails, and error may be null.
bool CompileScriptAssembly(const ScriptAssemblyDescription& assembly, const std::string& outputPath,
                           const std::string& engineAssembly, std::string* error)
{
    if (assembly.sources.empty())
    {
        if (error)
            *error = "the assembly '" + assembly.name + "' has no sources";
        return false;
    }
    // The compiler gets its arguments as a vector, never through a shell: file
    // names are only ever file names.
    std::vector<std::string> arguments = {CompilerProgram(), "-nologo", "-target:library", "-debug-",
                                          "-r:" + engineAssembly};
    for (const std::string& reference : assembly.references)
        arguments.push_back("-r:" + reference);
    arguments.push_back("-out:" + outputPath);
    for (const std::string& source : assembly.sources)
        arguments.push_back(source);
    // argv points into the strings of arguments, so that vector must not change until the spawn is
    // done. The loop takes references because pointers into copies would dangle.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // The spawn call finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char logName[] = "/tmp/zarvo-mcs-XXXXXX";
    const int log = mkstemp(logName);
    if (log < 0)
    {
        if (error)
            *error = "cannot make a temporary file for the compiler's output";
        return false;
    }
    // The file has no name from here on but lives as long as a descriptor is open, so no return
    // path has to delete it.
    unlink(logName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams become duplicates of one descriptor and share its file offset, so output and
    // error messages follow each other instead of overwriting.
    posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    pid_t pid = 0;
    // The result is an error number, with 0 for success; errno is not the thing to test.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0)
        waitpid(pid, &status, 0);

    std::string output;
    char buffer[4096];
    // The child wrote through the same offset, which now stands at the end of its output. Without
    // the rewind the loop would read nothing.
    lseek(log, 0, SEEK_SET);
    for (ssize_t n; (n = read(log, buffer, sizeof(buffer))) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    close(log);

    // Tested only after the log is closed, so failure and success share one clean-up.
    if (spawned != 0)
    {
        if (error)
            *error = std::string("cannot run the C# compiler '") + argv[0] + "'";
        return false;
    }
    // A compiler killed by a signal has no exit code, so WIFEXITED has to come first. A program
    // that could not be executed may also show up here, as exit code 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        if (error)
            *error = "compiling '" + assembly.name + "' failed:\n" + output;
        return false;
    }
    return true;
}

// Takes the assembly from the cache when an entry has the same key, otherwise compiles and stores
// the result. Whenever no key can be made it just compiles. With checking set it compiles even on
// a hit and fails if the kept bytes differ from the new ones.
bool CompileScriptAssemblyKept(const std::string& cacheFolder, const std::string& baseKey,
                               const ScriptAssemblyDescription& assembly, const std::string& outputPath,
                               const std::string& engineAssembly, std::string* error, bool checking)
{
    if (cacheFolder.empty() || baseKey.empty())
        return CompileScriptAssembly(assembly, outputPath, engineAssembly, error);
    ContentKey key("compiled assembly 1");
    key.Add(baseKey);
    // The compiler: its program (a script naming the runtime and the compiler's
    // own assembly by their paths, or the compiler itself), what it names, and
    // the runtime's options from the environment.
    std::string compiler = CompilerProgram();
    // Mirrors the search posix_spawnp makes for a name without a slash. With PATH
    // "/usr/local/bin:/usr/bin" and the program only in the second folder, "mcs" becomes
    // "/usr/bin/mcs", whose bytes can then go into the key.
    if (compiler.find('/') == std::string::npos)
    {
        const char* path = std::getenv("PATH");
        std::stringstream folders(path ? path : "");
        for (std::string folder; std::getline(folders, folder, ':');)
        {
            // The error_code form makes an unreadable folder count as not having the file, where
            // the other form would throw.
            std::error_code code;
            if (!folder.empty() && fs::is_regular_file(fs::path(folder) / compiler, code))
            {
                compiler = (fs::path(folder) / compiler).string();
                break;
            }
        }
    }
    std::string program;
    // Used here as a plain file reader. If the compiler cannot be read its version cannot be part
    // of the key, so the cache is bypassed.
    if (!ReadCacheEntry(compiler, program))
        return CompileScriptAssembly(assembly, outputPath, engineAssembly, error);
    key.Add(program);
    // In a script such as "#!/bin/sh" followed by "exec /usr/bin/mono /usr/lib/mcs.exe", the two
    // absolute paths are added if they are files. The first word begins with '#', so the shell is
    // not.
    if (program.compare(0, 2, "#!") == 0)
    {
        std::stringstream words(program);
        for (std::string word; words >> word;)
        {
            std::error_code code;
            if (word[0] == '/' && fs::is_regular_file(word, code))
                key.AddFile(word);
        }
    }
    for (const char* variable : {"MONO_OPTIONS", "MONO_PATH", "MONO_ENV_OPTIONS"})
    {
        const char* value = std::getenv(variable);
        // The "=" keeps a variable set to nothing ("=") apart from one that is not set ("").
        key.Add(value ? std::string("=") + value : std::string());
    }
    // What it is given: the arguments CompileScriptAssembly passes, then every input by name and bytes.
    key.Add("-nologo -target:library -debug-");
    key.Add(assembly.name);
    key.AddFile(engineAssembly);
    for (const std::vector<std::string>* inputs : {&assembly.references, &assembly.sources})
    {
        // The counts mark where one list ends: references a, b with source c give 2 and 1, while
        // reference a with sources b, c gives 1 and 2, so the two keys differ.
        key.Add(std::to_string(inputs->size()));
        for (const std::string& input : *inputs)
        {
            // Only the last part of the path is added, so the same project in another folder can
            // still use its entries.
            key.Add(fs::path(input).filename().string());
            key.AddFile(input);
        }
    }
    const std::string hex = key.Hex();
    if (hex.empty())
        return CompileScriptAssembly(assembly, outputPath, engineAssembly, error);
    const std::string entry = cacheFolder + "/assemblies/" + hex;
    std::string kept;
    std::vector<AssemblyTypeName> types;
    // An empty entry counts as not found.
    const bool found = ReadCacheEntry(entry, kept) && !kept.empty();
    if (found && !checking)
    {
        std::error_code code;
        // An assembly from an earlier build may already be at outputPath.
        fs::copy_file(entry, outputPath, fs::copy_options::overwrite_existing, code);
        // Only a whole assembly is taken: a damaged entry is compiled again.
        if (!code && ReadAssemblyTypeNames(outputPath, types, nullptr))
            return true;
    }
    if (!CompileScriptAssembly(assembly, outputPath, engineAssembly, error))
        return false;
    std::string made;
    // The compile has succeeded by now, so failing to read the result back only costs the cache
    // entry.
    if (!ReadCacheEntry(outputPath, made))
        return true;
    if (checking && found && kept != made)
    {
        if (error)
            *error = "the kept '" + assembly.name + "' (" + entry + ") differs from the compiler's";
        return false;
    }
    // A damaged entry was found but differs from the fresh bytes, so it is replaced here; an
    // identical one is not written again.
    if (!found || kept != made)
        WriteCacheEntry(entry, made);
    return true;
}

// Adds one MonoScript per script, then the MonoManager that lists them. The files named must
// already be described. A failure part way leaves what was added before it in place.
bool DataBuilder::AddGameScripts(const GameScriptsDescription& scripts)
{
    if (!FindFile(scripts.managerFile))
        return Error("game scripts: the scripting manager's file '" + scripts.managerFile + "' is not described");

    // Index 0 is the engine assembly and index 1 a name the player never loads.
    json assemblyNames = json::array({"ZarvoEngine.dll", ""});
    // Holds every name already in assemblyNames. Starting with the two fixed ones means a game
    // assembly called "ZarvoEngine.dll" is refused as a duplicate.
    std::set<std::string> listed = {"ZarvoEngine.dll", ""};
    for (const ScriptAssemblyDescription& assembly : scripts.assemblies)
    {
        // CompileScriptAssemblies appends the name to the "Managed/" folder, so it must not
        // contain folders itself.
        if (assembly.name.empty() || assembly.name.find('/') != std::string::npos)
            return Error("game scripts: an assembly needs a plain file name ('" + assembly.name + "')");
        if (!listed.insert(assembly.name).second)
            return Error("game scripts: the assembly '" + assembly.name + "' is listed twice");
        assemblyNames.push_back(assembly.name);
        ScriptAssemblyDescription resolved = assembly;
        for (std::string& source : resolved.sources)
            source = ResolveSource(m_BaseFolder, source);
        for (std::string& reference : resolved.references)
            reference = ResolveSource(m_BaseFolder, reference);
        m_ScriptAssemblies.push_back(resolved);
    }
    // Names listed without sources. Repeats are skipped here, not refused: assembly A.dll with
    // names A.dll and B.dll gives "ZarvoEngine.dll", "", "A.dll", "B.dll".
    for (const std::string& name : scripts.assemblyNames)
        if (listed.insert(name).second)
            assemblyNames.push_back(name);

    json scriptReferences = json::array();
    for (const ScriptDescription& script : scripts.scripts)
    {
        if (script.name.empty())
            return Error("game scripts: every script needs a name (the class '" + script.className + "' has none)");
        if (!FindFile(script.file))
            return Error("game scripts: the script '" + script.name + "' goes into '" + script.file +
                         "', which is not described");
        std::string assembly = script.assembly;
        // A script that names no assembly belongs to the first one listed; with none listed the
        // name stays empty.
        if (assembly.empty() && !scripts.assemblies.empty())
            assembly = scripts.assemblies.front().name;
        const json fields = {{"m_Name", script.className},          {"m_ClassName", script.className},
                             {"m_Namespace", script.nameSpace},     {"m_AssemblyName", assembly},
                             {"m_ExecutionOrder", script.executionOrder}};
        if (!AddObject(script.file, script.name, "MonoScript", fields))
            return false;
        // The copy carries the assembly name settled above, since CompileScriptAssemblies matches
        // classes to assemblies by it.
        ScriptDescription checked = script;
        checked.assembly = assembly;
        m_ScriptClasses.push_back(checked);
        m_ScriptsByName[script.name] = checked;
        scriptReferences.push_back("@" + script.name);
    }
    // The player adds its permission dialog by class name, which finds only listed scripts.
    if (FindObject(kUserAuthorizationDialogScript))
        scriptReferences.push_back(std::string("@") + kUserAuthorizationDialogScript);
    // Comes last because both lists have to be complete when the manager is created.
    return AddObject(scripts.managerFile, "", "MonoManager",
                     {{"m_Scripts", scriptReferences}, {"m_AssemblyNames", assemblyNames}}) != nullptr;
}

// The counterpart for classes of the engine assembly. They are kept apart from m_ScriptClasses, so
// the class check after compiling does not cover them, and this call does not put them in the
// manager's list. Returns null, with nothing recorded, when the object cannot be added.
BuilderObject* DataBuilder::AddEngineScript(const std::string& file, const std::string& name,
                                            const std::string& className, const std::string& nameSpace)
{
    const json fields = {{"m_Name", className},
                         {"m_ClassName", className},
                         {"m_Namespace", nameSpace},
                         {"m_AssemblyName", "ZarvoEngine.dll"}};
    BuilderObject* object = AddObject(file, name, "MonoScript", fields);
    // The braces fill fields by position, and most are strings, so a swapped pair would still
    // compile.
    if (object)
        m_EngineScripts[name] = {name, file, className, nameSpace, "ZarvoEngine.dll", 0};
    return object;
}

// Everything is parsed into a local description before AddGameScripts runs, so malformed JSON
// values are reported before any object is added.
bool DataBuilder::LoadScriptsDescription(const json& description)
{
    std::string error;
    // When the value is not an object, OnlyKeys is not reached and error stays empty; the message
    // then ends without the ": " detail.
    if (!description.is_object() ||
        !OnlyKeys(description, {"managerFile", "assemblies", "assemblyNames", "classes"}, error))
        return Error("\"scripts\" is an object with \"managerFile\", \"assemblies\", \"assemblyNames\" and \"classes\"" +
                     (error.empty() ? std::string() : ": " + error));

    GameScriptsDescription scripts;
    if (!GetString(description, "managerFile", scripts.managerFile, error) ||
        !GetStringList(description, "assemblyNames", scripts.assemblyNames, error))
        return Error("scripts: " + error);
    if (description.contains("assemblies"))
    {
        if (!description["assemblies"].is_array())
            return Error("scripts: \"assemblies\" is a list");
        for (const json& spec : description["assemblies"])
        {
            ScriptAssemblyDescription assembly;
            if (!spec.is_object() || !OnlyKeys(spec, {"name", "sources", "references"}, error) ||
                !GetString(spec, "name", assembly.name, error) ||
                !GetStringList(spec, "sources", assembly.sources, error) ||
                !GetStringList(spec, "references", assembly.references, error))
                return Error("scripts: an assembly is {\"name\", \"sources\", \"references\"}" +
                             (error.empty() ? std::string() : ": " + error));
            scripts.assemblies.push_back(assembly);
        }
    }
    if (description.contains("classes"))
    {
        if (!description["classes"].is_array())
            return Error("scripts: \"classes\" is a list");
        for (const json& spec : description["classes"])
        {
            ScriptDescription script;
            if (!spec.is_object() ||
                !OnlyKeys(spec, {"name", "file", "class", "namespace", "assembly", "executionOrder"}, error) ||
                !GetString(spec, "name", script.name, error) || !GetString(spec, "file", script.file, error) ||
                !GetString(spec, "class", script.className, error) ||
                !GetString(spec, "namespace", script.nameSpace, error) ||
                !GetString(spec, "assembly", script.assembly, error))
                return Error("scripts: a class is {\"name\", \"file\", \"class\", \"namespace\", \"assembly\", "
                             "\"executionOrder\"}" +
                             (error.empty() ? std::string() : ": " + error));
            if (spec.contains("executionOrder"))
            {
                int64_t order = 0;
                // The range is checked while the value is 64 bits wide, so the cast below loses
                // nothing; 3000000000 is above INT32_MAX and is refused.
                if (!GetJsonInteger(spec["executionOrder"], INT32_MIN, INT32_MAX, order))
                    return Error("scripts: the class '" + script.className +
                                 "': \"executionOrder\" is a 32-bit integer, not " + spec["executionOrder"].dump());
                script.executionOrder = static_cast<int>(order);
            }
            scripts.scripts.push_back(script);
        }
    }
    return AddGameScripts(scripts);
}

// Compiles each remembered assembly into the folder's "Managed" and checks that the scripts'
// classes are in it. A failed assembly does not stop the loop, so one run reports the problems of
// them all, and the result is false if there was one.
bool DataBuilder::CompileScriptAssemblies(const std::string& folder)
{
    if (m_ScriptAssemblies.empty())
        return true;
    const DataFolderHooks& hooks = GetDataFolderHooks();
    // This hook is required, while compileScriptAssembly below is optional and replaces the direct
    // compiler call when set.
    if (!hooks.engineAssemblyPath)
        return Error("this data builder cannot compile scripts (it does not know the engine assembly)");
    const std::string engineAssembly = hooks.engineAssemblyPath();
    std::error_code code;
    // A folder that already exists is not an error here.
    fs::create_directories(fs::path(folder) / "Managed", code);
    if (code)
        return Error("cannot create '" + folder + "/Managed': " + code.message());
    bool ok = true;
    for (const ScriptAssemblyDescription& assembly : m_ScriptAssemblies)
    {
        std::string error;
        const std::string output = folder + "/Managed/" + assembly.name;
        const bool compiled = hooks.compileScriptAssembly
                                  ? hooks.compileScriptAssembly(assembly, output, engineAssembly, &error)
                                  : CompileScriptAssembly(assembly, output, engineAssembly, &error);
        if (!compiled)
        {
            ok = Error(error);
            continue;
        }
        // A script whose class the assembly lacks would only fail in the player.
        std::vector<AssemblyTypeName> types;
        if (!ReadAssemblyTypeNames(output, types, &error))
        {
            ok = Error(error);
            continue;
        }
        for (const ScriptDescription& script : m_ScriptClasses)
        {
            if (script.assembly != assembly.name)
                continue;
            bool found = false;
            // Name and namespace must both match: class "Player" in namespace "Game" is not
            // satisfied by a "Player" without a namespace.
            for (const AssemblyTypeName& type : types)
                found = found || (type.name == script.className && type.nameSpace == script.nameSpace);
            if (!found)
                ok = Error("game scripts: the script '" + script.name + "' names the class '" +
                           (script.nameSpace.empty() ? "" : script.nameSpace + ".") + script.className +
                           "', which the compiled '" + assembly.name + "' does not define");
        }
    }
    return ok;
}
} // namespace databuilder
