/*
 * Checks the three rule lookups used when components are added: what a class requires, what it
 * conflicts with and whether it may occur twice. Classes are named by string and turned into IDs
 * at run time, and the results are compared as whole lists, so order and duplicates count.
 */
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Scene/ComponentRules/ComponentRequirements.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <vector>

namespace
{
// Keeps the order of the names, which need not be ascending by ID; callers sort when they compare
// with a lookup that returns several IDs.
std::vector<int> Ids(std::initializer_list<const char*> names)
{
    std::vector<int> ids;
    for (const char* name : names)
        ids.push_back(ClassRegistry::FindClassID(name));
    return ids;
}

std::vector<int> AsVector(const ClassIDList& list)
{
    return std::vector<int>(list.begin(), list.end());
}

class ComponentRequirementsTest : public SceneTest
{
};

TEST_F(ComponentRequirementsTest, RequirementsReachDerivedClassesSortedAndDistinct)
{
    struct Case
    {
        const char* name;
        std::vector<int> required;
    };
    // A requirement may be an abstract class, as with AudioEchoFilter, whose list holds
    // AudioBehaviour itself and not the concrete classes derived from it.
    const Case cases[] = {
        // Joint's rule reaches its concrete joints; Collider's its colliders.
        {"HingeJoint", Ids({"Rigidbody"})},
        {"BoxCollider", Ids({"Transform"})},
        // Two rules of one class, kept ascending.
        {"TextMesh", Ids({"Transform", "MeshRenderer"})},
        // Inherited (Renderer) and its own rule together, without duplicates.
        {"SpriteRenderer", Ids({"Transform"})},
        {"Joint2D", Ids({"Transform", "Rigidbody2D"})},
        {"HingeJoint2D", Ids({"Transform", "Rigidbody2D"})},
        {"AudioEchoFilter", Ids({"AudioBehaviour"})},
        {"Canvas", Ids({"RectTransform"})},
        {"Transform", {}},
        {"GameObject", {}},
    };
    for (const Case& c : cases)
    {
        std::vector<int> expected = c.required;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(AsVector(GetRequiredComponents(ClassRegistry::FindClassID(c.name))), expected) << c.name;
    }
    // IDs without a known class, negative or large, give an empty list instead of reading outside
    // the rule data.
    EXPECT_TRUE(GetRequiredComponents(-5).empty());
    EXPECT_TRUE(GetRequiredComponents(4000).empty());
}

TEST_F(ComponentRequirementsTest, ConflictsAreDirectedAndInherited)
{
    std::vector<int> physics2D = Ids({"Rigidbody2D", "Collider2D", "Joint2D"});
    std::sort(physics2D.begin(), physics2D.end());
    // The list names base classes such as Collider2D, not the concrete colliders, so whoever uses
    // it has to match derived classes as well.
    EXPECT_EQ(AsVector(GetConflictingComponents(ClassID(HingeJoint))), physics2D);
    EXPECT_EQ(AsVector(GetConflictingComponents(ClassID(BoxCollider))), physics2D);

    // The two directions are separate lists: 2D classes also conflict with ConstantForce, which
    // makes four entries here against three above.
    std::vector<int> physics3D = Ids({"Rigidbody", "Collider", "Joint", "ConstantForce"});
    std::sort(physics3D.begin(), physics3D.end());
    EXPECT_EQ(AsVector(GetConflictingComponents(ClassID(CircleCollider2D))), physics3D);

    std::vector<int> meshes = Ids({"MeshFilter", "MeshRenderer"});
    std::sort(meshes.begin(), meshes.end());
    EXPECT_EQ(AsVector(GetConflictingComponents(ClassID(SpriteRenderer))), meshes);
    EXPECT_EQ(AsVector(GetConflictingComponents(ClassID(MeshFilter))), Ids({"SpriteRenderer"}));
    // Rules name the base class: a derived renderer does not inherit MeshRenderer's conflict.
    EXPECT_TRUE(GetConflictingComponents(ClassID(SkinnedMeshRenderer)).empty());
    EXPECT_TRUE(GetConflictingComponents(ClassID(Transform)).empty());
}

TEST_F(ComponentRequirementsTest, MultipleAllowedIsExactMembership)
{
    // Permission does not pass between base and derived class: HingeJoint is allowed while Joint
    // is not, and MonoBehaviour is allowed while Behaviour is not.
    for (const char* name : {"HingeJoint", "BoxCollider", "AudioSource", "MonoBehaviour", "PolygonCollider2D"})
        EXPECT_TRUE(IsMultipleAllowed(ClassRegistry::FindClassID(name))) << name;
    for (const char* name : {"Transform", "Rigidbody", "MeshFilter", "Joint", "Collider", "Behaviour"})
        EXPECT_FALSE(IsMultipleAllowed(ClassRegistry::FindClassID(name))) << name;
}
} // namespace
