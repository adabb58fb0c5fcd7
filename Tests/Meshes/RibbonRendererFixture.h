/*
 * Provides the environment for drawing ribbon renderers without a real camera or graphics device.
 * A renderer under test asks the installed service for the camera matrices and writes its geometry
 * into the device's recording stream, which Vertices turns back into typed vertices for the
 * checks. The camera and device belong to the fixture, so both stay alive from SetUp to TearDown.
 * TearDown withdraws the camera service, then destroys the objects, and removes the registry last.
 */
#pragma once
// What the line and trail tests share: a camera at (0, 0, 10) looking down -z
// behind the render manager's service, a device whose streaming buffer keeps
// what was drawn, and a scene with the renderer registry.

#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/Meshes/Components/LineRenderer.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/Rendering/Camera/CameraTargetDevice.h"
// Only the scene helpers of the fixture: its test components borrow class IDs this program has.
#include "Tests/Scene/TestSupport/GameObjectFixture.h"

#include <cstring>
#include <vector>

// The camera at (0, 0, 10) looking down -z.
class FixedCamera : public RenderManagerServices
{
public:
    bool GetCurrentCameraMatrices(Matrix4x4f& worldToCamera, Matrix4x4f& cameraToWorld) const override
    {
        if (!current)
            return false;
        // The two matrices are inverses: the world origin lands at z = -10 in camera space.
        worldToCamera.SetTranslate(Vector3f(0, 0, -10));
        cameraToWorld.SetTranslate(Vector3f(0, 0, 10));
        return true;
    }
    // Set to false to test drawing with no current camera; the matrices are then left unwritten.
    bool current = true;
};

class StreamDevice : public RecordingGfxDevice
{
public:
    // The device installs itself as the global one for its own lifetime, so only one should exist
    // at a time.
    StreamDevice() { SetGfxDevice(this); }
    ~StreamDevice() override { SetGfxDevice(nullptr); }
    StreamingVertexBuffer& GetDynamicVBO() override { return stream; }
    RecordingStreamBuffer stream;
};

// Reinterprets the recorded floats as whole vertices, dropping an incomplete one at the end.
// Copying the bytes avoids reading floats through a pointer to another type.
inline std::vector<LineVertex> Vertices(const std::vector<float>& floats)
{
    std::vector<LineVertex> vertices(floats.size() * sizeof(float) / sizeof(LineVertex));
    std::memcpy(static_cast<void*>(vertices.data()), floats.data(), vertices.size() * sizeof(LineVertex));
    return vertices;
}

// Widened to int so that a failed check prints numbers instead of characters.
inline std::vector<int> Bytes(const ColorRGBA32& c)
{
    return {c.r, c.g, c.b, c.a};
}

class RibbonRendererTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        BuildMessageDispatchSupport();
        CapturedLog().clear();
        CreateSceneRendererRegistry();
        RenderManagerServices::Install(&camera);
        channels.Bind(kShaderChannelVertex, GetStandardInputSlot(kShaderChannelVertex));
    }
    void TearDown() override
    {
        RenderManagerServices::Install(nullptr);
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(EditorExtension), &objects, false);
        for (Object* object : objects)
            DestroyOneObject(object);
        DestroySceneRendererRegistry();
    }

    // T is the renderer component to create. It is reset before activation, as the object should
    // be complete when it becomes active.
    template <class T>
    T* NewRibbonRenderer(GameObject** holder = nullptr)
    {
        GameObject* gameObject = NewGameObject("ribbon", false);
        AddComponent<Transform>(*gameObject);
        auto* renderer = AddComponent<T>(*gameObject);
        renderer->Reset();
        gameObject->Activate();
        if (holder)
            *holder = gameObject;
        return renderer;
    }
    LineRenderer* NewLine(GameObject** holder = nullptr) { return NewRibbonRenderer<LineRenderer>(holder); }

    FixedCamera camera;
    StreamDevice device;
    ChannelAssignments channels;
};
