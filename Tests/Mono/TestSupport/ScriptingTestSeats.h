#pragma once
// Seats for the scripting manager and the script components in tests of the
// scripting helpers, which come before both. The manager answers from the
// engine assembly and the test assemblies as the runtime has them loaded: its
// class-ID table maps each native class to the engine assembly's class of the
// same name, else to that of its nearest ancestor. The script components build
// a script instance as a MonoBehaviour does: the managed object is connected
// to the behaviour before its constructor runs.

#include "Runtime/Mono/Scripting/ScriptingManagerInterface.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"

#include <map>
#include <string>

class TestScriptingManager : public ScriptingManagerInterface
{
public:
    // Loads "Managed/ZarvoEngine.dll" of the data folder as the engine assembly and installs itself.
    explicit TestScriptingManager(const MonoTestDataFolder& data);
    ~TestScriptingManager() override;

    // Another assembly that GetMonoClass finds by file name.
    void AddAssembly(const std::string& fileName, MonoImage* image) { m_Images[fileName] = image; }
    void AddRuntimeScript(const std::string& className, const RuntimeScriptInfo& info) { m_Scripts[className] = info; }
    MonoClass* EngineClass(const char* name) const;

    ScriptingClassPtr GetMonoClass(const char* className, const char* nameSpace, const char* assemblyName) override;
    ScriptingClassPtr ClassIDToScriptingClass(int classID) override;
    ScriptingObjectPtr CreateManagedObjectForClassID(int classID) override;
    MonoImage* GetEngineImage() override { return m_EngineImage; }
    const CommonScriptingClasses& GetCommonClasses() override { return m_Common; }
    ScriptingMethodPtr FindMethodInEngineNamespaces(const char* className, const char* methodName) override;
    bool FindRuntimeScript(const char* className, RuntimeScriptInfo& info) override;
    // Puts the rewrite's text before every stack trace once set.
    bool PostprocessStackTrace(const EngineString& stackTrace, EngineString& output) override
    {
        if (stackTraceRewrite.empty())
            return false;
        output = EngineString(stackTraceRewrite.c_str()) + stackTrace;
        return true;
    }

    std::string stackTraceRewrite;

private:
    MonoImage* m_EngineImage = nullptr;
    CommonScriptingClasses m_Common;
    std::map<std::string, MonoImage*> m_Images;
    std::map<std::string, RuntimeScriptInfo> m_Scripts;
};

class TestScriptBehaviours : public ScriptBehaviourInterface
{
public:
    TestScriptBehaviours() { SetScriptBehaviourInterface(this); }
    ~TestScriptBehaviours() override { SetScriptBehaviourInterface(nullptr); }

    // The class that SetScript gives a behaviour for the script's instance ID.
    void AddScriptClass(InstanceID script, MonoClass* klass) { m_ScriptClasses[script] = klass; }

    void SetScriptFromClass(Object* behaviour, ScriptingClassPtr klass, ScriptingObjectPtr instance) override;
    void SetScript(Object* behaviour, InstanceID script) override;
    ScriptingClassPtr GetScriptClass(Object* behaviour) override;

private:
    std::map<InstanceID, MonoClass*> m_ScriptClasses;
    std::map<Object*, MonoClass*> m_BehaviourClasses;
};
