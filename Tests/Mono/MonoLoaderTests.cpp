#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace
{
// The native side of a managed internal call. A later test also uses its address as an arbitrary
// non-null table entry.
int EngineTwice(int value)
{
    return value * 2;
}

// A data folder whose "Mono" folder holds a stand-in runtime library instead of the real one.
struct FakeRuntimeFolder
{
    TempFolder folder;

    explicit FakeRuntimeFolder(const char* library)
    {
        std::filesystem::create_directories(folder.Path() + "/Mono/etc");
        std::filesystem::create_directories(folder.Path() + "/Managed");
        // A link rather than a copy matters: the dynamic loader recognises the same file under
        // both paths, so the records can be read by opening the library under its original path.
        std::filesystem::create_symlink(library, folder.Path() + "/Mono/" + kMonoRuntimeLibraryName);
        SetDataFolder(folder.Path().c_str());
    }
};

// The stand-in runtime's record of what it was handed.
void* FakeRecordAddress(const char* library, const char* name)
{
    // RTLD_NOLOAD gives a handle only if the library is already in memory, so the records come
    // from the instance the loader used and not from a fresh one. The handle adds a reference,
    // which dlclose gives back; the address stays valid while the loader's own reference remains.
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    void* address = handle ? dlsym(handle, name) : nullptr;
    if (handle)
        dlclose(handle);
    EXPECT_NE(address, nullptr) << name;
    return address;
}

// The symbol's address is taken as the text itself, so the record has to be a character array and
// not a pointer to one.
std::string FakeText(const char* library, const char* name)
{
    const char* text = static_cast<const char*>(FakeRecordAddress(library, name));
    return text ? text : "";
}

// A missing record gives -2, which none of the expected values can match.
int FakeInt(const char* library, const char* name)
{
    const int* value = static_cast<const int*>(FakeRecordAddress(library, name));
    return value ? *value : -2;
}
} // namespace

TEST(MonoLoader, StartsTheRuntimeFromTheDataFolderAndCallsIntoAnAssembly)
{
    MonoTestDataFolder data({MONO_TEST_SCRIPTS});
    std::string console;
    MonoImage* image = LoadTestRuntime(data, "MonoTestScripts.dll", &console);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(IsMonoLoaded());

    EXPECT_NE(console.find("Mono path[0] = '" + data.Managed() + "'\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Mono path[1] = '" + data.Mono() + "'\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Mono config path = '" + data.Mono() + "/etc'\n"), std::string::npos) << console;

    MonoObject* name = InvokeStatic(image, "Calls", "RootDomainName");
    EXPECT_EQ(Scripting::StringToEngineString(reinterpret_cast<MonoString*>(name)), "Zarvo Root Domain");

    int a = 2, b = 40;
    // Mono takes value-type arguments by address, so the array holds pointers to the integers,
    // which must live until the call returns.
    void* arguments[] = {&a, &b};
    MonoObject* exception = nullptr;
    MonoObject* sum =
        Scripting::RuntimeInvokeChecked(TestMethod(image, "Calls", "Add", 2), nullptr, arguments, &exception);
    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(UnboxInt(sum), 42);

    // Managed code calling back into the engine.
    mono_add_internal_call("MonoTests.Calls::EngineTwice", reinterpret_cast<const void*>(EngineTwice));
    int value = 20;
    void* engineArguments[] = {&value};
    // EngineTwice turns 20 into 40 and the managed method returns 41, so the result proves that
    // both sides ran.
    EXPECT_EQ(UnboxInt(InvokeStatic(image, "Calls", "CallEngine", engineArguments, 1)), 41);

    // The runtime's own fault handling works under the player's signal set-up.
    MonoObject* caught = InvokeStatic(image, "Calls", "CatchNullReference");
    EXPECT_EQ(Scripting::StringToEngineString(reinterpret_cast<MonoString*>(caught)), "NullReferenceException");

    // The runtime is shut down before the library is released, because UnloadMono clears the table
    // through which runtime functions are called.
    CleanupMono();
    UnloadMono();
    EXPECT_FALSE(IsMonoLoaded());
    EXPECT_EQ(mono_runtime_invoke, nullptr);

    // The runtime cannot start twice in one process: a second load fails cleanly.
    CollectStartupMessages();
    EXPECT_FALSE(LoadMonoFromDataFolder());
    EXPECT_EQ(StartupMessages(), std::vector<std::string>{"mono: initialization failed"});
}

TEST(MonoLoader, ReportsEveryMissingEntryPointInTableOrderAndReleasesTheLibrary)
{
    FakeRuntimeFolder data(FAKE_MONO_RUNTIME_INCOMPLETE);
    CollectStartupMessages();
    EXPECT_FALSE(LoadMonoFromDataFolder());
    // All three gaps are reported in one attempt; resolving does not stop at the first.
    const std::vector<std::string> expected = {
        "mono: function mono_add_internal_call not found",
        "mono: function mono_thread_current not found",
        "mono: function g_free not found",
    };
    EXPECT_EQ(StartupMessages(), expected);
    EXPECT_FALSE(IsMonoLoaded());
    EXPECT_EQ(mono_jit_init_version, nullptr);
    // This function is not among the missing ones, so it had been resolved; null shows that a
    // failed load also clears the entries it had filled.
    EXPECT_EQ(mono_domain_get, nullptr);
}

TEST(MonoLoader, FailsWhenTheRootDomainIsNotCreatedAfterHandingOverThePaths)
{
    FakeRuntimeFolder data(FAKE_MONO_RUNTIME);
    CollectStartupMessages();
    EXPECT_FALSE(LoadMonoFromDataFolder());
    EXPECT_EQ(StartupMessages(), std::vector<std::string>{"mono: initialization failed"});
    EXPECT_FALSE(IsMonoLoaded());

    const std::string root = data.folder.Path();
    EXPECT_EQ(FakeText(FAKE_MONO_RUNTIME, "fake_assembly_dir"), root + "/Mono/lib");
    EXPECT_EQ(FakeText(FAKE_MONO_RUNTIME, "fake_config_dir"), root + "/Mono/etc");
    EXPECT_EQ(FakeText(FAKE_MONO_RUNTIME, "fake_assemblies_path"),
              root + "/Managed:" + root + "/Mono");
    // The process's own command line reaches the runtime.
    EXPECT_GE(FakeInt(FAKE_MONO_RUNTIME, "fake_argc"), 1);
    EXPECT_NE(FakeText(FAKE_MONO_RUNTIME, "fake_argv0").find("MonoTests"), std::string::npos);
}

TEST(MonoLoader, WithoutArgumentsTheRuntimeGetsOneEmptyArgument)
{
    // Resolve the table from the stand-in by hand, as LoadMono would, and start it directly.
    void* fake = dlopen(FAKE_MONO_RUNTIME, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake, nullptr);
    // Each slot is the address of a function pointer, filled by the name at the same index. The
    // loader's library handle is not involved.
    for (int i = 0; i < kMonoFunctionCount; ++i)
        *GetMonoFunctionSlot(i) = dlsym(fake, GetMonoFunctionName(i));

    EngineStringArray folders;
    folders.push_back("/game/Data/Managed");
    folders.push_back("/game/Data/Mono");
    ConsoleCapture console;
    EXPECT_FALSE(StartScriptingRuntime(folders, "/game/Data/Mono/etc", 0, nullptr));
    console.Stop();
    // The count stays 0, but the argument array is not null and its first entry is an empty
    // string, so a runtime that reads argv[0] finds valid text.
    EXPECT_EQ(FakeInt(FAKE_MONO_RUNTIME, "fake_argc"), 0);
    EXPECT_EQ(FakeInt(FAKE_MONO_RUNTIME, "fake_argv_null"), 0);
    EXPECT_EQ(FakeText(FAKE_MONO_RUNTIME, "fake_argv0"), "");
    EXPECT_EQ(FakeText(FAKE_MONO_RUNTIME, "fake_assemblies_path"),
              "/game/Data/Managed:/game/Data/Mono");

    // The assembly folders are what the security check accepts, in any spelling of the same path.
    EXPECT_TRUE(IsPlatformAssemblyFolder("/game/Data/Managed"));
    // The "." is dropped and "Plugins/.." cancels out, which leaves /game/Data/Mono, one of the
    // two folders. Their parent is refused, so the match is on the whole folder and not on a
    // shared beginning.
    EXPECT_TRUE(IsPlatformAssemblyFolder("/game/Data/./Plugins/../Mono"));
    EXPECT_FALSE(IsPlatformAssemblyFolder("/game/Data"));
    EXPECT_FALSE(IsPlatformAssemblyFolder(""));

    UnloadMono();
    EXPECT_EQ(mono_set_dirs, nullptr);
    // The test opened this handle itself and must close it, after UnloadMono so that no table
    // entry points into a released library.
    dlclose(fake);
}

TEST(MonoLoader, ReportsALibraryThatCannotBeLoaded)
{
    TempFolder folder;
    SetDataFolder(folder.Path().c_str());
    CollectStartupMessages();
    EXPECT_FALSE(LoadMonoFromDataFolder());
    ASSERT_EQ(StartupMessages().size(), 1u);
    const std::string expected =
        "Unable to load mono library from \"" + folder.Path() + "/Mono/" + kMonoRuntimeLibraryName + "\" (error = ";
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // rest of the message is the system's own error text, which varies.
    EXPECT_EQ(StartupMessages()[0].rfind(expected, 0), 0u) << StartupMessages()[0];
    EXPECT_FALSE(IsMonoLoaded());
}

TEST(MonoLoader, UnloadWithoutALibraryOnlyClearsTheTable)
{
    *GetMonoFunctionSlot(0) = reinterpret_cast<void*>(&EngineTwice);
    UnloadMono();
    EXPECT_EQ(*GetMonoFunctionSlot(0), nullptr);
    EXPECT_FALSE(IsMonoLoaded());
}

TEST(MonoLoader, FullPathsAreAbsoluteAndNormalised)
{
    char current[4096];
    ASSERT_NE(getcwd(current, sizeof(current)), nullptr);
    const std::string cwd = current;
    // The cases show that repeated slashes and "." vanish, a trailing slash is kept, ".." stops at
    // the root ("/a/b/../../.." gives "/"), and relative paths start from the current folder.
    struct Case
    {
        const char* path;
        std::string expected;
    } cases[] = {
        {"/a/b/c", "/a/b/c"},
        {"/a//b/./c/", "/a/b/c/"},
        {"/a/b/../../..", "/"},
        {"Managed", cwd + "/Managed"},
        {"./Managed/../Mono", cwd + "/Mono"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeFullPath(c.path).c_str(), c.expected) << c.path;
}
