#pragma once
// What the lighting tests share: the engine started as far as game objects
// need, render settings in their slot (their class start-up made the light
// manager), a device that records its fixed-function lights, ambient and
// scissor, and a camera at the origin looking along +z built from a matrix.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/GameObjectFixture.h"

#include <string>
#include <vector>

class LightRecordingDevice : public RecordingGfxDevice
{
public:
    // OpenGL's conventions: scissor rects keep their bottom-left origin.
    LightRecordingDevice() { m_UsesOpenGLTextureCoords = true; }

    void SetLight(int index, const GfxVertexLight& light) override
    {
        lightIndices.push_back(index);
        lights.push_back(light);
    }
    void DisableLights(int start) override { disabledFrom.push_back(start); }
    void SetAmbient(const float* color) override { ambient.assign(color, color + 4); }
    void SetScissorRect(int x, int y, int w, int h) override { scissor = {x, y, w, h}; }
    void DisableScissor() override { scissor.clear(); }

    std::vector<int> lightIndices;
    std::vector<GfxVertexLight> lights;
    std::vector<int> disabledFrom;
    std::vector<float> ambient;
    std::vector<int> scissor;
};

class LightingTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        BuildMessageDispatchSupport();
        SetGfxDevice(&device);
        GetGraphicsCaps().maxLights = 8;
        settings = CreateManagerInSlot<RenderSettings>(kManagerSlotRenderSettings);
        CapturedLog().clear();
    }
    void TearDown() override
    {
        DestroyAllSceneObjects();
        SetManagerInSlot(kManagerSlotRenderSettings, nullptr);
        DestroyOneObject(settings);
        CleanupShaderSystem();
        SetGfxDevice(nullptr);
    }

    // An active game object with a transform and a light, at the position.
    Light* MakeLight(int type, const Vector3f& position = Vector3f::zero, const char* name = "lamp")
    {
        GameObject* go = CreateGameObject(name, "Transform", "Light", nullptr);
        go->GetTransform().SetPosition(position);
        Light* light = go->QueryComponent<Light>();
        light->SetType(type);
        return light;
    }

    // A 60° camera at the origin looking along +z, clip planes 0.3 and 100.
    ShadowCullData Camera(float shadowDistance = 50.0f)
    {
        Matrix4x4f projection;
        projection.SetPerspective(60.0f, 1.0f, 0.3f, 100.0f);
        Matrix4x4f view;
        view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));  // the eye looks down -z
        ShadowCullData data;
        SetupLightCullData(projection * view, Vector3f::zero, Vector3f(0.0f, 0.0f, 1.0f), 0.3f, 100.0f, 0xFFFFFFFFu,
                           shadowDistance, data);
        return data;
    }

    VisibleLightList Cull(const ShadowCullData& data)
    {
        VisibleLightList list;
        CullLights(LightCullingPlanes{data.cameraPlanes, 6}, data, list);
        return list;
    }

    LightRecordingDevice device;
    RenderSettings* settings = nullptr;
};
