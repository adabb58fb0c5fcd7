// The calls of the stand-in runtime that tests inspect: what the loader hands
// to the runtime before it tries to create the root domain.
#include <string.h>

#define FAKE_EXPORT __attribute__((visibility("default")))
#define FAKE_TEXT_SIZE 4096

FAKE_EXPORT char fake_assembly_dir[FAKE_TEXT_SIZE];
FAKE_EXPORT char fake_config_dir[FAKE_TEXT_SIZE];
FAKE_EXPORT char fake_assemblies_path[FAKE_TEXT_SIZE];
FAKE_EXPORT char fake_argv0[FAKE_TEXT_SIZE];
FAKE_EXPORT int fake_argc = -1;
FAKE_EXPORT int fake_argv_null = 0;

static void Record(char* destination, const char* text)
{
    strncpy(destination, text ? text : "(null)", FAKE_TEXT_SIZE - 1);
}

FAKE_EXPORT void mono_set_dirs(const char* assembly_dir, const char* config_dir)
{
    Record(fake_assembly_dir, assembly_dir);
    Record(fake_config_dir, config_dir);
}

FAKE_EXPORT void mono_set_assemblies_path(const char* path)
{
    Record(fake_assemblies_path, path);
}

FAKE_EXPORT void mono_set_commandline_arguments(int argc, const char* argv[], const char* basedir)
{
    (void)basedir;
    fake_argc = argc;
    fake_argv_null = argv == 0;
    Record(fake_argv0, argv ? argv[0] : 0);
}
