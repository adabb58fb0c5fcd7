#pragma once
// Scenes for the transform tests: game objects with transforms built in code,
// two listener components that record the transform messages they hear, and
// reading a Transform from stored data whose references are instance IDs.

#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <functional>
#include <string>
#include <vector>

// One message as heard by a listener.
struct HeardMessage
{
    std::string object;  // the GameObject's name
    std::string message;
    int mask;            // the int argument of "OnTransformChanged", else -1

    bool operator==(const HeardMessage& o) const { return object == o.object && message == o.message && mask == o.mask; }
};
std::ostream& operator<<(std::ostream& os, const HeardMessage& m);

std::vector<HeardMessage>& HeardMessages();
// Runs inside the handler, right after a message is recorded (cleared after each test).
std::function<void(const HeardMessage&)>& OnHeardMessage();

// Hears "OnTransformChanged" and the three parent/children messages: its
// GameObject counts as listening for transform changes.
class TransformChangeListener : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(TransformChangeListener, Component, ClassID(OcclusionArea))
public:
    TransformChangeListener(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    static void InitializeClass();
    // Runs the test's code while the GameObject is being deactivated.
    void Deactivate(DeactivationMode mode) override;
    static std::function<void(TransformChangeListener&)>& OnDeactivate();

protected:
    ~TransformChangeListener() override = default;
};

// Hears only the parent/children messages.
class ParentChangeListener : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(ParentChangeListener, Component, ClassID(OcclusionPortal))
public:
    ParentChangeListener(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    static void InitializeClass();

protected:
    ~ParentChangeListener() override = default;
};

class TransformTest : public SceneTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // An inactive GameObject named name with a reset Transform.
    Transform* NewTransform(const char* name, Transform* parent = nullptr);
    template <class Listener>
    void Listen(Transform* t)
    {
        Object* c = Object::CreateByClassID(Listener::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
        c->Reset();
        t->GetGameObjectPtr()->AttachComponent(*static_cast<Component*>(c));
    }
    // A chain of count transforms named prefix0, prefix1, ... each under the previous.
    std::vector<Transform*> NewChain(int count, const char* prefix = "t");

    std::vector<GameObject*> m_Created;
};

// A Transform as it is stored (the Component part first).
struct StoredTransform
{
    PPtr<GameObject> gameObject;
    Quaternionf rotation;
    Vector3f position;
    Vector3f scale = Vector3f::one;
    std::vector<PPtr<Transform>> children;
    PPtr<Transform> father;

    static const char* GetTypeString() { return "Transform"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(rotation, "m_LocalRotation");
        transfer.Transfer(position, "m_LocalPosition");
        transfer.Transfer(scale, "m_LocalScale");
        transfer.Transfer(children, "m_Children");
        transfer.Transfer(father, "m_Father");
    }
};

// Stored data of t as it is now.
StoredTransform StoredFrom(Transform& t);
// Reads stored into t with the streamed reader; references travel as instance
// IDs. The caller runs CheckConsistency, as the loader does after reading.
void ReadStored(Transform& t, StoredTransform& stored);
