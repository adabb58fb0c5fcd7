// A game object read from data: its serialized form, and the repair of its
// component list (entries that cannot be loaded, broken back-references,
// class IDs that do not match, missing or duplicate transforms).

#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Tests/Scene/TestSupport/GameObjectFixture.h"

namespace
{
// Writes game objects to memory, reads them back and damages their component lists in ways stored
// data can, then checks what the repair leaves. Raw attaching and direct edits of the lists bypass
// the usual checks to produce the damage; CheckConsistency or EnsureSingleTransformFirst then puts
// it right. The results are judged by the class names in the list, the owner links and the log
// messages. The later tests concentrate on game objects with two transforms, where one must be
// kept and the other's links and pose taken over.
typedef std::vector<std::string> EventList;

// Names come from the class IDs stored in the entries and not from the loaded components, so a
// wrong ID that was never corrected shows up here.
std::vector<std::string> ComponentClasses(const GameObject& go)
{
    std::vector<std::string> names;
    for (int i = 0; i < go.GetComponentCount(); ++i)
        names.push_back(ClassRegistry::GetClassName(go.GetComponentClassIDAtIndex(i)).c_str());
    return names;
}

// Memory round trips store instance IDs in references (no file to name them by).
ByteVector WriteInMemory(Object& object)
{
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kNoTransferInstructionFlags);
    write.GetCache().Open(&memory);
    object.TransferWithStreamedBinaryWrite(write);
    // The cache has to be finished before the bytes are returned, or data still buffered could be
    // missing.
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

// Reads as the loading path does: the read, then the repair.
void ReadInMemory(Object& object, const ByteVector& bytes)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(kNoTransferInstructionFlags);
    read.GetCache().Open(&memory, 0, bytes.size());
    object.TransferWithStreamedBinaryRead(read);
    read.GetCache().Finish();
    // The repair comes after the read has finished, because it needs the complete component list.
    object.CheckConsistency();
}

// Appends an entry as stored data would give it: any class ID, a tagged reference.
void AddStoredEntry(GameObject& go, int classID, InstanceID instanceID)
{
    // The entry goes straight into the container. The component's owner is not set and nothing
    // checks that the instance exists, which is how broken data is imitated.
    ComponentPair pair;
    pair.classID = classID;
    pair.component.SetInstanceID(instanceID);
    go.GetComponentContainerInternal().push_back(pair);
}
} // namespace

TEST_F(GameObjectTest, SerializedFormMatchesTheStoredLayout)
{
    GameObject* go = NewGameObject("Hero", false);
    TypeTree tree;
    BuildObjectTypeTree(*go, tree);
    EXPECT_EQ(tree.m_Type, "GameObject");
    // The order matters as much as the names: the binary form has no field names, so data is read
    // back by position.
    const struct
    {
        const char* name;
        const char* type;
    } fields[] = {{"m_Component", "vector"}, {"m_Layer", "unsigned int"}, {"m_Name", "string"},
                  {"m_Tag", "UInt16"},       {"m_IsActive", "bool"}};
    ASSERT_EQ(tree.children.size(), 5u);
    auto field = tree.children.begin();
    for (size_t i = 0; i < 5; ++i, ++field)
    {
        EXPECT_EQ(field->m_Name, fields[i].name);
        EXPECT_EQ(field->m_Type, fields[i].type);
    }
    EXPECT_EQ(tree.m_Version, 4);
    // Data of version 3 kept prefabs inactive: a persistent object read from it is active.
    TypeTree stored(tree);
    // Only the version in the copied tree changes. The bytes are current, and they can still be
    // read because the fields are described just as they were written.
    stored.m_Version = 3;
    // The object was created inactive, so an active result below can only come from the version
    // rule.
    ByteVector bytes = WriteInMemory(*go);
    GameObject* prefab = NewGameObject("", false);
    prefab->SetIsPersistent(true);
    GameObject* sceneObject = NewGameObject("", false);
    for (GameObject* target : {prefab, sceneObject})
    {
        // Each target gets its own reader, so that both read from the start of the same bytes.
        MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
        SafeBinaryRead read;
        read.Start(stored, 0, bytes.size(), kNoTransferInstructionFlags).Open(&memory, 0, bytes.size());
        target->TransferWithSafeBinaryRead(read);
        read.GetCache().Finish();
    }
    EXPECT_TRUE(prefab->IsSelfActive());
    EXPECT_FALSE(sceneObject->IsSelfActive());
    EXPECT_STREQ(prefab->GetName(), "Hero");

    const TypeTree* components = tree.FindChild("m_Component");
    // The mask checks that all bits of 0x10041 are set and allows others beside them.
    EXPECT_EQ(components->m_MetaFlag & 0x10041u, 0x10041u);
    const TypeTree* pair = components->LastChild()->LastChild();
    EXPECT_EQ(pair->m_Type, "pair");
    EXPECT_EQ(pair->FindChild("first")->m_Type, "int");
    EXPECT_EQ(pair->FindChild("second")->m_Type, "PPtr<Component>");
}

TEST_F(GameObjectTest, AGameObjectWithoutTransformGetsOneAtIndexZero)
{
    GameObject* go = NewGameObject("Bare", false);
    TestBoxCollider* box = NewComponent<TestBoxCollider>();
    // Raw attaching lets the object exist without a Transform, which is the state to be stored.
    go->AttachComponentRaw(*box);
    go->SetLayer(4);
    go->SetTag(2);
    ByteVector bytes = WriteInMemory(*go);

    GameObject* loaded = NewGameObject("", false);
    // The stored entry refers to this same box, which still belongs to go. Without the new owner
    // the repair would take it for another object's component and remove it.
    box->SetGameObjectInternal(loaded);
    ReadInMemory(*loaded, bytes);

    EXPECT_TRUE(LogContains("Transform component could not be found on game object. Adding one!"));
    // The new Transform goes in front of the box and is not appended behind it.
    EXPECT_EQ(ComponentClasses(*loaded), std::vector<std::string>({"Transform", "BoxCollider"}));
    EXPECT_EQ(loaded->GetTransformPtr()->GetGameObjectPtr(), loaded);
    EXPECT_STREQ(loaded->GetName(), "Bare");
    EXPECT_EQ(loaded->GetLayer(), 4u);
    EXPECT_EQ(loaded->GetTag(), 2);
}

TEST_F(GameObjectTest, StoredEntriesAreRepairedAfterLoading)
{
    GameObject* go = NewGameObject("Mixed", false);
    GameObject* other = NewGameObject("Other", false);
    Transform* transform = NewComponent<Transform>();
    // The one sound entry, which must come through the repair unchanged.
    go->AttachComponentRaw(*transform);
    // Claims to be a recorder; is a box collider: the entry must carry the loaded class.
    TestBoxCollider* box = NewComponent<TestBoxCollider>();
    // The owner is right and only the class ID in the entry is wrong, so this box must be kept and
    // its entry corrected.
    box->SetGameObjectInternal(go);
    AddStoredEntry(*go, ClassID(TextMesh), box->GetInstanceID());
    // A class ID no table has room for.
    TestSilentComponent* silent = NewComponent<TestSilentComponent>();
    silent->SetGameObjectInternal(go);
    AddStoredEntry(*go, 5000, silent->GetInstanceID());
    // Never existed.
    AddStoredEntry(*go, ClassID(Rigidbody), 123456);
    // Lost its owner.
    TestRecorder* orphan = NewComponent<TestRecorder>();
    orphan->label = "orphan";
    AddStoredEntry(*go, ClassID(TextMesh), orphan->GetInstanceID());
    // Belongs to another game object.
    TestRecorder* stranger = NewComponent<TestRecorder>();
    // This component has a living owner, so the repair must not take it over as it does the
    // orphan.
    stranger->SetGameObjectInternal(other);
    AddStoredEntry(*go, ClassID(TextMesh), stranger->GetInstanceID());

    // Before the repair, entries are trusted only as far as the loaded objects agree.
    MessageData data;
    go->SendMessage(kOnLayersChanged, data);
    // The message reaches the two recorders whose class matches their entry, even though neither
    // belongs to go. The second has no label, so its event ends in a blank. The box does not hear
    // it, because its entry names another class.
    EXPECT_EQ(Events(), EventList({"OnLayersChanged orphan", "OnLayersChanged "}));
    // Lookups are stricter than messages. Three entries claim this class, but one is really a box
    // and the other two do not have go as their owner, so nothing is found.
    EXPECT_EQ(go->FindComponentExactClass(ClassID(TextMesh)), nullptr);
    EXPECT_EQ(go->QueryComponent<TestRecorder>(), nullptr);

    go->CheckConsistency();
    EXPECT_TRUE(LogContains("Component Rigidbody could not be loaded when loading game object. Cleaning up!"));
    EXPECT_TRUE(LogContains("Component (TextMesh) has a broken GameObject reference. Fixing!"));
    EXPECT_TRUE(LogContains("Failed to load component (TextMesh)! Removing it!"));
    // Six entries become four. The box and the silent component receive their real classes, the
    // orphan is adopted, and the missing component and the stranger are dropped. The remaining
    // ones keep their order.
    EXPECT_EQ(ComponentClasses(*go),
              std::vector<std::string>({"Transform", "BoxCollider", "WorldParticleCollider", "TextMesh"}));
    EXPECT_EQ(orphan->GetGameObjectPtr(), go);
    // The stranger is removed from this list but not destroyed, so its flags can still be read.
    EXPECT_EQ(stranger->GetHideFlags(), 13);

    Events().clear();
    go->SendMessage(kOnLayersChanged, data);
    // The box hears the message now that its entry carries the right class, and it comes before
    // the orphan as in the list.
    EXPECT_EQ(Events(), EventList({"OnLayersChanged BoxCollider", "OnLayersChanged orphan"}));
    EXPECT_EQ(go->FindComponentExactClass(ClassID(BoxCollider)), box);
    EXPECT_EQ(go->FindComponentDerivedFrom(ClassID(Collider)), box);
    EXPECT_EQ(go->CountComponentsDerivedFrom(ClassID(Component)), 4);
    EXPECT_EQ(go->GetComponentIndex(orphan), 3);
}

TEST_F(GameObjectTest, AStoredLayerBeyondTheMasksIsClamped)
{
    GameObject* go = NewGameObject("Deep", false);
    AddComponent<Transform>(*go);
    go->SetLayer(5);
    ByteVector bytes = WriteInMemory(*go);
    // m_Component (count, class ID, file ID, path ID), then m_Layer.
    const size_t layerOffset = 4 + 12;
    // Overwriting the lowest byte is enough: the stored value 5 has zeros in its other bytes, so
    // the layer reads as 40.
    bytes[layerOffset] = 40;

    GameObject* loaded = NewGameObject("", false);
    ReadInMemory(*loaded, bytes);
    // Reading clamps to the highest layer, whereas SetLayer refuses the value and keeps the old
    // one.
    EXPECT_EQ(loaded->GetLayer(), 31u);
    EXPECT_TRUE(LogContains("A game object can only be in one layer. The layer needs to be in the range [0...31]"));
    EXPECT_EQ(loaded->GetLayerMask(), 1u << 31);
}

TEST_F(GameObjectTest, ASecondTransformIsMergedIntoTheFirst)
{
    GameObject* go = NewGameObject("Twice", false);
    Transform* first = NewComponent<Transform>();
    Transform* second = NewComponent<Transform>();
    // A component that is not a transform takes index 0, so the repair must also move the kept
    // transform to the front.
    go->AttachComponentRaw(*NewComponent<TestSilentComponent>());
    go->AttachComponentRaw(*first);
    go->AttachComponentRaw(*second);
    GameObject* childObject = NewGameObject("Child", false);
    Transform* child = AddComponent<Transform>(*childObject);
    LinkChild(*second, *child);
    // The ID is noted beforehand because the merge frees second, after which its pointer must not
    // be used.
    const InstanceID secondID = second->GetInstanceID();

    go->EnsureSingleTransformFirst(false, false);
    EXPECT_EQ(ComponentClasses(*go), std::vector<std::string>({"Transform", "WorldParticleCollider"}));
    EXPECT_EQ(go->GetTransformPtr(), first);
    EXPECT_EQ(Object::IDToPointer(secondID), nullptr);
    // The removed transform's children pass to the kept one, with both the parent link and the
    // child list updated.
    EXPECT_EQ(child->GetParent(), first);
    ASSERT_EQ(first->GetChildrenCount(), 1);
    EXPECT_EQ(first->GetChild(0), child);
}

// Stored data may link the two Transforms of one game object to each other,
// or list the removed one under a Transform its parent link does not name:
// the kept one is never its own parent or child, and no list keeps the
// address of the freed one (the sanitizers see any later use of it).
TEST_F(GameObjectTest, TwoTransformsLinkedToEachOtherMergeWithoutALoopOrAFreedEntry)
{
    // The first two cases are linked properly from both sides. The last two have a child list
    // entry without a matching parent link, so following parent links alone would miss them.
    enum Link
    {
        kSecondIsChildOfFirst,
        kFirstIsChildOfSecond,
        kFirstListsSecondWithoutParentLink,
        kAnotherListsSecondWithoutParentLink,
    };
    for (Link link : {kSecondIsChildOfFirst, kFirstIsChildOfSecond, kFirstListsSecondWithoutParentLink,
                      kAnotherListsSecondWithoutParentLink})
    {
        SCOPED_TRACE(link);
        GameObject* go = NewGameObject("Twice", false);
        Transform* first = NewComponent<Transform>();
        Transform* second = NewComponent<Transform>();
        go->AttachComponentRaw(*first);
        go->AttachComponentRaw(*second);
        // Created in every round, though only the last case links it. In the others it shows that
        // an unrelated transform stays untouched.
        Transform* other = AddComponent<Transform>(*NewGameObject("Other", false));
        switch (link)
        {
            case kSecondIsChildOfFirst:
                LinkChild(*first, *second);
                break;
            case kFirstIsChildOfSecond:
                LinkChild(*second, *first);
                break;
            case kFirstListsSecondWithoutParentLink:
                // Writing to the child list directly leaves second without a parent, which
                // LinkChild would not do.
                first->GetChildrenInternal().push_back(Transform::TransformRef(second));
                break;
            case kAnotherListsSecondWithoutParentLink:
                other->GetChildrenInternal().push_back(Transform::TransformRef(second));
                break;
        }
        const InstanceID secondID = second->GetInstanceID();

        go->EnsureSingleTransformFirst(false, false);
        EXPECT_EQ(go->GetTransformPtr(), first);
        EXPECT_EQ(Object::IDToPointer(secondID), nullptr);
        // This matters most when first was the child of second: its parent is being removed, so it
        // must end up as a root.
        EXPECT_EQ(first->GetParent(), nullptr);
        EXPECT_EQ(first->GetChildrenCount(), 0);
        EXPECT_EQ(other->GetChildrenCount(), 0);
        first->CheckConsistency();
        other->CheckConsistency();
    }
}

TEST_F(GameObjectTest, ARectTransformSurvivesAPlainTransformWhicheverComesFirst)
{
    RecordingRectTransformServices layout;
    for (bool rectFirst : {true, false})
    {
        SCOPED_TRACE(rectFirst);
        GameObject* go = NewGameObject("Panel", false);
        TestRectTransform* rect = NewComponent<TestRectTransform>();
        Transform* plain = NewComponent<Transform>();
        plain->SetLocalPositionWithoutNotification(Vector3f(4.0f, 5.0f, 6.0f));
        go->AttachComponentRaw(*NewComponent<TestSilentComponent>());
        // The cast gives both branches of the conditional the common type Transform&.
        go->AttachComponentRaw(rectFirst ? static_cast<Transform&>(*rect) : *plain);
        go->AttachComponentRaw(rectFirst ? *plain : static_cast<Transform&>(*rect));
        // The plain one sits in a hierarchy: the kept one takes its place there.
        GameObject* parentObject = NewGameObject("Canvas", false);
        Transform* parent = AddComponent<Transform>(*parentObject);
        LinkChild(*parent, *plain);
        GameObject* childObject = NewGameObject("Label", false);
        Transform* child = AddComponent<Transform>(*childObject);
        LinkChild(*plain, *child);
        // Taken after the setup and anew in each round, because the same counter serves both
        // orders.
        const int updatesBefore = layout.dimensionUpdates;

        go->EnsureSingleTransformFirst(false, false);
        // The RectTransform wins even when the plain one comes first in the list.
        EXPECT_EQ(ComponentClasses(*go), std::vector<std::string>({"RectTransform", "WorldParticleCollider"}));
        EXPECT_EQ(go->GetTransformPtr(), rect);
        EXPECT_EQ(rect->GetParent(), parent);
        ASSERT_EQ(parent->GetChildrenCount(), 1);
        // The parent has one child before and after: the kept transform replaces the removed one
        // and is not added beside it.
        EXPECT_EQ(parent->GetChild(0), rect);
        EXPECT_EQ(child->GetParent(), rect);
        // The pose of the removed one moves over, and the layout follows its position.
        EXPECT_EQ(rect->GetLocalPosition().z, 6.0f);
        // The position (4, 5, 6) is split up: z stays in the local position, while x and y arrive
        // in the anchored position.
        EXPECT_EQ(rect->anchoredPosition.x, 4.0f);
        EXPECT_EQ(rect->anchoredPosition.y, 5.0f);
        // Exactly one layout update per merge, whichever transform came first.
        EXPECT_EQ(layout.dimensionUpdates, updatesBefore + 1);
    }
}

TEST_F(GameObjectTest, APersistentGameObjectKeepsBothTransforms)
{
    GameObject* go = NewGameObject("Prefab", false);
    go->AttachComponentRaw(*NewComponent<Transform>());
    go->AttachComponentRaw(*NewComponent<Transform>());
    go->SetIsPersistent(true);
    // With both arguments false a persistent object is left as it is, with two transforms.
    go->EnsureSingleTransformFirst(false, false);
    EXPECT_EQ(go->GetComponentCount(), 2);
    // The second argument makes the merge apply to persistent objects as well.
    go->EnsureSingleTransformFirst(false, true);
    EXPECT_EQ(go->GetComponentCount(), 1);
}

TEST_F(GameObjectTest, AComponentMissingFromItsListIsAppended)
{
    GameObject* go = NewGameObject("Owner", false);
    AddComponent<Transform>(*go);
    TestRecorder* recorder = NewComponent<TestRecorder>();
    recorder->label = "late";
    // Without an owner a component answers with its class name, and once attached with the game
    // object's name.
    EXPECT_STREQ(recorder->GetName(), "TextMesh");

    // Only the link from component to owner is set. The owner's list does not know the component
    // yet.
    recorder->SetGameObjectInternal(go);
    recorder->CheckConsistency();
    EXPECT_TRUE(LogContains("CheckConsistency: GameObject does not reference component TextMesh. Fixing."));
    EXPECT_EQ(go->GetComponentIndex(recorder), 1);
    EXPECT_STREQ(recorder->GetName(), "Owner");
    // Renaming a component renames its game object, since the name is kept there.
    recorder->SetName("Renamed");
    EXPECT_STREQ(go->GetName(), "Renamed");

    CapturedLog().clear();
    // A second run must find nothing to mend: no message and no duplicate entry.
    recorder->CheckConsistency();
    EXPECT_TRUE(CapturedLog().empty());
    EXPECT_EQ(go->GetComponentCount(), 2);
}
