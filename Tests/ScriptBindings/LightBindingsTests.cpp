// Lights and render settings driven by scripts.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Rendering/Lighting/Flare.h"
#include "Runtime/Rendering/Lighting/FlareManager.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class LightBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&device);
        BindingScriptsTest::SetUp();
        settings = CreateManagerInSlot<RenderSettings>(kManagerSlotRenderSettings);
    }
    void TearDown() override
    {
        DestroyTestObjects();
        SetManagerInSlot(kManagerSlotRenderSettings, nullptr);
        DestroyOneObject(settings);
        BindingScriptsTest::TearDown();
        SetGfxDevice(nullptr);
    }
    std::string Call(const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "LightCalls", method, arguments, count);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    GfxDeviceNull device;
    RenderSettings* settings = nullptr;
};
} // namespace

TEST_F(LightBindings, ScriptsSetLightsThroughTheirClampsAndFindThemByTypeAndLayer)
{
    EXPECT_EQ(Call("Lights"), "Spot 8 179 0.5 Auto 1 0 1");
}

TEST_F(LightBindings, ScriptsSetTheLevelsFog)
{
    EXPECT_EQ(Call("Fog"), "True Linear 40 0.5 True");
    EXPECT_EQ(settings->GetLinearFogStart(), 4.0f);
    EXPECT_EQ(device.GetBuiltinParamValues().GetVectorParam(kShaderVecFogEnd).x, 40.0f);
}

TEST_F(LightBindings, ScriptsSetProjectorsAndLensFlares)
{
    EXPECT_EQ(Call("Projectors"), "-3 True 16 True");

    Flare* flare = static_cast<Flare*>(Object::CreateByClassID(ClassID(Flare), 0, kMemBaseObject, kCreateObjectDefault));
    flare->Reset();
    ScriptingObjectPtr gone = Scripting::ScriptingWrapperFor(flare);
    DestroyOneObject(flare);
    void* arguments[] = {gone};
    EXPECT_EQ(Call("LensFlares", arguments, 1), "7 9 True 0.5");
    for (size_t handle = 0; handle < GetFlareManager().GetEntryCount(); ++handle)
        EXPECT_NE(GetFlareManager().GetEntry(int(handle)).brightness, 7.0f);
}
