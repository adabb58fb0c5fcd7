/*
 * Ties a stored script asset to a class of the scripting runtime. Init or Transfer fills in the
 * class name, namespace and assembly name; Rebuild looks the class up by those three names and
 * takes a counted reference to a cache that scripts of the same class can share. Both loading
 * hooks lead to Rebuild when their conditions hold, so the names have to be in place before
 * loading finishes. CreateMonoScriptForClass follows the same path from code, with Init in place
 * of the read. Until Rebuild has run there is no cache, and GetClass and GetScriptType return
 * their fallback values.
 */
#include "Runtime/Mono/MonoScript/MonoScript.h"

#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(MonoScript)

namespace
{
// Version 1 stored an assembly identifier in place of the assembly's file name.
void ConvertAssemblyIdentifier(const EngineString& identifier, EngineString& assemblyName, EngineString& nameSpace)
{
    if (identifier == "Zarvo Engine Special")
    {
        assemblyName = "ZarvoEngine.dll";
        nameSpace = "ZarvoEngine";
    }
    else if (identifier == "Zarvo Editor Special")
    {
        assemblyName = "ZarvoEditor.dll";
        nameSpace = "ZarvoEditor";
    }
    else
    {
        // An identifier of "Game" becomes "Assembly - Game.dll"; the namespace keeps the value it
        // already had.
        assemblyName = "Assembly - " + identifier + ".dll";
    }
}
} // namespace

MonoScript::MonoScript(MemoryLabel label, ObjectCreationMode mode)
    : TextAsset(label, mode), m_ExecutionOrder(0), m_PropertiesHash(0), m_ScriptCache(nullptr),
      m_IsEditorScript(false)
{
}

MonoScript::~MonoScript()
{
    ReleaseScriptCache();
}

void MonoScript::ReleaseScriptCache()
{
    if (m_ScriptCache)
    {
        m_ScriptCache->Release();
        // Cleared so that a repeated call cannot give the same reference back twice.
        m_ScriptCache = nullptr;
    }
}

void MonoScript::FinishLoading(ObjectLoadMode loadMode)
{
    TextAsset::FinishLoading(loadMode);
    // Off the main thread the class cannot be looked up yet; a later pass rebuilds.
    if ((loadMode & kDidLoadFromThread) == 0)
        Rebuild();
}

void MonoScript::FinishLoadingOnLoaderThread()
{
    TextAsset::FinishLoadingOnLoaderThread();
    // A thread the runtime does not know may not look classes up; the main
    // thread's FinishLoading resolves the class then.
    if (IsMonoLoaded() && Scripting::IsCurrentThreadAttached())
        Rebuild();
}

void MonoScript::Rebuild()
{
    ScriptingClassPtr klass = nullptr;
    // Without a manager klass stays null, which still yields a cache, of the missing-class kind.
    if (MonoManager* manager = GetMonoManager())
        klass = manager->GetMonoClass(m_ClassName.c_str(), m_Namespace.c_str(), m_AssemblyName.c_str());
    // The old reference has to go before the lookup. GetOrCreateScriptCache hands out a cache
    // without counting it, so with the order reversed it could return the very cache this script
    // holds, and the release could then destroy it before Retain.
    ReleaseScriptCache();
    m_ScriptCache = GetOrCreateScriptCache(klass, this);
    m_ScriptCache->Retain();
}

void MonoScript::Init(const EngineString& scriptText, const EngineString& className, const EngineString& nameSpace,
                      const EngineString& assemblyName, bool isEditorScript)
{
    // Only the fields change here: the cache still reflects the earlier names, or is absent, until
    // the next Rebuild.
    SetScript(scriptText);
    m_ClassName = className;
    m_Namespace = nameSpace;
    m_AssemblyName = assemblyName;
    m_IsEditorScript = isEditorScript;
    m_PropertiesHash = 0;
    if (MonoManager* manager = GetMonoManager())
        manager->AddRuntimeScript(PPtr<MonoScript>(this));
}

ScriptingClassPtr MonoScript::GetClass() const
{
    return m_ScriptCache ? m_ScriptCache->klass : nullptr;
}

int MonoScript::GetScriptType() const
{
    return m_ScriptCache ? m_ScriptCache->scriptType : kScriptTypeNotInitialized;
}

EngineString MonoScript::GetScriptFullClassName() const
{
    if (m_Namespace.empty())
        return m_ClassName;
    return m_Namespace + "." + m_ClassName;
}

template <class TransferFunction>
void MonoScript::Transfer(TransferFunction& transfer)
{
    // The text of a script stays in the project: only the name is stored.
    NamedObject::Transfer(transfer);
    transfer.SetVersion(4);
    transfer.Transfer(m_ExecutionOrder, "m_ExecutionOrder");
    transfer.Transfer(m_PropertiesHash, "m_PropertiesHash");
    transfer.Transfer(m_ClassName, "m_ClassName");
    transfer.Align();
    transfer.Transfer(m_Namespace, "m_Namespace");
    transfer.Align();
    transfer.Transfer(m_AssemblyName, "m_AssemblyName");
    transfer.Align();
    if constexpr (TransferFunction::IsSafeBinaryRead())
    {
        // Comes after the reads of the current fields, so that the converted names overwrite
        // whatever those reads left.
        if (transfer.IsVersionAtMost(1))
        {
            EngineString identifier;
            transfer.Transfer(identifier, "m_AssemblyIdentifier");
            transfer.Align();
            ConvertAssemblyIdentifier(identifier, m_AssemblyName, m_Namespace);
        }
    }
    transfer.Transfer(m_IsEditorScript, "m_IsEditorScript");
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(MonoScript)

MonoScript* CreateMonoScriptForClass(ScriptingClassPtr klass)
{
    if (!klass)
        return nullptr;
    Object* object = Object::CreateByClassID(ClassID(MonoScript), 0, kMemBaseObject, kCreateObjectDefault);
    // Null if creation failed or gave another type, so callers can get null even for a valid
    // class.
    MonoScript* script = dynamic_object_cast<MonoScript>(object);
    if (!script)
        return nullptr;
    script->Reset();
    const EngineString assembly = AppendPathExtension(Scripting::GetClassImageName(klass), "dll");
    script->Init(EngineString(), Scripting::GetClassName(klass), Scripting::GetClassNamespace(klass), assembly, false);
    // Named like a script asset of the class, which the component rules' messages show.
    script->SetName(Scripting::GetClassName(klass));
    // Has to follow Init, because Rebuild finds the class by the recorded names and not through
    // klass.
    script->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return script;
}
