/*
 * Stands in for the two global scripting interfaces, so that the scripting helpers can run against
 * real managed assemblies. The manager opens the engine assembly, caches the classes and methods
 * the helpers ask for, then registers itself; lookups go through its image table or straight to
 * the engine image. The behaviours object keeps one table from script ID to class and another from
 * behaviour to class, and builds instances from them. The runtime must be loaded first, since
 * everything here works in its current domain.
 */
#include "Tests/Mono/TestSupport/ScriptingTestSeats.h"

#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"

#include <gtest/gtest.h>

TestScriptingManager::TestScriptingManager(const MonoTestDataFolder& data)
{
    const std::string path = data.Managed() + "/ZarvoEngine.dll";
    MonoAssembly* engine = mono_domain_assembly_open(mono_domain_get(), path.c_str());
    // A failed open fails the test but does not stop the constructor: the image stays null and
    // every EngineClass call then returns null.
    EXPECT_NE(engine, nullptr) << path;
    m_EngineImage = engine ? mono_assembly_get_image(engine) : nullptr;
    m_Images["ZarvoEngine.dll"] = m_EngineImage;
    m_Common.object = EngineClass("Object");
    m_Common.monoBehaviour = EngineClass("MonoBehaviour");
    m_Common.scriptableObject = EngineClass("ScriptableObject");
    MonoClass* helper = EngineClass("AttributeHelperEngine");
    m_Common.getRequiredComponents = Scripting::FindMethod(helper, "GetRequiredComponents", 1, kMethodFilterNone);
    m_Common.getParentTypeDisallowingMultipleInclusion =
        Scripting::FindMethod(helper, "GetParentTypeDisallowingMultipleInclusion", 1, kMethodFilterNone);
    // Registered last, so that a helper calling through the interface finds the tables already
    // filled.
    SetScriptingManagerInterface(this);
}

TestScriptingManager::~TestScriptingManager()
{
    SetScriptingManagerInterface(nullptr);
}

MonoClass* TestScriptingManager::EngineClass(const char* name) const
{
    return m_EngineImage ? mono_class_from_name(m_EngineImage, "ZarvoEngine", name) : nullptr;
}

ScriptingClassPtr TestScriptingManager::GetMonoClass(const char* className, const char* nameSpace,
                                                     const char* assemblyName)
{
    // The core library comes from the runtime and needs no AddAssembly. Other names must match the
    // file name exactly, extension included; count() keeps an unknown name from adding a null
    // entry.
    MonoImage* image = nullptr;
    if (std::string(assemblyName) == "mscorlib.dll")
        image = mono_get_corlib();
    else if (m_Images.count(assemblyName))
        image = m_Images[assemblyName];
    return image ? mono_class_from_name(image, nameSpace, className) : nullptr;
}

ScriptingClassPtr TestScriptingManager::ClassIDToScriptingClass(int classID)
{
    // Class 0 ends the walk only after its own name has been tried. A managed class of the right
    // name that does not derive from Object is passed over.
    for (int id = classID;; id = ClassRegistry::GetBaseClassID(id))
    {
        MonoClass* klass = EngineClass(ClassRegistry::GetClassName(id).c_str());
        if (klass && Scripting::IsSubclassOf(klass, m_Common.object))
            return klass;
        if (id == 0)
            return nullptr;
    }
}

ScriptingObjectPtr TestScriptingManager::CreateManagedObjectForClassID(int classID)
{
    MonoClass* klass = ClassIDToScriptingClass(classID);
    // Allocates only: no constructor runs and no native object is connected.
    return klass ? mono_object_new(mono_domain_get(), klass) : nullptr;
}

ScriptingMethodPtr TestScriptingManager::FindMethodInEngineNamespaces(const char* className, const char* methodName)
{
    MonoClass* klass = EngineClass(className);
    // A parameter count of -1 matches any overload.
    return ScriptingMethodPtr(klass ? mono_class_get_method_from_name(klass, methodName, -1) : nullptr);
}

bool TestScriptingManager::FindRuntimeScript(const char* className, RuntimeScriptInfo& info)
{
    auto found = m_Scripts.find(className);
    if (found == m_Scripts.end())
        return false;
    info = found->second;
    return true;
}

void TestScriptBehaviours::SetScriptFromClass(Object* behaviour, ScriptingClassPtr klass, ScriptingObjectPtr instance)
{
    // Recorded before the constructor runs, so a lookup from inside it already finds the class. An
    // instance passed in is only connected, never constructed here.
    m_BehaviourClasses[behaviour] = klass;
    const bool made = instance == nullptr;
    if (made)
        instance = mono_object_new(mono_domain_get(), klass);
    Scripting::ConnectScriptingWrapper(instance, behaviour);
    if (made)
        Scripting::RunDefaultConstructor(instance);
}

void TestScriptBehaviours::SetScript(Object* behaviour, InstanceID script)
{
    // The script needs an earlier AddScriptClass, as an unknown ID yields a null class.
    SetScriptFromClass(behaviour, m_ScriptClasses[script], nullptr);
}

ScriptingClassPtr TestScriptBehaviours::GetScriptClass(Object* behaviour)
{
    auto found = m_BehaviourClasses.find(behaviour);
    return found == m_BehaviourClasses.end() ? nullptr : found->second;
}
