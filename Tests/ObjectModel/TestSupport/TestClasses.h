#pragma once
// Small stand-ins for scene and asset classes whose own code lives in higher
// subsystems, under their real class IDs, so that derivation, lookups and
// class-checked references can be exercised on real registry data. They exist
// only in this test program.

#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/Object/EditorExtension.h"

#include <vector>

class TestComponent : public EditorExtension
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestComponent, EditorExtension, ClassID(Component))
public:
    TestComponent(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    // Reports to FinishLoadingLog.h (the loading tests read the order).
    void FinishLoading(ObjectLoadMode loadMode) override;
    static void InitializeClass();
    static void CleanupClass();

protected:
    ~TestComponent() override = default;
};

class TestTransform : public TestComponent
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestTransform, TestComponent, ClassID(Transform))
public:
    TestTransform(MemoryLabel label, ObjectCreationMode mode) : TestComponent(label, mode) {}
    static void InitializeClass();
    static void CleanupClass();

protected:
    ~TestTransform() override = default;
};

class TestRenderer : public TestComponent
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestRenderer, TestComponent, ClassID(Renderer))
public:
    TestRenderer(MemoryLabel label, ObjectCreationMode mode) : TestComponent(label, mode) {}
    virtual int RendererKind() const = 0;

protected:
    ~TestRenderer() override = default;
};

class TestMeshRenderer : public TestRenderer
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestMeshRenderer, TestRenderer, ClassID(MeshRenderer))
public:
    TestMeshRenderer(MemoryLabel label, ObjectCreationMode mode) : TestRenderer(label, mode) {}
    int RendererKind() const override { return 1; }

protected:
    ~TestMeshRenderer() override = default;
};

class TestBehaviour : public TestComponent
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestBehaviour, TestComponent, ClassID(Behaviour))
public:
    TestBehaviour(MemoryLabel label, ObjectCreationMode mode) : TestComponent(label, mode) {}

protected:
    ~TestBehaviour() override = default;
};

class TestMonoBehaviour : public TestBehaviour
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestMonoBehaviour, TestBehaviour, ClassID(MonoBehaviour))
public:
    TestMonoBehaviour(MemoryLabel label, ObjectCreationMode mode) : TestBehaviour(label, mode) {}

protected:
    ~TestMonoBehaviour() override = default;
};

class TestTextAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestTextAsset, NamedObject, ClassID(TextAsset))
public:
    TestTextAsset(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

protected:
    ~TestTextAsset() override = default;
};

// The class IDs whose initialise and clean-up callbacks ran, in order.
std::vector<int>& ClassCallbackLog();

template <class T>
T* NewTestObject(MemoryLabel label = kMemBaseObject)
{
    return static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, label, kCreateObjectDefault));
}
