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

// Makes link point at target, replacing whatever link or file was there.
bool Link(const fs::path& target, const fs::path& link, std::string* error)
{
    std::error_code code;
    if (!fs::exists(target, code))
        return Fail(error, "Missing " + target.string());
    fs::create_directories(link.parent_path(), code);
    if (code)
        return Fail(error, "Cannot create " + link.parent_path().string() + ": " + code.message());
    if (fs::is_symlink(fs::symlink_status(link, code)) || fs::is_regular_file(fs::symlink_status(link, code)))
        fs::remove(link, code);
    fs::create_symlink(target, link, code);
    if (code)
        return Fail(error, "Cannot link " + link.string() + ": " + code.message());
    return true;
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

bool BuildMonoFolder(const std::string& dataFolder, std::string* error)
{
    const fs::path mono = fs::path(dataFolder) / kMonoFolderName;
    const fs::path prefix = ZARVO_MONO_PREFIX;

    if (!Link(ZARVO_MONO_RUNTIME_LIBRARY, mono / kMonoRuntimeLibraryName, error))
        return false;
    if (!Link(ZARVO_MONO_SHIM_LIBRARY, mono / kMonoShimLibraryName, error))
        return false;

    // The class libraries reach their native halves through the configuration's
    // "$mono_libdir" maps, which name the folder beside them: number formatting
    // and much of System need the native library, the others serve optional parts.
    if (!Link(prefix / "lib" / "libmono-native.so", mono / "lib" / "libmono-native.so", error))
        return false;
    for (const char* optional : {"libMonoPosixHelper.so", "libmono-btls-shared.so"})
    {
        std::error_code code;
        if (fs::exists(prefix / "lib" / optional, code) && !Link(prefix / "lib" / optional, mono / "lib" / optional, error))
            return false;
    }

    const fs::path installedLibraries = prefix / "lib" / "mono" / kClassLibraryProfile;
    const fs::path libraries = mono / "lib" / "mono" / kClassLibraryProfile;
    for (const std::string& library : GetMonoLayoutClassLibraries())
        if (!Link(installedLibraries / library, libraries / library, error))
            return false;

    // The runtime package keeps its configuration in the system's configuration folder.
    const fs::path installedConfig = prefix == "/usr" ? fs::path("/etc/mono") : prefix / "etc" / "mono";
    if (!Link(installedConfig / "config", mono / "etc" / "mono" / "config", error))
        return false;
    if (!Link(installedConfig / kClassLibraryProfile / "machine.config",
              mono / "etc" / "mono" / kClassLibraryProfile / "machine.config", error))
        return false;
    return true;
}

bool InstallEngineAssembly(const std::string& dataFolder, std::string* error)
{
    return Link(ZARVO_ENGINE_ASSEMBLY, fs::path(dataFolder) / kManagedFolderName / "ZarvoEngine.dll", error);
}
