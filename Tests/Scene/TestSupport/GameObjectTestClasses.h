#pragma once
// Components for the game-object tests, under real class IDs of classes whose
// own code lives in higher subsystems (so nothing else in this test program
// claims them). Each records what happens to it in one shared event list:
//
//   TestRecorder          TextMesh (102): FinishLoading, Deactivate, WillBeDestroyed,
//                         "OnDidAddComponent" and "OnLayersChanged"; hooks for re-entrancy
//   TestCollider          Collider (56, abstract): handles "OnTriggerEnter" and "OnLayersChanged"
//   TestBoxCollider       BoxCollider (65): registers nothing, inherits the collider's handlers
//   TestSilentComponent   WorldParticleCollider (76): handles no message
//   TestFallbackComponent Pipeline (17): a fallback handler, like script components
//   TestRectTransform     RectTransform (224): a Transform whose layout a recording
//                         RectTransformServices keeps (the UI layer is not linked here)

#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/Scene/GameObjects/RectTransformServices.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <functional>
#include <string>
#include <vector>

std::vector<std::string>& GameObjectTestEvents();

class TestRecorder : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestRecorder, Component, ClassID(TextMesh))
public:
    TestRecorder(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    static void InitializeClass();

    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;
    void WillBeDestroyed() override;
    uint32_t GetTransformChangeInterest() override { return interest; }
    void SetTransformChangeInterest(uint32_t mask) override { toldMask = mask; }

    std::string label;
    uint32_t interest = 0;
    uint32_t toldMask = 0;
    std::function<void()> onDeactivate;

protected:
    ~TestRecorder() override = default;
};

class TestCollider : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestCollider, Component, ClassID(Collider))
public:
    TestCollider(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    static void InitializeClass();

protected:
    ~TestCollider() override = default;
};

class TestBoxCollider : public TestCollider
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestBoxCollider, TestCollider, ClassID(BoxCollider))
public:
    TestBoxCollider(MemoryLabel label, ObjectCreationMode mode) : TestCollider(label, mode) {}

protected:
    ~TestBoxCollider() override = default;
};

class TestSilentComponent : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestSilentComponent, Component, ClassID(WorldParticleCollider))
public:
    TestSilentComponent(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

protected:
    ~TestSilentComponent() override = default;
};

class TestFallbackComponent : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestFallbackComponent, Component, ClassID(Pipeline))
public:
    TestFallbackComponent(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    static void InitializeClass();

    // What the fallback check answers for this object.
    bool hasMethods = true;

protected:
    ~TestFallbackComponent() override = default;
};

class TestRectTransform : public Transform
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestRectTransform, Transform, ClassID(RectTransform))
public:
    TestRectTransform(MemoryLabel label, ObjectCreationMode mode) : Transform(label, mode) {}

    Vector2f anchoredPosition;

protected:
    ~TestRectTransform() override = default;
};

// Reads and writes TestRectTransform's anchored position and records the layout updates.
class RecordingRectTransformServices : public RectTransformServices
{
public:
    RecordingRectTransformServices() { RectTransformServices::Install(this); }
    ~RecordingRectTransformServices() override { RectTransformServices::Install(nullptr); }

    bool GetAnchoredPosition(Transform& rectTransform, Vector2f& anchoredPosition) override
    {
        anchoredPosition = static_cast<TestRectTransform&>(rectTransform).anchoredPosition;
        return true;
    }
    void SetAnchoredPositionAndUpdateDimensions(Transform& rectTransform, const Vector2f& anchoredPosition) override
    {
        static_cast<TestRectTransform&>(rectTransform).anchoredPosition = anchoredPosition;
        ++dimensionUpdates;
    }

    int dimensionUpdates = 0;
};
