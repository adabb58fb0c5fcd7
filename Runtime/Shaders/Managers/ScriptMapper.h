#pragma once
// The ScriptMapper: the global manager that names the game's shaders, so
// that scripts, the default material and render loops find a shader by the
// name its text declares ("Diffuse", "Transparent/VertexLit"). Old names are
// translated by a fixed table (LegacyShaderName).
//
//   Shader* diffuse = GetScriptMapper()->FindShader("Diffuse");

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Shaders/RuntimeShaderBuilder.h"

#include <map>

class Shader;

// The stored map: each shader with its name.
struct NameToObjectMap
{
    typedef std::map<PPtr<Shader>, EngineString> ObjectToName;
    ObjectToName objectToName;

    static const char* GetTypeString() { return "NameToObjectMap"; }
    static constexpr bool MightContainPPtr() { return true; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(objectToName, "m_ObjectToName");
    }
};

class ScriptMapper : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(ScriptMapper, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    ScriptMapper(MemoryLabel label, ObjectCreationMode mode);

    // The shader mapped to exactly this name (a visible one before one hidden
    // with flags 1, 4 and 8; among visible ones the last), else the one its
    // legacy name's current name maps to; null when none.
    Shader* FindShader(const char* name) const;
    // Maps the shader to the name (replacing its earlier name).
    void AddShader(Shader* shader, const char* name);
    const NameToObjectMap::ObjectToName& GetShaders() const { return m_Shaders.objectToName; }

protected:
    ~ScriptMapper() override;

private:
    Shader* FindExact(const EngineString& name) const;
    void RebuildNameMap();

    NameToObjectMap m_Shaders;
    std::multimap<EngineString, PPtr<Shader>> m_NameToObject;
};

// The manager in its slot of the manager table, or null.
ScriptMapper* GetScriptMapper();

// The current name of an old built-in shader name (" Glossy" -> "Specular"); null for any other name.
const char* LegacyShaderName(const char* name);

// The shader a fallback or UsePass names: from the baked dependency list, or
// through the script mapper (then added to the list). It is parsed if an unload dropped its form.
Shader* FindDependencyShader(const char* name, ShaderDependencies& dependencies, bool baked);
