#include "Tools/MonoLayout/MonoLayout.h"

#include "Runtime/Mono/MonoLoader.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
// The runtime's class-library profile: the only one the runtime package installs.
constexpr const char* kClassLibraryProfile = "4.5";

bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

// Puts a copy of source at destination, replacing whatever was there. A
// symbolic link left by an older layout is removed first, never written through.
bool Copy(const fs::path& source, const fs::path& destination, std::string* error)
{
    std::error_code code;
    if (!fs::exists(source, code))
        return Fail(error, "Missing " + source.string());
    fs::create_directories(destination.parent_path(), code);
    if (code)
        return Fail(error, "Cannot create " + destination.parent_path().string() + ": " + code.message());
    const fs::file_status existing = fs::symlink_status(destination, code);
    if (fs::is_symlink(existing) || fs::is_regular_file(existing))
        fs::remove(destination, code);
    fs::copy_file(source, destination, code);
    if (code)
        return Fail(error, "Cannot copy " + source.string() + " to " + destination.string() + ": " + code.message());
    return true;
}

// Where a class library goes inside "<mono>/lib/mono": the stock runtime finds
// every library but mscorlib.dll in the global assembly cache, never in the
// profile folder, so one the installation keeps there (its profile entry is a
// link into "../gac/...") goes to the same place in ours.
fs::path ClassLibraryPlace(const fs::path& installedProfile, const std::string& library)
{
    std::error_code code;
    const fs::path installed = installedProfile / library;
    if (fs::is_symlink(fs::symlink_status(installed, code)))
    {
        const fs::path target = fs::read_symlink(installed, code);
        if (!code && target.is_relative() && target.begin() != target.end() && *target.begin() == "..")
            return fs::path(kClassLibraryProfile) / target;
    }
    return fs::path(kClassLibraryProfile) / library;
}
} // namespace

const std::vector<std::string>& GetMonoLayoutClassLibraries()
{
    static const std::vector<std::string> libraries = {
        "mscorlib.dll",      "System.dll",          "System.Core.dll",     "System.Xml.dll",
        "System.Configuration.dll", "System.Security.dll", "System.Numerics.dll", "Mono.Security.dll",
    };
    return libraries;
}

const char* GetBuiltEngineAssemblyPath()
{
    return ZARVO_ENGINE_ASSEMBLY;
}

const char* GetBuiltRuntimeShimPath()
{
    return ZARVO_MONO_SHIM_LIBRARY;
}

const char* GetBuiltCorlibImagePath()
{
    return ZARVO_MONO_CORLIB_AOT;
}

std::vector<std::string> GetMonoLayoutKeyFiles()
{
    const fs::path prefix = ZARVO_MONO_PREFIX;
    const fs::path installedProfile = prefix / "lib" / "mono" / kClassLibraryProfile;
    std::vector<std::string> files = {ZARVO_MONO_RUNTIME_LIBRARY, ZARVO_MONO_SHIM_LIBRARY};
    for (const std::string& library : GetMonoLayoutClassLibraries())
        files.push_back((prefix / "lib" / "mono" / ClassLibraryPlace(installedProfile, library)).lexically_normal());
    return files;
}

bool BuildMonoFolder(const std::string& dataFolder, std::string* error)
{
    const fs::path mono = fs::path(dataFolder) / kMonoFolderName;
    const fs::path prefix = ZARVO_MONO_PREFIX;

    if (!Copy(ZARVO_MONO_RUNTIME_LIBRARY, mono / kMonoRuntimeLibraryName, error))
        return false;
    if (!Copy(ZARVO_MONO_SHIM_LIBRARY, mono / kMonoShimLibraryName, error))
        return false;

    // The class libraries reach their native halves through the configuration's
    // "$mono_libdir" maps, which name the folder beside them: number formatting
    // and much of System need the native library, the others serve optional parts.
    if (!Copy(prefix / "lib" / "libmono-native.so", mono / "lib" / "libmono-native.so", error))
        return false;
    for (const char* optional : {"libMonoPosixHelper.so", "libmono-btls-shared.so"})
    {
        std::error_code code;
        if (fs::exists(prefix / "lib" / optional, code) && !Copy(prefix / "lib" / optional, mono / "lib" / optional, error))
            return false;
    }

    const fs::path installedProfile = prefix / "lib" / "mono" / kClassLibraryProfile;
    for (const std::string& library : GetMonoLayoutClassLibraries())
    {
        const fs::path place = ClassLibraryPlace(installedProfile, library);
        if (!Copy(prefix / "lib" / "mono" / place, (mono / "lib" / "mono" / place).lexically_normal(), error))
            return false;
    }
    // The runtime takes "<assembly>.so" beside an assembly as its code compiled
    // ahead of time, when it was made from that assembly by this runtime.
    const fs::path corlibImage = mono / "lib" / "mono" / kClassLibraryProfile / "mscorlib.dll.so";
    if (*GetBuiltCorlibImagePath())
    {
        if (!Copy(GetBuiltCorlibImagePath(), corlibImage, error))
            return false;
    }
    else
    {
        // One left by a layout made with another build would not match.
        std::error_code code;
        fs::remove(corlibImage, code);
    }

    // The runtime package keeps its configuration in the system's configuration folder.
    const fs::path installedConfig = prefix == "/usr" ? fs::path("/etc/mono") : prefix / "etc" / "mono";
    if (!Copy(installedConfig / "config", mono / "etc" / "mono" / "config", error))
        return false;
    if (!Copy(installedConfig / kClassLibraryProfile / "machine.config",
              mono / "etc" / "mono" / kClassLibraryProfile / "machine.config", error))
        return false;
    return true;
}

bool InstallEngineAssembly(const std::string& dataFolder, std::string* error)
{
    return Copy(ZARVO_ENGINE_ASSEMBLY, fs::path(dataFolder) / kManagedFolderName / "ZarvoEngine.dll", error);
}
