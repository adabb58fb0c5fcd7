#pragma once
// Shader: a text asset whose text is a shader program. Loading parses it into
// the runtime form for the running device; a text that does not parse, or has
// nothing the device can run, draws with the built-in error shader instead
// (IsSupported is then false).
//
//   Shader* shader = ScriptMapper::FindShader("Diffuse") ...;
//   shader->ApplyPass(shader->GetActiveSubShaderIndex(), 0, 0, &sheet);
//
// Main thread only, except creation and FinishLoadingOnLoaderThread on the loading thread.

#include "Runtime/Mono/MonoScript/TextAsset.h"
#include "Runtime/Shaders/RuntimeShaderBuilder.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <cstdint>

class PropertySheet;
class RuntimeShader;
class ShaderPass;
class VertexChannelBinding;

class Shader : public TextAsset
{
    REGISTER_DERIVED_CLASS(Shader, TextAsset)
    DECLARE_OBJECT_SERIALIZE()
public:
    Shader(MemoryLabel label, ObjectCreationMode mode);

    bool ReleaseMainThreadResources() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void FinishLoadingOnLoaderThread() override;
    // The name the text declares.
    const char* GetName() const override;
    // Stores and parses the text; true when the shader runs on this device.
    bool SetScriptChecked(const EngineString& text, bool keepInvalid) override;

    void Parse(const char* text, size_t length);
    void FindShadowPasses();
    // Parses again when an unload dropped the runtime form.
    void EnsureParsed();
    // False while the error shader's runtime form stands in.
    bool IsSupported() const;

    // The runtime form: this shader's own, the error shader's, or null (unloaded,
    // or no error shader exists).
    RuntimeShader* GetRuntimeShader() const { return m_Runtime; }
    const EngineString& GetParsedName() const { return m_ParsedName; }
    ShaderDependencies& GetDependencies() { return m_Dependencies; }
    bool IsBaked() const { return m_ShaderIsBaked; }
    void SetBaked(bool baked) { m_ShaderIsBaked = baked; }

    ShaderPass* GetShadowCasterPass() const { return m_ShadowCasterPass; }
    ShaderPass* GetShadowCollectorPass() const { return m_ShadowCollectorPass; }
    ShaderPass* GetShadowCasterPassForSubShader(int subShaderIndex) const;
    ShaderPass* GetShadowCollectorPassForSubShader(int subShaderIndex) const;

    // The binding to draw with, or null (no such pass, a grab pass, no runtime form).
    const VertexChannelBinding* ApplyPass(int subShaderIndex, int passIndex, uint32_t stateKey,
                                          const PropertySheet* sheet);
    bool CanCachePass(int subShaderIndex, int passIndex) const;
    int GetSubShaderWithTagValue(ShaderTagID tag, ShaderTagID value) const;
    int GetActiveSubShaderIndex() const;
    int GetPassCount() const;
    int GetMaximumLOD() const;
    void SetMaximumLOD(int lod);
    static int GetGlobalMaximumLOD();
    static void SetGlobalMaximumLOD(int lod);
    // The shader a Dependency line of the text names, or null.
    Shader* GetDependency(const char* name);

    // Its programs picked the error shader's: the runtime form goes at the next DemoteQueuedShaders.
    static void QueueForDemotion(Shader* shader);

    // For the shader-wide operations below.
    void DropRuntimeForm(bool markNeedsParse);

protected:
    ~Shader() override;

private:
    bool HasPrivateRuntime() const;

    RuntimeShader* m_Runtime = nullptr;
    ShaderPass* m_ShadowCasterPass = nullptr;
    ShaderPass* m_ShadowCollectorPass = nullptr;
    EngineString m_ParsedName;
    ShaderDependencies m_Dependencies;
    bool m_ShaderIsBaked = false;
    bool m_NeedsParse = false;
    bool m_ReportedNoRuntime = false;
};

// The first pass, over every sub-shader, whose LIGHTMODE tag names the light mode (any case); null when none.
ShaderPass* FindFirstPassWithLightMode(const RuntimeShader& runtime, int lightMode);

// The built-in "Internal-ErrorShader.shader", found once; its runtime form
// stands in for every shader that cannot run. Null when the resource is missing.
Shader* GetErrorShader();
// The built-in "Internal-Clear.shader"; null when missing.
Shader* GetClearShader();
// The error shader's runtime form, or null.
RuntimeShader* GetDefaultRuntimeShader();

// Graphics start-up: finds the error and clear shaders, so that shaders loaded later can stand in with the former.
void InitializeShaderBuiltins();

// Runs after each camera: shaders queued for demotion draw with the error shader from now on.
void DemoteQueuedShaders();
// Device loss: every private runtime form goes, to be parsed again.
void UnloadAllShaders();
void ReparseAllShaders();
void ReloadAllShaders();
// Engine shutdown: forgets the error shader's runtime form, then CleanupShaderSystem.
void CleanupShaderAssets();
