#pragma once
// A scripting runtime for a test: each test lays out its own data folder in a
// temporary folder ("Mono" from the installed runtime, "Managed" with the test
// scripts) and loads the runtime from it, as the player does.

#include "Runtime/Mono/MonoFunctions.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/TempFolder.h"

#include <string>

class MonoManager;
#include <vector>

// The loader's start-up messages, collected from the first call on.
std::vector<std::string> StartupMessages();
void CollectStartupMessages();

// A data folder with the runtime laid out and the given assemblies linked into
// "Managed", set as the player's data folder.
class MonoTestDataFolder
{
public:
    explicit MonoTestDataFolder(const std::vector<std::string>& assemblies);
    const std::string& Path() const { return m_Folder.Path(); }
    std::string Managed() const { return Path() + "/Managed"; }
    std::string Mono() const { return Path() + "/Mono"; }

private:
    TempFolder m_Folder{"mono"};
};

// Loads the runtime from a fresh test data folder, asserting success; the
// console output of the start goes to console (when given). Returns the image
// of the assembly "Managed/<assemblyFile>".
MonoImage* LoadTestRuntime(MonoTestDataFolder& folder, const char* assemblyFile, std::string* console = nullptr);
// Loads the runtime from the data folder and makes the scripting manager of
// manager slot 5 load the engine assembly and the game assembly from its
// "Managed" folder, as the player does. Returns the manager (null, with a
// test failure, when something did not load).
MonoManager* StartScriptManager(MonoTestDataFolder& data, const char* gameAssembly);
// Test classes live in the namespace "MonoTests".
MonoClass* TestClass(MonoImage* image, const char* name);
MonoMethod* TestMethod(MonoImage* image, const char* className, const char* methodName, int parameterCount);
// Invokes a static test method on the calling thread; a thrown exception fails the test.
MonoObject* InvokeStatic(MonoImage* image, const char* className, const char* methodName,
                         void** arguments = nullptr, int parameterCount = 0);
int UnboxInt(MonoObject* boxed);
