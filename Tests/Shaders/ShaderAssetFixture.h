#pragma once
// What the shader asset tests share: shaders made from text, an error shader
// of the test's own that the built-in resources answer with, a script mapper
// in its manager slot, and a device that records the fixed-function calls a
// pass makes.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Tests/Shaders/ShaderRuntimeFixture.h"
#include "Tests/TestSupport/TestBuiltinResources.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

class FixedFunctionRecordingDevice : public RecordingGfxDevice
{
public:
    void EnableFog(const GfxFogParams& fog) override { calls.push_back("EnableFog " + std::to_string(fog.mode)); }
    void DisableFog() override { calls.push_back("DisableFog"); }
    void SetMaterial(const float*, const float*, const float*, const float*, float) override
    {
        calls.push_back("SetMaterial");
    }
    void SetColor(const float* color) override
    {
        calls.push_back("SetColor " + std::to_string(color[0]));
    }
    void SetShadersMainThread(GpuSubProgram** variants, const GpuProgramValues*) override
    {
        int count = 0;
        for (int i = 0; i < kShaderTypeCount; ++i)
            count += variants[i] != nullptr;
        calls.push_back("SetShaders " + std::to_string(count));
    }
};

constexpr const char* kTestErrorShaderText =
    "Shader \"Hidden/InternalErrorShader\" { SubShader { Pass { Name \"ERROR\" Color (1, 0, 1, 1) } } }";

class ShaderAssetTest : public ShaderRuntimeTest
{
protected:
    ShaderAssetTest()
    {
        SetGfxDevice(&recorder);
        BuiltinResourceServices::Install(&builtins);
    }
    ~ShaderAssetTest() override
    {
        if (GetScriptMapper())
            SetManagerInSlot(kManagerSlotScriptMapper, nullptr);
        // Latest first: the error shader, made before the shaders that stand in with it, goes last.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            DestroyOneObject(*it);
        CleanupShaderAssets();
        BuiltinResourceServices::Install(nullptr);
    }

    // Destroyed when the test ends.
    template <class T>
    T* Make(int classID, MemoryLabel label = kMemBaseObject)
    {
        Object* object = Object::CreateByClassID(classID, 0, label, kCreateObjectDefault);
        made.push_back(object);
        return static_cast<T*>(object);
    }

    Shader* MakeShader(const std::string& text)
    {
        auto* shader = Make<Shader>(ClassID(Shader));
        shader->SetScript(EngineString(text.c_str()));
        return shader;
    }

    // The error shader registered as the built-in resource and found.
    Shader* InstallErrorShader()
    {
        Shader* error = MakeShader(kTestErrorShaderText);
        builtins.resources["Internal-ErrorShader.shader"] = error;
        EXPECT_EQ(GetErrorShader(), error);
        return error;
    }

    ScriptMapper& Mapper()
    {
        if (!GetScriptMapper())
            SetManagerInSlot(kManagerSlotScriptMapper, Make<ScriptMapper>(ClassID(ScriptMapper), kMemManager));
        return *GetScriptMapper();
    }

    // A shader from text, listed in the script mapper under its parsed name.
    Shader* MapShader(const std::string& text)
    {
        Shader* shader = MakeShader(text);
        Mapper().AddShader(shader, shader->GetParsedName().c_str());
        return shader;
    }

    FixedFunctionRecordingDevice recorder;
    TestBuiltinResources builtins;
    std::vector<Object*> made;
};
