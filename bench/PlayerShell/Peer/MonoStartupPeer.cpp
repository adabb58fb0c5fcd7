// The least a program does to run scripts from a game's data folder: start the
// scripting runtime from the folder's "Mono" and load the game's assemblies,
// with the runtime options the player starts it with. The start-up benchmark
// times the player against it.
//
//   MonoStartupPeer <data folder>
//       notes the time (nanoseconds of CLOCK_REALTIME) in the file named by
//       $ZARVO_FIRST_UPDATE_FILE once the assemblies are loaded;
//   MonoStartupPeer <data folder> <class> <method>
//       then also makes an instance of the game assembly's class (without its
//       constructor) and calls the method once, as the player's first frame
//       calls a script's Update: the script notes the time itself. The method
//       runs with $ZARVO_STAY_IDLE set, so a script that would quit the player
//       next calls nothing of the engine.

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

void NoteTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (const char* marker = std::getenv("ZARVO_FIRST_UPDATE_FILE"))
        if (FILE* file = std::fopen(marker, "w"))
        {
            std::fprintf(file, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fclose(file);
        }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4)
    {
        std::fprintf(stderr, "usage: MonoStartupPeer <data folder> [<class> <method>]\n");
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
    auto setSignalChaining = Find<void (*)(int)>(runtime, "mono_set_signal_chaining");
    auto parseOptimizations = Find<unsigned (*)(const char*)>(runtime, "mono_parse_default_optimizations");
    auto setDefaults = Find<void (*)(int, unsigned)>(runtime, "mono_set_defaults");
    auto jitInit = Find<void* (*)(const char*, const char*)>(runtime, "mono_jit_init_version");
    auto openAssembly = Find<void* (*)(void*, const char*)>(runtime, "mono_domain_assembly_open");
    auto getImage = Find<void* (*)(void*)>(runtime, "mono_assembly_get_image");
    auto classFromName = Find<void* (*)(void*, const char*, const char*)>(runtime, "mono_class_from_name");
    auto methodFromName = Find<void* (*)(void*, const char*, int)>(runtime, "mono_class_get_method_from_name");
    auto objectNew = Find<void* (*)(void*, void*)>(runtime, "mono_object_new");
    auto invoke = Find<void* (*)(void*, void*, void**, void**)>(runtime, "mono_runtime_invoke");

    setenv("MONO_THREADS_SUSPEND", "preemptive", 1);
    setDirs((mono + "/lib").c_str(), (mono + "/etc").c_str());
    setAssembliesPath((data + "/Managed:" + mono).c_str());
    configParse(nullptr);
    setSignalChaining(1);
    setDefaults(0, parseOptimizations(nullptr));
    void* domain = jitInit("Zarvo Root Domain", "v2.0.50727");
    if (!domain)
        return 1;
    void* game = nullptr;
    for (const char* assembly : {"ZarvoEngine.dll", "Assembly-CSharp.dll"})
        if (!(game = openAssembly(domain, (data + "/Managed/" + assembly).c_str())))
        {
            std::fprintf(stderr, "cannot load %s\n", assembly);
            return 1;
        }

    if (argc == 2)
        NoteTime();
    else
    {
        void* klass = classFromName(getImage(game), "", argv[2]);
        void* method = klass ? methodFromName(klass, argv[3], 0) : nullptr;
        if (!method)
        {
            std::fprintf(stderr, "Assembly-CSharp.dll has no %s.%s()\n", argv[2], argv[3]);
            return 1;
        }
        setenv("ZARVO_STAY_IDLE", "1", 1);
        void* exception = nullptr;
        invoke(method, objectNew(domain, klass), nullptr, &exception);
        if (exception)
        {
            std::fprintf(stderr, "%s.%s() threw\n", argv[2], argv[3]);
            return 1;
        }
    }
    // The runtime's shutdown is not what is compared.
    _exit(0);
}
