// The least a program does to run scripts from a game's data folder: start the
// scripting runtime from the folder's "Mono" and load the game's assemblies,
// then note the time (nanoseconds of CLOCK_REALTIME) in the file named by
// $ZARVO_FIRST_UPDATE_FILE. The start-up benchmark times the player against it.
//
//   MonoStartupPeer <data folder>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace
{
template <typename Function>
Function Find(void* library, const char* name)
{
    void* address = dlsym(library, name);
    if (!address)
    {
        std::fprintf(stderr, "the runtime lacks %s\n", name);
        _exit(2);
    }
    return reinterpret_cast<Function>(address);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: MonoStartupPeer <data folder>\n");
        return 2;
    }
    const std::string data = argv[1];
    const std::string mono = data + "/Mono";
    // Global, as the player opens it: the class libraries' native half links against it by name.
    void* runtime = dlopen((mono + "/libmonosgen-2.0.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!runtime)
    {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto setDirs = Find<void (*)(const char*, const char*)>(runtime, "mono_set_dirs");
    auto setAssembliesPath = Find<void (*)(const char*)>(runtime, "mono_set_assemblies_path");
    auto configParse = Find<void (*)(const char*)>(runtime, "mono_config_parse");
    auto jitInit = Find<void* (*)(const char*, const char*)>(runtime, "mono_jit_init_version");
    auto openAssembly = Find<void* (*)(void*, const char*)>(runtime, "mono_domain_assembly_open");

    setenv("MONO_THREADS_SUSPEND", "preemptive", 1);
    setDirs((mono + "/lib").c_str(), (mono + "/etc").c_str());
    setAssembliesPath((data + "/Managed:" + mono).c_str());
    configParse(nullptr);
    void* domain = jitInit("Zarvo Root Domain", "v2.0.50727");
    if (!domain)
        return 1;
    for (const char* assembly : {"ZarvoEngine.dll", "Assembly-CSharp.dll"})
        if (!openAssembly(domain, (data + "/Managed/" + assembly).c_str()))
        {
            std::fprintf(stderr, "cannot load %s\n", assembly);
            return 1;
        }

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (const char* marker = std::getenv("ZARVO_FIRST_UPDATE_FILE"))
        if (FILE* file = std::fopen(marker, "w"))
        {
            std::fprintf(file, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fclose(file);
        }
    // The runtime's shutdown is not what is compared.
    _exit(0);
}
