#include "Runtime/Shaders/Shader.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"
#include "Runtime/Shaders/ShaderText/ShaderTextParser.h"

#include <algorithm>
#include <vector>

IMPLEMENT_CLASS(Shader)

namespace
{
// State shared between shaders. defaultRuntime is the error shader's own m_Runtime lent to the
// others, not a separate object. The demotion queue holds ids rather than pointers, so a shader
// destroyed while queued is looked up again instead of dereferenced.
struct ShaderAssetState
{
    Shader* errorShader = nullptr;
    bool errorShaderLookedUp = false;
    RuntimeShader* defaultRuntime = nullptr;
    Shader* clearShader = nullptr;
    std::vector<InstanceID> demotionQueue;
};

ShaderAssetState s_Assets;

int CurrentRenderer()
{
    return IsGfxDevice() ? int(GetGfxDevice().GetRenderer()) : int(kGfxRendererNull);
}

// The list is gathered before the first call, so shaders created by the function are not visited,
// and the function must not destroy a shader still in the list.
template <class Function>
void ForEachLiveShader(Function function)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Shader), &objects, false);
    for (Object* object : objects)
        function(*static_cast<Shader*>(object));
}
} // namespace

Shader::Shader(MemoryLabel label, ObjectCreationMode mode) : TextAsset(label, mode)
{
    if (!s_Assets.defaultRuntime)
        InitializeShaderSystem();
    m_Runtime = s_Assets.defaultRuntime;
    // The loading thread leaves the selection to the main thread's parse.
    if (mode != kCreateObjectFromNonMainThread)
        FindShadowPasses();
}

Shader::~Shader()
{
    if (s_Assets.errorShader == this)
    {
        // The shaders that stood in with its form parse again when next used.
        RuntimeShader* runtime = s_Assets.defaultRuntime;
        // This runs while defaultRuntime is still set, so DropRuntimeForm sees the shared form as
        // not private and only lets go of it. Clearing defaultRuntime afterwards makes the form
        // private to this shader, and the check below then deletes it once.
        ForEachLiveShader([this, runtime](Shader& shader) {
            if (&shader != this && shader.m_Runtime == runtime)
                shader.DropRuntimeForm(true);
        });
        s_Assets.errorShader = nullptr;
        s_Assets.errorShaderLookedUp = false;
        s_Assets.defaultRuntime = nullptr;
    }
    if (HasPrivateRuntime())
        ZARVO_DELETE(m_Runtime, kMemShader);
    m_Runtime = nullptr;
    if (s_Assets.clearShader == this)
        s_Assets.clearShader = nullptr;
}

bool Shader::HasPrivateRuntime() const
{
    // The ownership test: a shader may free or unload its form only when it is not the shared one.
    // Null counts as not private.
    return m_Runtime && m_Runtime != s_Assets.defaultRuntime;
}

bool Shader::ReleaseMainThreadResources()
{
    if (HasPrivateRuntime())
        m_Runtime->UnloadPrograms();
    return true;
}

void Shader::FinishLoading(ObjectLoadMode loadMode)
{
    TextAsset::FinishLoading(loadMode);
    Parse(m_Script.c_str(), m_Script.size());
    FindShadowPasses();
}

void Shader::FinishLoadingOnLoaderThread()
{
    TextAsset::FinishLoadingOnLoaderThread();
    if (m_Runtime == s_Assets.defaultRuntime)
    {
        m_Runtime = nullptr;
        m_ShadowCasterPass = m_ShadowCollectorPass = nullptr;
        m_NeedsParse = true;
    }
}

const char* Shader::GetName() const
{
    return m_ParsedName.c_str();
}

bool Shader::SetScriptChecked(const EngineString& text, bool keepInvalid)
{
    TextAsset::SetScriptChecked(text, keepInvalid);
    m_ShadowCasterPass = m_ShadowCollectorPass = nullptr;
    Parse(m_Script.c_str(), m_Script.size());
    FindShadowPasses();
    return IsSupported();
}

// Replaces the runtime form with one built from the text. The old form is freed first, so
// m_Runtime is null while the text is being built, and pass pointers taken earlier are no longer
// valid. On failure m_Runtime becomes the shared form, which is null when there is no error
// shader. FindShadowPasses must follow.
void Shader::Parse(const char* text, size_t length)
{
    m_NeedsParse = false;
    if (HasPrivateRuntime())
        ZARVO_DELETE(m_Runtime, kMemShader);
    m_Runtime = nullptr;

    ShaderCompileMessages messages;
    ShaderParseTree* tree = nullptr;
    RuntimeShader* result =
        ParseShaderText(text, length, m_Dependencies, m_ShaderIsBaked, &tree, messages, CurrentRenderer(), this);
    ZARVO_DELETE(tree, kMemShader);
    m_ShadowCasterPass = m_ShadowCollectorPass = nullptr;
    m_ParsedName = GetCurrentShaderName();
    // The player has no inspector to show them: what went wrong goes to the log.
    for (const ShaderCompileMessage& message : messages.GetMessages())
        if (!message.warning)
            ErrorStringObject(Format("Shader error in '%s': %s%s", m_ParsedName.c_str(), message.message.c_str(),
                                     message.line > 0 ? Format(" at line %d", message.line).c_str() : ""),
                              GetInstanceID());

    // The size_t casts turn a negative index into a huge number, so one comparison rejects both
    // ends of the range.
    if (!GetGraphicsCaps().hasFixedFunction && result && s_Assets.defaultRuntime &&
        size_t(result->activeSubShader) < result->subShaders.size())
    {
        // The selection has not run yet: the sub-shader the device will start with is the first.
        SubShader& active = *result->subShaders[size_t(result->activeSubShader)];
        const RuntimeShader& fallback = *s_Assets.defaultRuntime;
        if (active.needsDefaultPass && size_t(fallback.activeSubShader) < fallback.subShaders.size() &&
            !fallback.subShaders[size_t(fallback.activeSubShader)]->passes.empty())
        {
            PrintConsole("WARNING: Shader ");
            PrintConsole("Unsupported: '%s' - Inserting default pass.\n", m_ParsedName.c_str());
            ShaderPass* pass = fallback.subShaders[size_t(fallback.activeSubShader)]->passes[0];
            // Two sub-shaders now hold this pass, so it needs one more reference, or freeing one
            // form would take it from the other. Inserting it in front shifts the rest: the pass
            // at index 0 moves to 1, so indices taken before this point no longer fit.
            pass->AddRef();
            active.passes.insert(active.passes.begin(), pass);
            ++active.validPassCount;
        }
    }

    if (!result)
    {
        PrintConsole("WARNING: Shader ");
        PrintConsole("Unsupported: '%s' - Setting to default shader.\n", m_ParsedName.c_str());
        m_Runtime = s_Assets.defaultRuntime;
        return;
    }
    if (result->subShaders.empty())
    {
        PrintConsole("ERROR: Shader ");
        PrintConsole("%s - Has No SubShaders - Setting to default shader.\n", m_ParsedName.c_str());
        ErrorStringObject(Format("No valid subshaders in '%s'.shader", m_ParsedName.substr(0, 255).c_str()),
                          GetInstanceID());
        ZARVO_DELETE(result, kMemShader);
        m_Runtime = s_Assets.defaultRuntime;
        return;
    }
    m_Runtime = result;
}

// Searches the sub-shaders in order, active or not. If only sub-shader 2 has such a pass, at index
// 1, the result is passes[1] of sub-shader 2.
ShaderPass* FindFirstPassWithLightMode(const RuntimeShader& runtime, int lightMode)
{
    for (const SubShader* subShader : runtime.subShaders)
    {
        const int index = subShader->FindPassByLightMode(lightMode);
        if (index != -1)
            return subShader->passes[size_t(index)];
    }
    return nullptr;
}

// Runs the selection, then caches the two shadow passes. The pointers are not owned and lead into
// m_Runtime, so this must run again whenever m_Runtime is replaced.
void Shader::FindShadowPasses()
{
    if (!m_Runtime)
    {
        m_ShadowCasterPass = m_ShadowCollectorPass = nullptr;
        return;
    }
    m_Runtime->RecalculateSubShaderSelection();
    m_ShadowCasterPass = FindFirstPassWithLightMode(*m_Runtime, kLightModeShadowCaster);
    m_ShadowCollectorPass = FindFirstPassWithLightMode(*m_Runtime, kLightModeShadowCollector);
}

void Shader::EnsureParsed()
{
    if (!m_NeedsParse)
        return;
    // The current name is global, and this may run in the middle of another shader's parse.
    // Without putting it back, the outer shader would take this one's name.
    const EngineString previousName = GetCurrentShaderName();
    Parse(m_Script.c_str(), m_Script.size());
    FindShadowPasses();
    SetCurrentShaderName(previousName);
}

bool Shader::IsSupported() const
{
    return m_Runtime != s_Assets.defaultRuntime;
}

// The sub-shader's own caster pass wins; without one, the first caster pass found in the whole
// shader is used. A false canCastShadows overrules both.
ShaderPass* Shader::GetShadowCasterPassForSubShader(int subShaderIndex) const
{
    if (!m_Runtime || subShaderIndex < 0 || size_t(subShaderIndex) >= m_Runtime->subShaders.size())
        return nullptr;
    const SubShader& subShader = *m_Runtime->subShaders[size_t(subShaderIndex)];
    if (!subShader.canCastShadows)
        return nullptr;
    if (subShader.shadowCasterPass != -1)
        return subShader.passes[size_t(subShader.shadowCasterPass)];
    return m_ShadowCasterPass;
}

ShaderPass* Shader::GetShadowCollectorPassForSubShader(int subShaderIndex) const
{
    if (!m_Runtime || subShaderIndex < 0 || size_t(subShaderIndex) >= m_Runtime->subShaders.size())
        return nullptr;
    const SubShader& subShader = *m_Runtime->subShaders[size_t(subShaderIndex)];
    if (subShader.shadowCollectorPass != -1)
        return subShader.passes[size_t(subShader.shadowCollectorPass)];
    return m_ShadowCollectorPass;
}

namespace
{
// A null form and an out-of-range index both give null, so the callers need no checks of their
// own. With 2 passes, indices -1 and 2 are refused.
ShaderPass* PassAt(const RuntimeShader* runtime, int subShaderIndex, int passIndex)
{
    if (!runtime || subShaderIndex < 0 || size_t(subShaderIndex) >= runtime->subShaders.size())
        return nullptr;
    const SubShader& subShader = *runtime->subShaders[size_t(subShaderIndex)];
    if (passIndex < 0 || size_t(passIndex) >= subShader.passes.size())
        return nullptr;
    return subShader.passes[size_t(passIndex)];
}
} // namespace

const VertexChannelBinding* Shader::ApplyPass(int subShaderIndex, int passIndex, uint32_t stateKey,
                                              const PropertySheet* sheet)
{
    ShaderPass* pass = PassAt(m_Runtime, subShaderIndex, passIndex);
    if (!pass)
    {
        // No runtime form at all: the error shader's resource is missing. Said once, not every draw.
        if (!m_Runtime && !m_ReportedNoRuntime)
        {
            m_ReportedNoRuntime = true;
            ErrorStringObject(Format("Shader '%s' has no runtime form to draw with", m_ParsedName.c_str()),
                              GetInstanceID());
        }
        return nullptr;
    }
    return pass->ApplyPass(stateKey, sheet, this);
}

bool Shader::CanCachePass(int subShaderIndex, int passIndex) const
{
    const ShaderPass* pass = PassAt(m_Runtime, subShaderIndex, passIndex);
    return pass && pass->kind != kShaderPassGrab && !pass->stateDependsOnUndeclared;
}

// Looks through all sub-shaders, not only the active one. The lowest matching index wins; -1 means
// no match or no form.
int Shader::GetSubShaderWithTagValue(ShaderTagID tag, ShaderTagID value) const
{
    if (!m_Runtime)
        return -1;
    for (size_t i = 0; i < m_Runtime->subShaders.size(); ++i)
        if (m_Runtime->subShaders[i]->GetTag(tag) == value)
            return int(i);
    return -1;
}

int Shader::GetActiveSubShaderIndex() const
{
    return m_Runtime ? m_Runtime->activeSubShader : 0;
}

int Shader::GetPassCount() const
{
    if (!m_Runtime || size_t(m_Runtime->activeSubShader) >= m_Runtime->subShaders.size())
        return 0;
    return int(m_Runtime->subShaders[size_t(m_Runtime->activeSubShader)]->passes.size());
}

int Shader::GetMaximumLOD() const
{
    return m_Runtime ? m_Runtime->maximumLOD : -1;
}

void Shader::SetMaximumLOD(int lod)
{
    // The limit is kept in the runtime form, so it does not outlive that form when the text is
    // parsed again.
    if (m_Runtime)
        m_Runtime->SetMaximumLOD(lod);
}

int Shader::GetGlobalMaximumLOD()
{
    return GetGlobalMaximumShaderLOD();
}

void Shader::SetGlobalMaximumLOD(int lod)
{
    if (lod == GetGlobalMaximumShaderLOD())
        return;
    SetGlobalMaximumShaderLOD(lod);
    ForEachLiveShader([](Shader& shader) {
        if (shader.m_Runtime)
            shader.m_Runtime->RecalculateSubShaderSelection();
    });
}

Shader* Shader::GetDependency(const char* name)
{
    if (!m_Runtime)
        return nullptr;
    const EngineString* shaderName = m_Runtime->GetDependency(name);
    if (!shaderName || shaderName->empty())
        return nullptr;
    return FindDependencyShader(shaderName->c_str(), m_Dependencies, m_ShaderIsBaked);
}

void Shader::QueueForDemotion(Shader* shader)
{
    if (shader)
        s_Assets.demotionQueue.push_back(shader->GetInstanceID());
}

// With true the form becomes null and EnsureParsed builds a new one. With false the error shader's
// form takes over and no parse is requested. The shadow pointers led into the old form, so they
// are cleared either way.
void Shader::DropRuntimeForm(bool markNeedsParse)
{
    if (HasPrivateRuntime())
        ZARVO_DELETE(m_Runtime, kMemShader);
    m_Runtime = markNeedsParse ? nullptr : s_Assets.defaultRuntime;
    m_ShadowCasterPass = m_ShadowCollectorPass = nullptr;
    if (markNeedsParse)
        m_NeedsParse = true;
}

template <class TransferFunction>
void Shader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Dependencies, "m_Dependencies");
    if constexpr (TransferFunction::IsWriting())
    {
        // What the player writes always carries its resolved dependencies.
        bool baked = true;
        // A local is written so that saving does not change this object's own flag.
        transfer.Transfer(baked, "m_ShaderIsBaked");
    }
    else
        transfer.Transfer(m_ShaderIsBaked, "m_ShaderIsBaked");
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(Shader)

Shader* GetErrorShader()
{
    if (s_Assets.errorShader || s_Assets.errorShaderLookedUp)
        return s_Assets.errorShader;
    // Set before the fetch, so a nested call during the load returns null at once and a missing
    // resource is not searched for on every call.
    s_Assets.errorShaderLookedUp = true;
    Object* found = BuiltinResourceServices::Get().GetResource(ClassID(Shader), "Internal-ErrorShader.shader");
    Shader* shader = dynamic_object_cast<Shader>(found);
    if (!shader)
        return nullptr;
    s_Assets.errorShader = shader;
    // From here on the form is shared, so HasPrivateRuntime is false even for the error shader
    // itself.
    s_Assets.defaultRuntime = shader->GetRuntimeShader();
    return shader;
}

Shader* GetClearShader()
{
    // Unlike the error shader, a missing clear shader is searched for again on each call.
    if (!s_Assets.clearShader)
        s_Assets.clearShader = dynamic_object_cast<Shader>(
            BuiltinResourceServices::Get().GetResource(ClassID(Shader), "Internal-Clear.shader"));
    return s_Assets.clearShader;
}

void InitializeShaderBuiltins()
{
    GetErrorShader();
    GetClearShader();
}

RuntimeShader* GetDefaultRuntimeShader()
{
    return s_Assets.defaultRuntime;
}

void DemoteQueuedShaders()
{
    if (s_Assets.demotionQueue.empty())
        return;
    for (InstanceID id : s_Assets.demotionQueue)
    {
        Shader* shader = dynamic_object_cast<Shader>(Object::IDToPointer(id));
        // A shader queued twice is dropped once: the second time it already has the default form,
        // or none.
        if (shader && shader->GetRuntimeShader() && shader->GetRuntimeShader() != s_Assets.defaultRuntime)
        {
            shader->DropRuntimeForm(false);
            // Their sheets were laid out for the dropped form.
            QueueSheetReleaseOfMaterialsUsing(*shader);
        }
    }
    s_Assets.demotionQueue.clear();
    // Recorded set-ups may hold the demoted programs.
    Material::ReleaseAllCachedPasses();
}

void UnloadAllShaders()
{
    ForEachLiveShader([](Shader& shader) {
        if (shader.GetRuntimeShader() && shader.GetRuntimeShader() != s_Assets.defaultRuntime)
            shader.DropRuntimeForm(true);
    });
    Material::ReleaseAllCachedPasses();
}

void ReparseAllShaders()
{
    ForEachLiveShader([](Shader& shader) {
        if (&shader == s_Assets.errorShader)
            return;
        shader.Parse(shader.GetScript().c_str(), shader.GetScript().size());
        shader.FindShadowPasses();
    });
    Material::UpdateAllHashes();
}

void ReloadAllShaders()
{
    // Unloading first frees the private forms and recorded set-ups before any new form is built.
    UnloadAllShaders();
    ReparseAllShaders();
}

void CleanupShaderAssets()
{
    if (s_Assets.errorShader)
    {
        // The error shader's form is the default one: it goes with the default.
        s_Assets.errorShader->DropRuntimeForm(true);
        RuntimeShader* runtime = s_Assets.defaultRuntime;
        s_Assets.defaultRuntime = nullptr;
        ForEachLiveShader([runtime](Shader& shader) {
            if (shader.GetRuntimeShader() == runtime)
                shader.DropRuntimeForm(true);
        });
        ZARVO_DELETE(runtime, kMemShader);
    }
    s_Assets.errorShader = nullptr;
    s_Assets.errorShaderLookedUp = false;
    s_Assets.defaultRuntime = nullptr;
    s_Assets.clearShader = nullptr;
    s_Assets.demotionQueue.clear();
    s_Assets.demotionQueue.shrink_to_fit();
    CleanupShaderSystem();
}
