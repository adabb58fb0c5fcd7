#pragma once
// The engine as far as cameras need it (classes, their initialisers, the
// render manager graphics settings create), cameras in small scenes, and a
// component that records the camera messages its game object receives.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/TestSupport/LogCapture.h"

// Under the class ID of the text mesh, whose own code is not linked here.
class CameraMessageRecorder : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(CameraMessageRecorder, Component, ClassID(TextMesh))
public:
    CameraMessageRecorder(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    static void InitializeClass();

    std::string label;
    std::function<void()> onPreCull;
    std::function<void()> onPostRender;
    std::function<void()> onWillRenderObject;

protected:
    ~CameraMessageRecorder() override = default;
};

// A renderer component with a fixed box, under the class ID of the world
// particle collider, whose own code is not linked here either.
class BoxRendererComponent : public Component, public RendererBase
{
    REGISTER_DERIVED_CLASS_WITH_ID(BoxRendererComponent, Component, ClassID(WorldParticleCollider))
public:
    BoxRendererComponent(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode), RendererBase(kRendererMesh) {}
    void SetBox(const AABB& box)
    {
        m_TransformInfo.localAABB = box;
        m_BoundsDirty = true;
    }
    void UpdateTransformInfo() override { m_TransformInfo.worldAABB = m_TransformInfo.localAABB; }

protected:
    ~BoxRendererComponent() override = default;
};

// What every recorder heard, as "label:OnPreCull" (also OnPreRender, OnPostRender, OnWillRenderObject).
std::vector<std::string>& CameraMessages();

class CameraTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // An active game object with a Transform, a camera of the depth and a recorder.
    Camera& MakeCamera(const char* name, float depth = 0.0f);
    Camera& MakeCameraAt(const char* name, const Vector3f& position);
};
