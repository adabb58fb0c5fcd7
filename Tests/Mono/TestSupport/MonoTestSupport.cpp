/*
 * Brings up the Mono runtime for tests and gives them short ways into managed code. A
 * MonoTestDataFolder has to come first, because the runtime is loaded from the data folder it
 * sets; a test then either opens one assembly or goes on to a script manager with a game assembly.
 * The lookups build on each other, from class to method to static call, and record a test failure
 * besides returning null.
 */
#include "Tests/Mono/TestSupport/MonoTestSupport.h"

#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Tools/MonoLayout/MonoLayout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// The runtime's own allocations that it never frees before the process ends
// are not ours to report; everything it leaks is allocated inside its library.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libmonosgen-2.0.so\n";
}

namespace
{
// Where the start-up details stood when the test began collecting.
size_t s_DetailsStart = 0;
} // namespace

std::vector<std::string> StartupMessages()
{
    const EngineString details = GetStartupMessageDetails();
    // If the details are now shorter than the remembered offset, the result is empty instead of a
    // read past the end.
    std::string text = details.size() > s_DetailsStart ? std::string(details.c_str() + s_DetailsStart) : std::string();
    // Text added after an earlier message starts with the separator, which would otherwise give an
    // empty first message.
    if (text.rfind("\r\n", 0) == 0)
        text.erase(0, 2);
    std::vector<std::string> messages;
    size_t start = 0;
    // For "A\r\nB" the first pass takes "A" and moves start to 3; the second finds no separator,
    // takes "B" and stops.
    while (!text.empty() && start <= text.size())
    {
        const size_t end = text.find("\r\n", start);
        messages.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return messages;
}

void CollectStartupMessages()
{
    // Nothing is cleared; only the offset moves, so messages from earlier in the process are
    // skipped.
    s_DetailsStart = GetStartupMessageDetails().size();
}

MonoTestDataFolder::MonoTestDataFolder(const std::vector<std::string>& assemblies)
{
    // The runtime's crash reporter would otherwise leave dump files in the current folder.
    setenv("MONO_CRASH_NOFILE", "1", 0);
    std::string error;
    EXPECT_TRUE(BuildMonoFolder(Path(), &error)) << error;
    std::filesystem::create_directories(Managed());
    for (const std::string& assembly : assemblies)
    {
        const std::string name = std::filesystem::path(assembly).filename().string();
        // A relative target would be resolved from the Managed folder, not from the current one,
        // so assembly paths should be absolute.
        std::filesystem::create_symlink(assembly, Managed() + "/" + name);
    }
    SetDataFolder(Path().c_str());
}

MonoImage* LoadTestRuntime(MonoTestDataFolder& folder, const char* assemblyFile, std::string* console)
{
    CollectStartupMessages();
    bool loaded;
    {
        // The capture lives only in this block, so it has ended before the checks below report
        // failures.
        ConsoleCapture capture;
        loaded = LoadMonoFromDataFolder();
        if (console)
            *console = capture.Stop();
    }
    EXPECT_TRUE(loaded);
    // Any start-up message fails the test, even when the load itself succeeded.
    for (const std::string& message : StartupMessages())
        ADD_FAILURE() << message;
    if (!loaded)
        return nullptr;
    std::string path = folder.Managed() + "/" + assemblyFile;
    MonoAssembly* assembly = mono_domain_assembly_open(mono_domain_get(), path.c_str());
    EXPECT_NE(assembly, nullptr);
    return assembly ? mono_assembly_get_image(assembly) : nullptr;
}

MonoClass* TestClass(MonoImage* image, const char* name)
{
    MonoClass* klass = mono_class_from_name(image, "MonoTests", name);
    EXPECT_NE(klass, nullptr) << name;
    return klass;
}

MonoMethod* TestMethod(MonoImage* image, const char* className, const char* methodName, int parameterCount)
{
    MonoClass* klass = TestClass(image, className);
    MonoMethod* method = klass ? mono_class_get_method_from_name(klass, methodName, parameterCount) : nullptr;
    EXPECT_NE(method, nullptr) << className << "." << methodName;
    return method;
}

MonoObject* InvokeStatic(MonoImage* image, const char* className, const char* methodName, void** arguments,
                         int parameterCount)
{
    MonoMethod* method = TestMethod(image, className, methodName, parameterCount);
    if (!method)
        return nullptr;
    MonoObject* exception = nullptr;
    // Passing &exception makes a managed throw come back here as an object. Null may also be the
    // normal result of a void method.
    MonoObject* result = mono_runtime_invoke(method, nullptr, arguments, &exception);
    EXPECT_EQ(exception, nullptr) << className << "." << methodName << " threw";
    return result;
}

int UnboxInt(MonoObject* boxed)
{
    // The type is not checked, so the object must be a boxed 32-bit integer; -1 for null looks the
    // same as a real -1.
    return boxed ? *static_cast<int*>(mono_object_unbox(boxed)) : -1;
}

MonoManager* StartScriptManager(MonoTestDataFolder& data, const char* gameAssembly)
{
    if (!LoadTestRuntime(data, "ZarvoEngine.dll"))
        return nullptr;
    MonoManager* manager = static_cast<MonoManager*>(
        Object::CreateByClassID(ClassID(MonoManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInSlot(kManagerSlotMonoManager, manager);
    // The order sets the index: the game assembly is third, hence GetAssemblyImage(2) here and in
    // NewScriptBehaviour.
    manager->SetAssemblyNames({"ZarvoEngine.dll", "", gameAssembly});
    // The player runs in its data folder, where the manager finds "Managed".
    char previous[4096];
    // The current folder belongs to the whole process, so it is saved here and restored right
    // after the reload.
    if (!getcwd(previous, sizeof(previous)) || chdir(data.Path().c_str()) != 0)
        return nullptr;
    manager->ReloadAssembly();
    EXPECT_EQ(chdir(previous), 0);
    EXPECT_NE(manager->GetAssemblyImage(2), nullptr) << gameAssembly;
    return manager;
}
