/*
 * Creates game objects through the primitive, name-list and script entry points and checks their
 * components, names, meshes, materials, hide flags and logged errors. Later tests link a few
 * objects into a hierarchy or a flat group, then check searches down and up the tree, the turn
 * order of a message sent to the whole scene, and the text form of objects. Where a test needs
 * built-in assets, it puts a NamedResources on its stack, which answers the engine's resource
 * requests until the test ends. Objects left alive are destroyed by the fixture's TearDown.
 */
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Tests/SceneRules/ComponentRules/ComponentRulesTestSupport.h"
#include "Tests/SceneRules/Destruction/DestructionHookComponent.h"

#include <cstring>

namespace
{
typedef std::vector<std::string> Names;

class GameObjectCreationTest : public SceneObjectsTest
{
};

TEST_F(GameObjectCreationTest, PrimitivesCarryTheirComponentsInOrder)
{
    struct Case
    {
        int type;
        const char* name;
        Names components;
    };
    // The collider at index 2 is what tells the rows apart: Cylinder shares the CapsuleCollider,
    // while Plane and Quad both take a MeshCollider. Whole lists are compared, so a component in
    // the wrong place fails just as a missing one does.
    const Case cases[] = {
        {0, "Sphere", {"Transform", "MeshFilter", "SphereCollider", "MeshRenderer"}},
        {1, "Capsule", {"Transform", "MeshFilter", "CapsuleCollider", "MeshRenderer"}},
        {2, "Cylinder", {"Transform", "MeshFilter", "CapsuleCollider", "MeshRenderer"}},
        {3, "Cube", {"Transform", "MeshFilter", "BoxCollider", "MeshRenderer"}},
        {4, "Plane", {"Transform", "MeshFilter", "MeshCollider", "MeshRenderer"}},
        {5, "Quad", {"Transform", "MeshFilter", "MeshCollider", "MeshRenderer"}},
    };
    for (const Case& c : cases)
    {
        GameObject* primitive = CreatePrimitive(c.type);
        ASSERT_NE(primitive, nullptr) << c.name;
        EXPECT_STREQ(primitive->GetName(), c.name);
        EXPECT_EQ(ComponentClassNames(*primitive), c.components) << c.name;
        EXPECT_TRUE(primitive->IsActiveInHierarchy());
        // Without built-in resources the mesh stays empty; slot 0 holds the
        // default material (made from the error shader when there is no "Diffuse").
        EXPECT_EQ(primitive->QueryComponent<MeshFilter>()->GetSharedMeshID(), 0);
        EXPECT_EQ(primitive->QueryComponent<Renderer>()->GetMaterialCount(), 1);
        Object* material = MaterialServices::Get().GetDefaultMaterial();
        // An empty material slot reads as instance ID 0, so the expected value depends on whether
        // the service could supply a material.
        EXPECT_EQ(primitive->QueryComponent<Renderer>()->GetMaterial(0), material ? material->GetInstanceID() : 0);
        // Only the Capsule and Cylinder rows get in here, since the query gives null for the other
        // colliders.
        if (CapsuleCollider* capsule = primitive->QueryComponent<CapsuleCollider>())
        {
            EXPECT_EQ(capsule->GetHeight(), 2.0f) << c.name;
        }
    }
    // Going without a built-in mesh six times in a row must not log anything.
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(GameObjectCreationTest, UnknownPrimitiveTypeCreatesNothing)
{
    // Counting from EditorExtension takes in components as well as game objects, so a half-built
    // primitive left behind would change the number.
    const int before = Object::CountDerivedObjects(ClassID(EditorExtension));
    // The valid types run from 0 (Sphere) to 5 (Quad), so 6 and -1 are the nearest values outside
    // each end.
    EXPECT_EQ(CreatePrimitive(6), nullptr);
    EXPECT_EQ(CreatePrimitive(-1), nullptr);
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(EditorExtension)), before);
}

// The asset and material subsystems' answers, by name.
class NamedResources : public BuiltinResourceServices, public MaterialServices
{
public:
    // Both objects are plain EditorExtension instances, which is enough because the tests compare
    // instance IDs and never use them as a mesh or a material.
    NamedResources()
    {
        mesh = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
        material = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
        BuiltinResourceServices::Install(this);
        MaterialServices::Install(this);
    }
    // The services must let go of this object before it leaves the test's stack, or the next
    // primitive would call into a dead object.
    ~NamedResources() override
    {
        BuiltinResourceServices::Install(nullptr);
        MaterialServices::Install(nullptr);
    }
    // The name is recorded before the answer is chosen, so a request that gets null can still be
    // checked. The class must be Mesh and the name must match exactly; strcmp gives 0 for equal
    // text.
    Object* GetResource(int classID, const char* name) override
    {
        requested = name;
        return classID == ClassID(Mesh) && std::strcmp(name, "Cube.fbx") == 0 ? mesh : nullptr;
    }
    Object* GetDefaultMaterial() override { return material; }

    // The destructor doesn't free these two; TearDown finds them with its EditorExtension sweep.
    Object* mesh;
    Object* material;
    // Holds the latest name asked for, so a test has to check it before creating the next
    // primitive.
    std::string requested;
};

TEST_F(GameObjectCreationTest, CubeTakesItsBuiltinMeshAndTheDefaultMaterial)
{
    NamedResources resources;
    GameObject* cube = CreatePrimitive(kPrimitiveCube);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(resources.requested, "Cube.fbx");
    EXPECT_EQ(cube->QueryComponent<MeshFilter>()->GetSharedMeshID(), resources.mesh->GetInstanceID());
    // The filter comes before the renderer in the component list, yet both must report the same
    // mesh.
    EXPECT_EQ(cube->QueryComponent<MeshRenderer>()->GetSharedMesh(), resources.mesh->GetInstanceID());
    EXPECT_EQ(cube->QueryComponent<Renderer>()->GetMaterial(0), resources.material->GetInstanceID());

    GameObject* quad = CreatePrimitive(kPrimitiveQuad);
    // The quad asks for its own mesh name and gets null. Creation still succeeds, and the filter
    // keeps ID 0.
    EXPECT_EQ(resources.requested, "Quad.fbx");
    EXPECT_EQ(quad->QueryComponent<MeshFilter>()->GetSharedMeshID(), 0);
}

TEST_F(GameObjectCreationTest, CreateGameObjectLogsNamesItCannotAdd)
{
    // The name list ends at nullptr. The unknown class in the middle is logged and passed over,
    // and Rigidbody after it is still added.
    GameObject* go = CreateGameObject("Thing", "Transform", "Nonsense", "Rigidbody", nullptr);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(ComponentClassNames(*go), (Names{"Transform", "Rigidbody"}));
    EXPECT_TRUE(LogContains("Can't add component because class 'Nonsense' doesn't exist!"));

    GameObject* unnamed = CreateScriptGameObject(nullptr);
    EXPECT_STREQ(unnamed->GetName(), "New Game Object");
    EXPECT_EQ(ComponentClassNames(*unnamed), (Names{"Transform"}));

    // The flags given for the game object must reach its Transform as well, which is where they
    // are read back.
    GameObject* hidden = CreateGameObjectWithHideFlags("Hidden", false, kHideInHierarchy, "Transform", nullptr);
    EXPECT_FALSE(hidden->IsSelfActive());
    EXPECT_EQ(hidden->GetTransform().GetHideFlags(), 1);
}

TEST_F(GameObjectCreationTest, SceneQueriesWalkTheHierarchy)
{
    GameObject* root = CreateGameObject("Root", "Transform", "Rigidbody", nullptr);
    GameObject* middle = CreateGameObject("Middle", "Transform", "BoxCollider", nullptr);
    GameObject* leaf = CreateGameObject("Leaf", "Transform", "SphereCollider", "BoxCollider", nullptr);
    middle->GetTransform().SetParent(&root->GetTransform());
    leaf->GetTransform().SetParent(&middle->GetTransform());

    dynamic_array<Component*> found(kMemTempAlloc);
    // Matches classes derived from Collider, parents before children and then in component order:
    // Middle's box, Leaf's sphere, Leaf's box.
    GetComponentsInChildren(*root, false, ClassID(Collider), found);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]->GetGameObjectPtr(), middle);
    EXPECT_EQ(found[1]->GetClassID(), ClassID(SphereCollider));

    found.clear();
    // Exact matching drops the SphereCollider, which leaves the boxes of Middle and Leaf.
    GetComponentsOfExactClassInChildren(*root, ClassID(BoxCollider), found);
    EXPECT_EQ(found.size(), 2u);

    EXPECT_EQ(FindComponentInParents(*leaf, ClassID(Rigidbody)), root->FindComponentExactClass(ClassID(Rigidbody)));
    // Null although Leaf and Middle both carry colliders: the upward search compares exact
    // classes, and none of them is a plain Collider.
    EXPECT_EQ(FindComponentInParents(*leaf, ClassID(Collider)), nullptr);

    // An inactive parent hides its children, even those whose own flag is set.
    middle->SetActive(false);
    found.clear();
    GetComponentsInChildren(*middle, false, ClassID(Collider), found);
    EXPECT_TRUE(found.empty());
    // The array is still empty from the call before, so the three results all come from including
    // inactive objects.
    GetComponentsInChildren(*middle, true, ClassID(Collider), found);
    EXPECT_EQ(found.size(), 3u);
}

TEST_F(GameObjectCreationTest, MessageToAllReachesActiveObjectsInInstanceIDOrder)
{
    BuildMessageDispatchSupport();
    std::vector<std::string> heard;
    std::vector<GameObject*> objects;
    for (const char* name : {"First", "Second", "Third", "Sleeping"})
    {
        GameObject& go = MakeBareGameObject(name);
        // The cast holds because this class ID is registered to DestructionHookComponent.
        auto* hook = static_cast<DestructionHookComponent*>(
            AddComponent(go, ClassID(WorldParticleCollider), nullptr, nullptr));
        // Capturing go by reference binds to the game object itself, not to a loop variable, so it
        // stays valid after this pass.
        hook->onMessage = [&heard, &go] { heard.push_back(go.GetName()); };
        objects.push_back(&go);
    }
    objects[3]->SetActive(false);
    // The first to hear (the newest, lowest ID) destroys the oldest before its turn.
    GameObject* first = objects[0];
    // Replaces the callback that the loop gave to Third.
    static_cast<DestructionHookComponent*>(objects[2]->FindComponentExactClass(ClassID(WorldParticleCollider)))
        ->onMessage = [&heard, first] {
            heard.push_back("Third");
            DestroyObjectImmediateChecked(first, false);
        };

    MessageData data;
    SendMessageToAllGameObjects(kOnApplicationQuit, data);
    // Sleeping has the lowest ID but is inactive. Third comes next and destroys First, then Second
    // hears the message, and First's turn finds no object. Calling through a pointer collected
    // beforehand would touch freed memory here.
    EXPECT_EQ(heard, (Names{"Third", "Second"}));
}

TEST_F(GameObjectCreationTest, ObjectTextNamesTheEngineClass)
{
    GameObject* go = CreateGameObject("Main", "Transform", "Rigidbody", nullptr);
    // A component is shown under the name of its game object, followed by its own class.
    EXPECT_EQ(ObjectToString(go->FindComponentExactClass(ClassID(Rigidbody))), "Main (ZarvoEngine.Rigidbody)");
    EXPECT_EQ(ObjectToString(go), "Main (ZarvoEngine.GameObject)");
    EXPECT_EQ(ObjectToString(nullptr), "null");
    EXPECT_TRUE(IsApplicationPlaying());
}
} // namespace
