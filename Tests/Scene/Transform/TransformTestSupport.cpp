/*
 * Records the messages that listener components receive and builds, frees and serializes the
 * transforms under test. Both listener classes register the same handler, Record, which appends to
 * one process-wide list and then runs an optional hook. SetUp makes sure the dispatch table is
 * built before a test sends anything, and TearDown empties the list and hooks so that nothing
 * leaks into the next test. StoredFrom and ReadStored together take a Transform's state through a
 * binary stream and back.
 */
#include "Tests/Scene/Transform/TransformTestSupport.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

#include <ostream>

std::ostream& operator<<(std::ostream& os, const HeardMessage& m)
{
    return os << "{" << m.object << ", " << m.message << ", " << m.mask << "}";
}

std::vector<HeardMessage>& HeardMessages()
{
    // A function-local static is built on first use, so the list exists however early a handler
    // runs.
    static std::vector<HeardMessage> heard;
    return heard;
}

std::function<void(const HeardMessage&)>& OnHeardMessage()
{
    static std::function<void(const HeardMessage&)> hook;
    return hook;
}

namespace
{
// The cast to Component holds because this handler is registered only for the two listener
// classes, both derived from Component.
void Record(Object* receiver, int messageID, MessageData& data)
{
    Component* c = static_cast<Component*>(receiver);
    GameObject* go = c->GetGameObjectPtr();
    // Only kOnTransformChanged is registered with an int parameter, so only then is there an int
    // to read.
    const int mask = messageID == kOnTransformChanged.GetMessageID() ? data.GetInt() : -1;
    HeardMessages().push_back({go ? go->GetName() : "", GetMessageDispatchTable().GetMessageName(messageID), mask});
    // Calling an empty std::function throws, so the hook is tested first. By now the message is
    // already in the list.
    if (OnHeardMessage())
        OnHeardMessage()(HeardMessages().back());
}

void RegisterParentMessages(int classID)
{
    RegisterMessageCallback(classID, kOnBeforeTransformParentChanged, &Record, 0);
    RegisterMessageCallback(classID, kOnTransformParentChanged, &Record, 0);
    RegisterMessageCallback(classID, kOnTransformChildrenChanged, &Record, 0);
}
} // namespace

IMPLEMENT_CLASS_INIT_ONLY(TransformChangeListener)
IMPLEMENT_CLASS_INIT_ONLY(ParentChangeListener)

void TransformChangeListener::InitializeClass()
{
    // This registration is the one difference from ParentChangeListener, and it is what makes a
    // GameObject count as listening for transform changes.
    RegisterMessageCallback(GetClassIDStatic(), kOnTransformChanged, &Record, kIntMessageParameter);
    RegisterParentMessages(GetClassIDStatic());
}

std::function<void(TransformChangeListener&)>& TransformChangeListener::OnDeactivate()
{
    static std::function<void(TransformChangeListener&)> hook;
    return hook;
}

void TransformChangeListener::Deactivate(DeactivationMode)
{
    if (OnDeactivate())
        OnDeactivate()(*this);
}

void ParentChangeListener::InitializeClass()
{
    RegisterParentMessages(GetClassIDStatic());
}

void TransformTest::SetUp()
{
    SceneTest::SetUp();
    MessageDispatchTable* table = GetMessageDispatchTablePtr();
    // The callbacks run only while the table is missing or its support matrix is unbuilt, so later
    // tests reuse the finished table.
    if (table == nullptr || !table->IsSupportMatrixBuilt())
        ClassRegistry::RunPostInitializeCallbacks();
    HeardMessages().clear();
}

void TransformTest::TearDown()
{
    // Cleared before anything is destroyed, so that a message sent during cleanup cannot run a
    // lambda whose captured locals are gone.
    OnHeardMessage() = nullptr;
    // Everything the test made is freed, so the leak checker sees only real leaks.
    for (GameObject* go : m_Created)
    {
        // Detaching index 0 moves the next component into its place, so the loop ends when none is
        // left. The pointers in m_Created are used unchecked: a test must not destroy these game
        // objects itself.
        while (go->GetComponentCount() > 0)
        {
            Component* component = go->GetComponentPtrAtIndex(0);
            go->DetachComponentAtIndex(0);
            DestroyOneObject(component);
        }
    }
    for (GameObject* go : m_Created)
        DestroyOneObject(go);
    m_Created.clear();
    HeardMessages().clear();
    TransformChangeListener::OnDeactivate() = nullptr;
}

Transform* TransformTest::NewTransform(const char* name, Transform* parent)
{
    GameObject* go = static_cast<GameObject*>(
        Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    go->Reset();
    go->SetName(name);
    Transform* t = static_cast<Transform*>(
        Object::CreateByClassID(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    t->Reset();
    // Attached before any listener, so the Transform is component 0; tests that fetch listeners by
    // index rely on this.
    go->AttachComponent(*t);
    if (parent != nullptr)
        t->SetParent(parent, Transform::kSetParentSilent);
    m_Created.push_back(go);
    return t;
}

std::vector<Transform*> TransformTest::NewChain(int count, const char* prefix)
{
    std::vector<Transform*> chain;
    // NewChain(3) gives t0, t1 under t0 and t2 under t1, returned root first.
    for (int i = 0; i < count; ++i)
        chain.push_back(NewTransform((prefix + std::to_string(i)).c_str(), chain.empty() ? nullptr : chain.back()));
    return chain;
}

StoredTransform StoredFrom(Transform& t)
{
    StoredTransform stored;
    stored.gameObject = t.GetGameObjectPtr();
    stored.rotation = t.GetLocalRotation();
    stored.position = t.GetLocalPosition();
    stored.scale = t.GetLocalScale();
    for (int i = 0; i < t.GetChildrenCount(); ++i)
        stored.children.push_back(PPtr<Transform>(t.GetChild(i)));
    stored.father = t.GetParent();
    return stored;
}

void ReadStored(Transform& t, StoredTransform& stored)
{
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kNoTransferInstructionFlags);
    write.GetCache().Open(&memory);
    write.Transfer(stored, "Base");
    // The writer has to finish before bytes is read below, otherwise buffered data could be absent
    // from it.
    ASSERT_TRUE(write.GetCache().FinishWriting());

    MemoryCacheReader reader(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(kNoTransferInstructionFlags);
    read.GetCache().Open(&reader, 0, bytes.size());
    t.TransferWithStreamedBinaryRead(read);
    // Equal sizes show that Transform reads exactly as many bytes as StoredTransform writes; a
    // field added to only one side would show up here.
    EXPECT_EQ(bytes.size(), read.GetCache().Finish());
}
