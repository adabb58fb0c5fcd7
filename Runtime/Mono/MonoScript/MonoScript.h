#pragma once
// MonoScript: the asset that names one script class of the game (class name,
// namespace, assembly), with the execution order under which its behaviours
// enter the update lists. Behaviours refer to their MonoScript; the script
// resolves its class in the scripting runtime when its loading completes and
// holds a counted reference to the class's MonoScriptCache (the method table
// the engine calls through):
//
//   MonoScript* script = ...;                         // loaded from a level or mainData
//   if (!IsUsableScriptType(script->GetScriptType()))
//       ErrorString(FormatScriptTypeError(script->GetScriptType(), script->GetScriptClassName().c_str()));
//   ScriptingClassPtr klass = script->GetClass();
//   MonoScriptCache* cache = script->GetScriptCache();
//
// A script for a class met at run time (AddComponent of a class without an
// asset) comes from CreateMonoScriptForClass.

#include "Runtime/Mono/MonoScript/TextAsset.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstdint>

struct MonoScriptCache;

class MonoScript : public TextAsset
{
    REGISTER_DERIVED_CLASS(MonoScript, TextAsset)
    DECLARE_OBJECT_SERIALIZE()
public:
    MonoScript(MemoryLabel label, ObjectCreationMode mode);

    // Resolves the class (unless load mode bit 2 is set) after the base's work.
    void FinishLoading(ObjectLoadMode loadMode) override;
    // After a threaded read: resolves the class.
    void FinishLoadingOnLoaderThread() override;
    EngineString GetScriptClassName() const override { return m_ClassName; }

    // Sets the text, names and flag, clears the properties hash and enters the
    // script into the MonoManager's scripts.
    void Init(const EngineString& scriptText, const EngineString& className, const EngineString& nameSpace,
              const EngineString& assemblyName, bool isEditorScript);
    // Looks the class up again and replaces the cache.
    void Rebuild();

    // The cache's class; null without a cache or for a missing class.
    ScriptingClassPtr GetClass() const;
    // The cache's kind (ScriptType); -1 without a cache.
    int GetScriptType() const;
    MonoScriptCache* GetScriptCache() const { return m_ScriptCache; }

    // "Namespace.Class", or "Class" in the global namespace.
    EngineString GetScriptFullClassName() const;
    const EngineString& GetNameSpace() const { return m_Namespace; }
    const EngineString& GetAssemblyName() const { return m_AssemblyName; }
    bool IsEditorScript() const { return m_IsEditorScript; }
    int GetExecutionOrder() const { return m_ExecutionOrder; }
    void SetExecutionOrder(int order) { m_ExecutionOrder = order; }
    uint32_t GetPropertiesHash() const { return m_PropertiesHash; }

protected:
    ~MonoScript() override;

private:
    void ReleaseScriptCache();

    int m_ExecutionOrder;
    uint32_t m_PropertiesHash;
    MonoScriptCache* m_ScriptCache;
    EngineString m_ClassName;
    EngineString m_Namespace;
    EngineString m_AssemblyName;
    bool m_IsEditorScript;
};

// A new MonoScript made at run time for a class: a new instance ID, the class's
// name, namespace and image name + ".dll" as its assembly; its class is
// resolved before it is returned. Null for a null class.
MonoScript* CreateMonoScriptForClass(ScriptingClassPtr klass);
