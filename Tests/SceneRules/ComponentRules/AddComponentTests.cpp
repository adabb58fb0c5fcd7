/*
 * Exercises adding components to a GameObject by class ID, by name and from script, along with the
 * rules that allow, extend or refuse the request. A successful add may first create required
 * components or replace the Transform; a refused one returns null, explains itself in the error
 * string and leaves the component list as it was. The tests therefore compare the ordered class
 * names as well as the result. The last test covers the opposite direction, where a dependent
 * component blocks a removal.
 */
#include "Runtime/Physics/Components/Joints.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/SceneRules/ComponentRules/ComponentRulesTestSupport.h"

namespace
{
typedef std::vector<std::string> Names;

class AddComponentTest : public SceneObjectsTest
{
};

TEST_F(AddComponentTest, HingeJointBringsItsRigidbodyFirst)
{
    GameObject& go = MakeBareGameObject("Door");
    EngineString error;
    Component* joint = AddComponent(go, ClassID(HingeJoint), nullptr, &error);
    ASSERT_NE(joint, nullptr) << error.c_str();
    EXPECT_EQ(joint->GetClassID(), ClassID(HingeJoint));
    // The order matters as much as the contents: the required Rigidbody has to be in place before
    // the joint that needs it is created.
    EXPECT_EQ(ComponentClassNames(go), (Names{"Transform", "Rigidbody", "HingeJoint"}));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(joint->GetGameObjectPtr(), &go);
}

TEST_F(AddComponentTest, RefusalsCreateNothingAndSayWhy)
{
    struct Case
    {
        // Put on the object before the attempt, to provoke a conflict or a duplicate.
        const char* existing;  // added first, or null
        const char* added;
        const char* message;
    };
    const Case cases[] = {
        {"Rigidbody2D", "HingeJoint",
         "Can't add component 'HingeJoint' to Thing because it conflicts with the existing 'Rigidbody2D' derived "
         "component!"},
        {"Rigidbody", "Rigidbody",
         "Can't add component 'Rigidbody' to Thing because such a component is already added to the game object!"},
        {"MeshFilter", "MeshFilter",
         "Can't add component 'MeshFilter' to Thing because such a component is already added to the game object!"},
        {nullptr, "Collider",
         "Cannot add component of type 'Collider' because it is abstract. Add component of type that is derived from "
         "'Collider' instead."},
        {nullptr, "NoSuchThing", "Can't add component because class 'NoSuchThing' doesn't exist!"},
        {nullptr, "Material", "Can't add component because 'Material' is not derived from Component."},
        {"Rigidbody2D", "ConstantForce",
         "Can't add component 'ConstantForce' to Thing because it conflicts with the existing 'Rigidbody2D' derived "
         "component!"},
    };
    for (const Case& c : cases)
    {
        // The expected texts contain this name, so it must stay in step with the table.
        GameObject& go = MakeBareGameObject("Thing");
        if (c.existing)
        {
            // If this setup step failed, the refusal below would be tested against the wrong
            // object, so it stops the test.
            ASSERT_NE(AddComponentByName(go, c.existing, nullptr), nullptr) << c.existing;
        }
        const Names before = ComponentClassNames(go);
        EngineString error;
        EXPECT_EQ(AddComponentByName(go, c.added, &error), nullptr) << c.added;
        EXPECT_STREQ(error.c_str(), c.message);
        // Guards against half-done work. HingeJoint needs a Rigidbody, but when Rigidbody2D blocks
        // the joint the list must still be Transform, Rigidbody2D, with no Rigidbody left behind.
        EXPECT_EQ(ComponentClassNames(go), before) << c.added;
        DestroyObjectImmediateChecked(&go, false);
    }
}

TEST_F(AddComponentTest, RequiredAbstractClassIsNamedByItsConcreteClasses)
{
    GameObject& go = MakeBareGameObject("Speaker");
    EngineString error;
    // The filter requires AudioBehaviour, which stands for several concrete classes. There is no
    // single one to add automatically, so the call fails and the message offers the choices.
    EXPECT_EQ(AddComponentByName(go, "AudioEchoFilter", &error), nullptr);
    EXPECT_STREQ(error.c_str(),
                 "Adding component failed. Add required component of type 'AudioListener' or 'AudioSource' to the game "
                 "object 'Speaker' first.");
    EXPECT_EQ(ComponentClassNames(go), (Names{"Transform"}));
}

TEST_F(AddComponentTest, NamesWithTheEnginePrefixAndMultipleColliders)
{
    GameObject& go = MakeBareGameObject("Crate");
    EngineString error;
    ASSERT_NE(AddComponentByName(go, "ZarvoEngine.BoxCollider", &error), nullptr) << error.c_str();
    // The prefixed and the plain name resolve to the same class. The second add succeeds because
    // BoxCollider may occur more than once on an object.
    ASSERT_NE(AddComponentByName(go, "BoxCollider", &error), nullptr) << error.c_str();
    EXPECT_EQ(ComponentClassNames(go), (Names{"Transform", "BoxCollider", "BoxCollider"}));
}

TEST_F(AddComponentTest, SecondTransformIsRefusedButRectTransformReplacesIt)
{
    GameObject& parent = MakeBareGameObject("Parent");
    GameObject& go = MakeBareGameObject("Panel");
    GameObject& child = MakeBareGameObject("Label");
    Transform& transform = go.GetTransform();
    // Linked by hand: the hierarchy operations are not what is tested here.
    transform.GetParentPtrInternal().SetObject(&parent.GetTransform());
    // A link has two sides, the child's parent pointer and an entry in the parent's child list.
    // Both are set, for the parent and for the child, because the replacement must carry over
    // both.
    parent.GetTransform().GetChildrenInternal().push_back(LazyObjectPtr<Transform>(&transform));
    child.GetTransform().GetParentPtrInternal().SetObject(&transform);
    transform.GetChildrenInternal().push_back(LazyObjectPtr<Transform>(&child.GetTransform()));
    // Three different values, so that the y check at the end cannot pass with a swapped or default
    // component.
    transform.SetLocalPositionWithoutNotification(Vector3f(1, 2, 3));
    // Kept because the Transform is destroyed by the replacement; afterwards the transform
    // reference must not be used, and only the ID can show that the object is gone.
    const InstanceID transformID = transform.GetInstanceID();

    EngineString error;
    EXPECT_EQ(AddComponent(go, ClassID(Transform), nullptr, &error), nullptr);
    EXPECT_STREQ(error.c_str(),
                 "Can't add component 'Transform' to Panel because such a component is already added to the game "
                 "object!");
    // Below the rules the creation step refuses it too.
    EXPECT_EQ(AddComponentInternal(ClassID(Transform), go, nullptr, nullptr, &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add a Transform component because one is already added.");

    // With a second component present, the list shows whether the RectTransform takes over the
    // first slot or is appended at the end.
    AddComponentByName(go, "MeshFilter", nullptr);
    Component* rect = AddComponent(go, ClassID(RectTransform), nullptr, &error);
    ASSERT_NE(rect, nullptr) << error.c_str();
    EXPECT_EQ(ComponentClassNames(go), (Names{"RectTransform", "MeshFilter"}));
    EXPECT_EQ(Object::IDToPointer(transformID), nullptr);
    // Fetched again from the GameObject, since the earlier reference points to the destroyed
    // Transform.
    Transform& replaced = go.GetTransform();
    EXPECT_EQ(static_cast<Component*>(&replaced), rect);
    EXPECT_EQ(replaced.GetParent(), &parent.GetTransform());
    // The neighbours must point to the new object too: the parent's child entry here and the
    // child's parent pointer below.
    EXPECT_EQ(parent.GetTransform().GetChild(0), &replaced);
    ASSERT_EQ(replaced.GetChildrenCount(), 1);
    EXPECT_EQ(replaced.GetChild(0), &child.GetTransform());
    EXPECT_EQ(child.GetTransform().GetParent(), &replaced);
    EXPECT_EQ(replaced.GetLocalPosition().y, 2.0f);
}

TEST_F(AddComponentTest, RepairAddsAMissingTransformFirst)
{
    GameObject* go = static_cast<GameObject*>(
        Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    Component* filter = static_cast<Component*>(
        Object::CreateByClassID(ClassID(MeshFilter), 0, kMemBaseObject, kCreateObjectDefault));
    // Builds a GameObject without a Transform by attaching the filter directly, bypassing
    // AddComponent and its rules.
    go->AttachComponentRaw(*filter);
    go->CheckConsistency();
    // The Transform goes in front of the component that was already there, restoring the usual
    // order with Transform first.
    EXPECT_EQ(ComponentClassNames(*go), (Names{"Transform", "MeshFilter"}));
    EXPECT_TRUE(LogContains("Transform component could not be found on game object. Adding one!"));
}

TEST_F(AddComponentTest, ScriptCallsLogRefusalsPlainly)
{
    GameObject& go = MakeBareGameObject("Thing");
    EXPECT_EQ(AddComponentFromScript(go, "Collider"), nullptr);
    // Stops the test before back() is called on an empty log, which would be undefined.
    ASSERT_FALSE(CapturedLog().empty());
    // The script call has no error parameter, so a refusal reaches the user through the log, as an
    // ordinary message and not as an error.
    EXPECT_EQ(CapturedLog().back().type, LogType_Log);
    EXPECT_NE(AddComponentFromScript(go, "BoxCollider"), nullptr);
}

TEST_F(AddComponentTest, TextMeshBringsItsMeshRendererFirst)
{
    GameObject& go = MakeBareGameObject("Sign");
    EngineString error;
    EXPECT_NE(AddComponentByName(go, "TextMesh", &error), nullptr);
    EXPECT_STREQ(error.c_str(), "");
    // TextMesh requires both Transform and MeshRenderer. The Transform is already there and is not
    // added again; only the renderer is created.
    EXPECT_EQ(ComponentClassNames(go), (Names{"Transform", "MeshRenderer", "TextMesh"}));
}

TEST_F(AddComponentTest, RemovalIsRefusedWhileADependentStays)
{
    GameObject& go = MakeBareGameObject("Door");
    Component* joint = AddComponent(go, ClassID(HingeJoint), nullptr, nullptr);
    ASSERT_NE(joint, nullptr);
    // The test never added this body itself; it came along as the joint's requirement, and that
    // same requirement now holds it in place.
    Component* body = go.FindComponentExactClass(ClassID(Rigidbody));
    EngineString error;
    EXPECT_FALSE(CanRemoveComponent(*body, error));
    EXPECT_STREQ(error.c_str(), "Can't remove Rigidbody because HingeJoint depends on it");
    // The Transform is refused with its own message, which does not depend on another component
    // needing it.
    EXPECT_FALSE(CanRemoveComponent(go.GetTransform(), error));
    EXPECT_STREQ(error.c_str(),
                 "Can't destroy Transform component of 'Door'. If you want to destroy the game object, please call "
                 "'Destroy' on the game object instead. Destroying the transform component is not allowed.");
    EXPECT_TRUE(CanRemoveComponent(*joint, error));
    // error still held the Transform refusal before the last call, so a successful check must
    // clear it.
    EXPECT_TRUE(error.empty());
}
} // namespace
