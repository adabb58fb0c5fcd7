/*
 * Calls static methods of a script class and compares the text they return with fixed strings,
 * then checks the same transforms natively, so both sides of the binding have to agree.
 * NewTransform builds the hierarchies, W turns a transform into its script wrapper, and Invoke
 * passes wrappers and value addresses to the script runtime. Call does the same for methods that
 * return text. Transforms start at the identity pose, and the tests place them after parenting.
 */
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
class TransformBindings : public BindingScriptsTest
{
protected:
    void TearDown() override
    {
        // The hierarchies go first, before the base fixture ends its own part.
        DestroyTestHierarchies();
        BindingScriptsTest::TearDown();
    }

    // Creates a game object with a transform in steps, activates it and only then parents it. A
    // child made before its parent is moved keeps an identity local pose, which the tests rely on
    // when they set local values later.
    Transform* NewTransform(const char* name, Transform* parent = nullptr)
    {
        GameObject* gameObject = NewGameObject(false);
        gameObject->SetName(name);
        Transform* transform = static_cast<Transform*>(
            Object::CreateByClassID(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
        // Default values have to be in place before the transform is attached and the object
        // activated.
        transform->Reset();
        gameObject->AttachComponent(*transform);
        gameObject->Activate();
        if (parent)
            transform->SetParent(parent, Transform::kWorldPositionStays);
        return transform;
    }

    static MonoObject* W(Transform* transform) { return Scripting::ScriptingWrapperFor(transform); }

    // Arguments follow the runtime's invoke convention: an object is passed as its own pointer, a
    // float, int or vector as the address of its value, and nullptr is a null reference. The
    // addressed values must live until the call returns.
    MonoObject* Invoke(const char* method, std::vector<void*> arguments)
    {
        return InvokeStatic(manager->GetAssemblyImage(2), "TransformProbe", method, arguments.data(),
                            static_cast<int>(arguments.size()));
    }

    // The result is taken as a script string without a check, so a method returning a boxed value,
    // such as ConversionError, goes through Invoke instead.
    std::string Call(const char* method, std::vector<void*> arguments)
    {
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(Invoke(method, arguments))).c_str();
    }
};

// Compares each component within 0.0001, since values that pass through a rotation and a scale are
// rarely exact.
void ExpectNear(const Vector3f& actual, const Vector3f& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}
} // namespace

TEST_F(TransformBindings, AWorldPositionSetByAScriptLandsInTheTurnedScaledParentsSpace)
{
    Transform* parent = NewTransform("parent");
    Transform* child = NewTransform("child");

    EXPECT_EQ(Call("PlaceUnderMovedParent", {W(parent), W(child)}),
              "(2.000, 0.000, 0.000) (1.000, 1.000, 1.000) (10.000, 2.000, 0.000) changed=True parent=True root=True");
    EXPECT_EQ(child->GetParent(), parent);
    // One point seen from two spaces: (0, 1, 0) in the parent's turned and scaled space is (10, 2,
    // 0) in the world.
    ExpectNear(child->GetLocalPosition(), Vector3f(0, 1, 0));
    ExpectNear(child->GetPosition(), Vector3f(10, 2, 0));
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(TransformBindings, ReparentingKeepsTheWorldPoseOrTheLocalPoseAsAsked)
{
    Transform* parent = NewTransform("parent");
    Transform* kept = NewTransform("kept");
    Transform* moved = NewTransform("moved");

    // The parent turns a quarter about z: local (1, 2, 3) lands at (5 - 2, 1, 3).
    EXPECT_EQ(Call("Reparent", {W(parent), W(kept), W(moved)}),
              "(1.000, 2.000, 3.000) (1.000, 2.000, 3.000) (3.000, 1.000, 3.000) "
              "(3.000, 1.000, 3.000) (3.000, 1.000, 3.000) root=True children=1");
    // The children=1 in the text is kept alone, because moved ends at the root.
    EXPECT_EQ(kept->GetParent(), parent);
    EXPECT_EQ(moved->GetParent(), nullptr);
    ExpectNear(kept->GetPosition(), Vector3f(1, 2, 3));
}

TEST_F(TransformBindings, LocalEulerAnglesRoundTripInDegrees)
{
    // One transform serves all cases, so each call overwrites the angles of the last. A negative
    // angle gains a full turn: -20 returns as 340 and -90 as 270.
    Transform* t = NewTransform("t");
    struct Case
    {
        float x, y, z;
        const char* expected;
    };
    const Case cases[] = {
        {30, 45, 60, "(30.000, 45.000, 60.000) same=True"},
        {10, 270, 350, "(10.000, 270.000, 350.000) same=True"},
        // Negative angles come back within one turn.
        {-20, -90, 15, "(340.000, 270.000, 15.000) same=True"},
    };
    for (Case c : cases)
        EXPECT_EQ(Call("EulerRoundTrip", {W(t), &c.x, &c.y, &c.z}), c.expected) << c.x << " " << c.y << " " << c.z;
}

TEST_F(TransformBindings, PointVectorAndDirectionConversionsInvertEachOther)
{
    Transform* root = NewTransform("root");
    // Parented while root is still at identity; the local values below then define the whole
    // chain, with an uneven scale above a quarter turn.
    Transform* t = NewTransform("t", root);
    root->SetLocalPosition(Vector3f(1, -2, 3));
    root->SetLocalEulerAngles(Vector3f(20, 70, -15));
    root->SetLocalScale(Vector3f(2, 0.5f, 3));
    t->SetLocalPosition(Vector3f(-4, 1, 0.5f));
    t->SetLocalEulerAngles(Vector3f(0, 0, 90));
    t->SetLocalScale(Vector3f(1.5f, 1.5f, 1.5f));

    for (Vector3f value : {Vector3f(0, 0, 0), Vector3f(1, 2, 3), Vector3f(-7, 0.25f, 11)})
    {
        // The script returns its error as a boxed float, so the pointer is checked before it is
        // unboxed.
        MonoObject* error = Invoke("ConversionError", {W(t), &value});
        ASSERT_NE(error, nullptr);
        EXPECT_LT(*static_cast<float*>(mono_object_unbox(error)), 1e-3f) << value.x << " " << value.y << " " << value.z;
    }

    // The values themselves are the engine's: point with translation, vector with scale, direction without.
    Transform* plain = NewTransform("plain");
    // Traced for (1, 0, 0): the scale gives (2, 0, 0), the quarter turn about y gives (0, 0, -2),
    // and the translation gives (1, 0, -2). The vector stops before the translation, and the
    // direction skips the scale as well.
    plain->SetLocalPosition(Vector3f(1, 0, 0));
    plain->SetLocalEulerAngles(Vector3f(0, 90, 0));
    plain->SetLocalScale(Vector3f(2, 2, 2));
    Vector3f x(1, 0, 0);
    EXPECT_EQ(Call("Converted", {W(plain), &x}), "(1.000, 0.000, -2.000) (0.000, 0.000, -2.000) (0.000, 0.000, -1.000)");
}

TEST_F(TransformBindings, ChildAccessOutOfRangeAndNullArgumentsRaise)
{
    Transform* parent = NewTransform("parent");
    // Creation order sets the indices: a is 0 and b is 1, so 2 is the first index past the end.
    Transform* a = NewTransform("a", parent);
    NewTransform("b", parent);
    Transform* loner = NewTransform("loner");

    struct Case
    {
        int index;
        const char* expected;
    };
    for (Case c : {Case{0, "a"}, Case{1, "b"}, Case{2, "ZarvoException: Transform child out of bounds"},
                   Case{-1, "ZarvoException: Transform child out of bounds"}})
        EXPECT_EQ(Call("GetChild", {W(parent), &c.index}), c.expected) << c.index;

    EXPECT_EQ(Call("IsChildOf", {W(a), W(parent)}), "True");
    // A transform counts as a child of itself.
    EXPECT_EQ(Call("IsChildOf", {W(a), W(a)}), "True");
    EXPECT_EQ(Call("IsChildOf", {W(parent), W(a)}), "False");
    EXPECT_EQ(Call("IsChildOf", {W(a), nullptr}), "NullReferenceException: ");

    // The wrapper is fetched while the transform still exists; after the destruction below only
    // the wrapper may be used, not the native pointer.
    MonoObject* gone = W(loner);
    DestroyObjectImmediateChecked(loner->GetGameObjectPtr(), false);
    EXPECT_EQ(Call("IsChildOf", {W(a), gone}), "NullReferenceException: ");
    EXPECT_EQ(Call("Position", {gone}), "NullReferenceException: ");
}

TEST_F(TransformBindings, ScriptsWalkFindAndDetachTheChildren)
{
    Transform* parent = NewTransform("parent");
    Transform* a = NewTransform("a", parent);
    Transform* b = NewTransform("b", parent);
    NewTransform("c", parent);
    NewTransform("deep", b);
    // Moving and scaling the parent after the children joined leaves their local poses alone and
    // changes their world poses.
    parent->SetLocalPosition(Vector3f(0, 5, 0));
    parent->SetLocalScale(Vector3f(2, 2, 2));
    a->SetLocalPosition(Vector3f(1, 0, 0));

    EXPECT_EQ(Call("Names", {W(parent)}), "a,b,c");
    // Moving a from index 0 to 2 shifts b and c down by one.
    int last = 2;
    Call("SetSiblingIndex", {W(a), &last});
    EXPECT_EQ(Call("Names", {W(parent)}), "b,c,a");

    // The third path goes down to deep, climbs two levels back to the parent and then names a.
    const std::pair<const char*, const char*> finds[] = {
        {"b/deep", "deep"}, {"c", "c"}, {"b/deep/../../a", "a"}, {"nothing", "null"}};
    for (auto [path, expected] : finds)
        EXPECT_EQ(Call("Find", {W(parent), Scripting::StringFromUTF8(path)}), expected) << path;

    EXPECT_EQ(Call("Detach", {W(parent)}), "0");
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(b->GetParent(), nullptr);
    // Detaching keeps the world pose: (0, 5, 0) plus twice (1, 0, 0) is (2, 5, 0), and the
    // parent's scale of 2 moves into the local scale.
    ExpectNear(a->GetPosition(), Vector3f(2, 5, 0));
    ExpectNear(a->GetLocalScale(), Vector3f(2, 2, 2));
}

TEST_F(TransformBindings, LookAtAndRotateAroundTurnTowardsTheirTargets)
{
    Transform* t = NewTransform("t");
    t->SetLocalPosition(Vector3f(1, 1, 1));
    Vector3f ahead(1, 1, 5);
    Vector3f right(4, 1, 1);
    Vector3f above(1, 9, 1);
    Vector3f self(1, 1, 1);

    // Each call returns the direction faced afterwards and starts from the rotation the last one
    // left. From (1, 1, 1) to (4, 1, 1) is (3, 0, 0), which normalises to (1, 0, 0).
    EXPECT_EQ(Call("LookAt", {W(t), &right}), "(1.000, 0.000, 0.000)");
    // The target itself gives no direction: the rotation stays.
    EXPECT_EQ(Call("LookAt", {W(t), &self}), "(1.000, 0.000, 0.000)");
    // Straight along the up vector still faces the target.
    EXPECT_EQ(Call("LookAt", {W(t), &above}), "(0.000, 1.000, 0.000)");
    // Facing z comes last because the rotation below starts from it.
    EXPECT_EQ(Call("LookAt", {W(t), &ahead}), "(0.000, 0.000, 1.000)");

    // A quarter turn about the world y axis through the origin carries the
    // transform round and turns it along.
    Vector3f origin(0, 0, 0);
    Vector3f axis(0, 1, 0);
    float degrees = 90;
    // A quarter turn about y takes (x, y, z) to (z, y, -x): the position (1, 1, 1) becomes (1, 1,
    // -1) and the facing (0, 0, 1) becomes (1, 0, 0).
    EXPECT_EQ(Call("RotateAround", {W(t), &origin, &axis, &degrees}), "(1.000, 1.000, -1.000) (1.000, 0.000, 0.000)");
    EXPECT_TRUE(CapturedLog().empty());
}
