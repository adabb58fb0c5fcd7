#pragma once
// A game's scripts in its data: C# sources compiled with mcs against the
// engine's managed assembly into the data folder's "Managed" folder, the
// scripting manager (its assembly names and scripts) in the main data file,
// and one MonoScript asset per script class in the file the game keeps it in.
//
//   databuilder::GameScriptsDescription scripts;
//   scripts.assemblies.push_back({"Assembly-CSharp.dll", {"Scripts/Mover.cs"}, {}});
//   scripts.scripts.push_back({"moverScript", "level0", "Mover", "", "Assembly-CSharp.dll", 0});
//   builder.AddGameScripts(scripts);           // the manager and the scripts, by name
//   builder.WriteDataFolder(folder);           // also compiles Managed/Assembly-CSharp.dll
//
// Behaviours then refer to a script by its name ("@moverScript").

#include <string>
#include <vector>

namespace databuilder
{
struct ScriptAssemblyDescription
{
    // The assembly's file name in "Managed" ("Assembly-CSharp.dll").
    std::string name;
    // C# source files.
    std::vector<std::string> sources;
    // Other assemblies it uses (the engine assembly is always referenced).
    std::vector<std::string> references;
};

struct ScriptDescription
{
    // The builder name of the MonoScript object.
    std::string name;
    // The file that holds it.
    std::string file;
    std::string className;
    std::string nameSpace;
    // Its assembly's file name; the first built assembly when empty.
    std::string assembly;
    int executionOrder = 0;
};

struct GameScriptsDescription
{
    // The file the scripting manager goes into.
    std::string managerFile = "mainData";
    std::vector<ScriptAssemblyDescription> assemblies;
    // Further assembly names the manager lists without building them.
    std::vector<std::string> assemblyNames;
    std::vector<ScriptDescription> scripts;
};

// Compiles the sources into outputPath with mcs (a library of the 4.5 profile,
// referencing engineAssembly and the given references). False with the
// compiler's output in error.
bool CompileScriptAssembly(const ScriptAssemblyDescription& assembly, const std::string& outputPath,
                           const std::string& engineAssembly, std::string* error);

// The same through a cache folder (BuildCache.h; empty: none): the compiler
// writes the same bytes for the same sources, references, engine assembly and
// compiler, so an assembly compiled before from all of them is copied instead.
// baseKey names the rest it depends on (the class libraries it compiles
// against). Failures are never kept. Checking, the compiler always runs and an
// assembly kept for the same inputs that differs from its output fails.
bool CompileScriptAssemblyKept(const std::string& cacheFolder, const std::string& baseKey,
                               const ScriptAssemblyDescription& assembly, const std::string& outputPath,
                               const std::string& engineAssembly, std::string* error, bool checking = false);
} // namespace databuilder
