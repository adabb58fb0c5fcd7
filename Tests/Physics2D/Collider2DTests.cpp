// 2D colliders: where their fixtures go, their shapes, resting contact,
// mass from fixtures, and the pair tracker's messages (caught by handlers the
// tests register for the collider classes).

#include "Tests/Physics2D/Physics2DFixture.h"

#include "Runtime/Physics2D/Colliders/BoxCollider2D.h"
#include "Runtime/Physics2D/Colliders/CircleCollider2D.h"
#include "Runtime/Physics2D/Colliders/EdgeCollider2D.h"
#include "Runtime/Physics2D/Colliders/PolygonValidation.h"
#include "Runtime/Physics2D/Managers/CollisionPairTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Names are copied as strings, so an entry stays readable after its game objects are destroyed.
struct Received
{
    std::string receiver;  // game object name
    std::string message;
    std::string other;  // the other collider's game object
    Vector2f normal;    // collision messages: the normal as the receiver sees it
};

// Set by a test: the first collision enter disables the other side's collider.
bool s_DisableOtherOnEnter = false;

// The list is static and outlives a single test, which is why SetUp empties it.
std::vector<Received>& ReceivedMessages()
{
    static std::vector<Received> received;
    return received;
}

// Scripts in the player get a managed Collision2D; here the record itself is read.
void RecordMessage(Object* receiver, int messageID, MessageData& data)
{
    Received entry;
    entry.receiver = static_cast<Component*>(receiver)->GetGameObject().GetName();
    entry.message = GetMessageDispatchTable().GetMessageName(messageID);
    // Collision messages carry a pointer to the pair record; the trigger messages carry the other
    // collider as an object.
    if (data.type == kCollision2DMessageParameter)
    {
        const auto* record = static_cast<const ColliderPairRecord*>(data.GetPointer());
        // One record serves both receivers, and sideA tells which of them is being served now: the
        // other collider is the one on the opposite side.
        const Collider2D* other = record->sideA ? record->colliderB : record->colliderA;
        entry.other = other->GetGameObject().GetName();
        const b2Vec2 n = record->worldManifold.normal;
        // Box2D's normal points from A to B, so it is turned round for side A and both receivers
        // see it pointing at themselves. With the floor as A and a ball on it as B, the normal is
        // (0, 1): the ball records (0, 1) and the floor (0, -1).
        entry.normal = record->sideA ? Vector2f(-n.x, -n.y) : Vector2f(n.x, n.y);
        if (s_DisableOtherOnEnter && messageID == kOnCollisionEnter2D.GetMessageID())
        {
            // Cleared before the call, so one enter at most disables a collider, even if disabling
            // leads to further messages.
            s_DisableOtherOnEnter = false;
            const_cast<Collider2D*>(other)->SetEnabled(false);
        }
    }
    else
        entry.other = static_cast<Collider2D*>(data.GetObject())->GetGameObject().GetName();
    ReceivedMessages().push_back(entry);
}

// A box collider stored with a NaN size and an infinite centre.
struct StoredBox
{
    // One component of each vector is bad and the other is good, which shows whether loading
    // repairs the component or replaces the whole vector.
    Vector2f size{std::numeric_limits<float>::quiet_NaN(), 2};
    Vector2f center{std::numeric_limits<float>::infinity(), 0};
    static const char* GetTypeString() { return "BoxCollider2D"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(size, "m_Size");
        transfer.Transfer(center, "m_Center");
    }
};

class Collider2DTest : public Physics2DTest
{
protected:
    void SetUp() override
    {
        // Named explicitly so that the handlers are registered after the scene set-up and before
        // the one for 2D physics. ListeningClass is virtual, so a derived fixture changes who
        // listens without a SetUp of its own.
        SceneTest::SetUp();
        // The colliders take the 2D messages here as a script would: once per game object and message.
        for (const ScriptMessage* message : {&kOnCollisionEnter2D, &kOnCollisionStay2D, &kOnCollisionExit2D,
                                             &kOnTriggerEnter2D, &kOnTriggerStay2D, &kOnTriggerExit2D})
            RegisterMessageCallback(ListeningClass(), *message, &RecordMessage, 0);
        Physics2DTest::SetUp();
        // The disabling flag is not reset here: a test that sets it must clear it again.
        ReceivedMessages().clear();
    }

    // The collider class whose game objects take the 2D messages.
    virtual int ListeningClass() const { return ClassID(Collider2D); }

    // A static box whose top is at y = 1.
    BoxCollider2D* Floor()
    {
        // No Rigidbody2D is added, and that is what makes the floor static: its fixture goes to
        // the shared ground body.
        BoxCollider2D* floor = Add<BoxCollider2D>(*NewGameObject("Floor", Vector3f(0, 0.5f, 0)));
        floor->SetSize(Vector2f(20, 1));
        return floor;
    }

    // The rigid body is added before the collider, so the fixture is built on it from the start
    // instead of first on the ground. Shapes keep their default size, half a unit from centre to
    // edge, so one placed at y = 1.52 starts 0.02 above the floor.
    template <class T>
    T* Falling(const char* name, const Vector3f& position)
    {
        GameObject* gameObject = NewGameObject(name, position);
        Add<Rigidbody2D>(*gameObject);
        return Add<T>(*gameObject);
    }

    // Steps until the body sleeps (at most limit steps); false when it never did.
    bool StepUntilAsleep(Rigidbody2D& body, int limit = 600)
    {
        // Each round steps before it looks, so even a body already asleep on entry gets one step.
        for (int i = 0; i < limit; ++i)
        {
            Step();
            if (body.IsSleeping())
                return true;
        }
        return false;
    }

    int Count(const std::string& receiver, const std::string& message) const
    {
        int count = 0;
        for (const Received& entry : ReceivedMessages())
            count += entry.receiver == receiver && entry.message == message;
        return count;
    }

    // Looks on the collider's own game object and not on its parents; a Rigidbody2D must be there,
    // as the result is dereferenced at once.
    static Rigidbody2D& BodyOf(Collider2D& collider)
    {
        return *static_cast<Rigidbody2D*>(collider.GetGameObject().FindComponentExactClass(ClassID(Rigidbody2D)));
    }
};
// Only circles listen: pairs of boxes have nobody to tell.
class CircleListenerTest : public Collider2DTest
{
protected:
    int ListeningClass() const override { return ClassID(CircleCollider2D); }
};
} // namespace

TEST_F(CircleListenerTest, PairsNobodyHearsDoNotHideTheOnesSomebodyDoes)
{
    // Pairs go out by instance IDs: the crate's pairs come before and after the ball's.
    Floor();
    Rigidbody2D& crate = BodyOf(*Falling<BoxCollider2D>("Crate", Vector3f(-3, 1.52f, 0)));
    Falling<CircleCollider2D>("Ball", Vector3f(3, 1.52f, 0));
    Falling<BoxCollider2D>("Block", Vector3f(0, 1.52f, 0));
    for (int i = 0; i < 20 && Count("Ball", "OnCollisionEnter2D") == 0; ++i)
        Step();
    ASSERT_EQ(Count("Ball", "OnCollisionEnter2D"), 1);
    // Keeps the crate's contact with the floor active during the counted steps, so an unheard pair
    // really is processed ahead of the ball's.
    crate.WakeUp();
    ReceivedMessages().clear();
    Step(4);
    EXPECT_EQ(Count("Ball", "OnCollisionStay2D"), 4);
    // Four steps with one listener: the floor, crate and block are boxes and record nothing, so
    // the ball's stays are the whole list.
    EXPECT_EQ(ReceivedMessages().size(), 4u);
}

TEST_F(Collider2DTest, BoxesAndCirclesRestWhereTheSkinsAndTheSlopSay)
{
    Floor();
    BoxCollider2D* box = Falling<BoxCollider2D>("Crate", Vector3f(-3, 3, 0));
    CircleCollider2D* ball = Falling<CircleCollider2D>("Ball", Vector3f(3, 3, 0));
    ASSERT_TRUE(StepUntilAsleep(BodyOf(*box)));
    ASSERT_TRUE(StepUntilAsleep(BodyOf(*ball)));
    // A box and the floor each have a polygon skin of 0.01, and Box2D lets them sink by its slop
    // of 0.005: 1 + 0.5 + 0.02 - 0.005 = 1.515. A circle has no skin beyond its radius, so the
    // ball meets the floor's alone and rests at 1.505.
    EXPECT_NEAR(BodyOf(*box).GetPosition().y, 1.515f, 0.002f);
    // The transform is compared as well as the body, since the simulated position has to be
    // written back to it.
    EXPECT_NEAR(PositionOf(*box).y, 1.515f, 0.002f);
    EXPECT_NEAR(BodyOf(*ball).GetPosition().y, 1.505f, 0.002f);
}

TEST_F(Collider2DTest, AThickerSkinSetBeforeTheCollidersAreBuiltRaisesTheRestingBox)
{
    // Must come before Floor(), because a shape takes its skin when it is built. Two skins of 0.05
    // less the slop of 0.005 give 0.095, hence a resting height of 1.595.
    m_Settings->SetMinPenetrationForPenalty(0.05f);
    Floor();
    BoxCollider2D* box = Falling<BoxCollider2D>("Crate", Vector3f(0, 3, 0));
    ASSERT_TRUE(StepUntilAsleep(BodyOf(*box)));
    EXPECT_NEAR(BodyOf(*box).GetPosition().y, 1.595f, 0.002f);
}

TEST_F(Collider2DTest, TheBodysMassComesFromItsSettingAndTheShapesFromTheFixtures)
{
    GameObject* gameObject = NewGameObject("Plank");
    Rigidbody2D* body = Add<Rigidbody2D>(*gameObject);
    body->SetMass(3);
    BoxCollider2D* box = Add<BoxCollider2D>(*gameObject);
    box->SetSize(Vector2f(2, 1));
    EXPECT_FLOAT_EQ(body->GetBody()->GetMass(), 3.0f);
    // A solid box has inertia m * (w * w + h * h) / 12, here 3 * (4 + 1) / 12 = 1.25: the shape
    // comes from the fixture and is scaled to the mass that was set.
    EXPECT_NEAR(body->GetInertia(), 1.25f, 1e-5f);
    // A trigger adds nothing: alone it leaves the body without fixture mass.
    box->SetIsTrigger(true);
    EXPECT_NEAR(body->GetInertia(), 1.0f, 1e-5f);
    box->SetIsTrigger(false);
    // With rotation fixed Box2D holds no rotational inertia, and as the plank is centred on its
    // body no offset term is added either. The Box2D body is asked directly here, not the
    // component.
    body->SetFixedAngle(true);
    EXPECT_EQ(body->GetBody()->GetInertia(), 0.0f);
}

TEST_F(Collider2DTest, FixturesGoToTheGroundInWorldSpaceOrToTheNearestActiveRigidbody)
{
    GameObject* lone = NewGameObject("Lone", Vector3f(2, 1, 0));
    BoxCollider2D* loneBox = Add<BoxCollider2D>(*lone);
    ASSERT_EQ(loneBox->GetShapeCount(), 1);
    EXPECT_EQ(loneBox->GetFixtures()[0]->GetBody(), GetPhysics2DGroundBody());
    EXPECT_EQ(loneBox->GetAttachedRigidbody(), nullptr);
    const AABB bounds = loneBox->GetBounds();
    EXPECT_NEAR(bounds.GetCenter().x, 2.0f, 1e-5f);
    EXPECT_NEAR(bounds.GetExtent().x, 0.5f, 1e-5f);
    // The unit box at (2, 1) covers x from 1.5 to 2.5 and y from 0.5 to 1.5, so x = 2.4 is inside
    // and x = 2.6 is outside.
    EXPECT_TRUE(loneBox->OverlapPoint(Vector2f(2.4f, 1.4f)));
    EXPECT_FALSE(loneBox->OverlapPoint(Vector2f(2.6f, 1.0f)));

    // Beside its rigid body, rotated and scaled: in the body's frame only the scale is left.
    GameObject* carried = NewGameObject("Carried", Vector3f(5, 3, 0));
    carried->GetTransform().SetRotation(RotationAboutZ(30 * Rigidbody2D::kDegToRad));
    carried->GetTransform().SetLocalScale(Vector3f(2, 3, 1));
    Rigidbody2D* body = Add<Rigidbody2D>(*carried);
    BoxCollider2D* carriedBox = Add<BoxCollider2D>(*carried);
    ASSERT_EQ(carriedBox->GetAttachedRigidbody(), body);
    const auto* shape = static_cast<const b2PolygonShape*>(carriedBox->GetFixtures()[0]->GetShape());
    // Half extents of 0.5 scaled by 2 and 3 give 1 and 1.5. Absolute values make the check
    // independent of the corner order; a rotation wrongly left in the vertices would break it, as
    // the body itself carries the 30 degrees.
    for (int i = 0; i < shape->m_count; ++i)
    {
        EXPECT_NEAR(std::fabs(shape->m_vertices[i].x), 1.0f, 1e-4f);
        EXPECT_NEAR(std::fabs(shape->m_vertices[i].y), 1.5f, 1e-4f);
    }

    // On a child: in the body's frame.
    GameObject* child = NewGameObject("Child", Vector3f(5, 5, 0));
    child->GetTransform().SetParent(&carried->GetTransform());
    CircleCollider2D* circle = Add<CircleCollider2D>(*child);
    ASSERT_EQ(circle->GetAttachedRigidbody(), body);
    const auto* circleShape = static_cast<const b2CircleShape*>(circle->GetFixtures()[0]->GetShape());
    // Parenting keeps the child's world position, so its centre is still (5, 5). From the body at
    // (5, 3) that is (0, 2), which turned back by 30 degrees is about (1, 1.73).
    const b2Vec2 expected = body->GetBody()->GetLocalPoint(b2Vec2(5, 5));
    EXPECT_NEAR(circleShape->m_p.x, expected.x, 1e-4f);
    EXPECT_NEAR(circleShape->m_p.y, expected.y, 1e-4f);

    // A rigid body on an inactive ancestor is skipped.
    GameObject* sleeper = NewGameObject("Sleeper", Vector3f(0, 0, 0), false);
    Add<Rigidbody2D>(*sleeper);
    GameObject* orphan = NewGameObject("Orphan", Vector3f(0, 0, 0), false);
    orphan->GetTransform().SetParent(&sleeper->GetTransform());
    CircleCollider2D* orphanCircle = Add<CircleCollider2D>(*orphan);
    // Activates the child alone. With its parent still inactive the collider gets no fixture,
    // neither on the sleeper's body nor on the ground.
    orphan->Activate();
    EXPECT_EQ(orphanCircle->GetShapeCount(), 0);

    // Without fixtures: the transform's position with zero extents, no point inside.
    loneBox->SetEnabled(false);
    EXPECT_EQ(loneBox->GetShapeCount(), 0);
    EXPECT_EQ(loneBox->GetBounds().GetExtent(), Vector3f());
    EXPECT_EQ(loneBox->GetBounds().GetCenter(), Vector3f(2, 1, 0));
    EXPECT_FALSE(loneBox->OverlapPoint(Vector2f(2, 1)));
}

TEST_F(Collider2DTest, SizesAndRadiiAreClampedAndBadBoxesGetNoShape)
{
    BoxCollider2D* box = Add<BoxCollider2D>(*NewGameObject("Box"));
    // A zero size is raised to 0.0001, which is still too thin for a polygon: the setter accepts
    // it, and the refusal shows in the error state and the missing shape. A usable size afterwards
    // clears the error.
    box->SetSize(Vector2f(0, 2));
    EXPECT_EQ(box->GetSize(), Vector2f(0.0001f, 2));
    EXPECT_EQ(box->GetErrorState(), kColliderErrorNoShapes);
    EXPECT_EQ(box->GetShapeCount(), 0);
    box->SetSize(Vector2f(1, 1));
    EXPECT_EQ(box->GetErrorState(), kColliderErrorNone);
    EXPECT_EQ(box->GetShapeCount(), 1);

    GameObject* scaled = NewGameObject("Scaled");
    scaled->GetTransform().SetLocalScale(Vector3f(2, -3, 1));
    CircleCollider2D* circle = Add<CircleCollider2D>(*scaled);
    circle->SetRadius(1);
    ASSERT_EQ(circle->GetShapeCount(), 1);
    // A circle cannot be stretched, so the larger absolute scale of x and y counts: max(2, 3) * 1
    // = 3, with the sign of -3 dropped.
    EXPECT_NEAR(circle->GetFixtures()[0]->GetShape()->m_radius, 3.0f, 1e-5f);
    circle->SetRadius(-5);
    EXPECT_EQ(circle->GetRadius(), 0.0001f);

    // Beyond 10^6 from the origin a shape is refused, not handed to Box2D.
    circle->SetCenter(Vector2f(600000, 0));
    EXPECT_EQ(circle->GetErrorState(), kColliderErrorNoShapes);
    EXPECT_EQ(circle->GetShapeCount(), 0);

    // A tiny circle far from its body's origin: rounding leaves no inertia, which counts as none.
    GameObject* far = NewGameObject("Far");
    Add<Rigidbody2D>(*far);
    CircleCollider2D* speck = Add<CircleCollider2D>(*far);
    speck->SetRadius(0.0001f);
    speck->SetCenter(Vector2f(100000, 0));
    ASSERT_EQ(speck->GetShapeCount(), 1);
    // Nothing is compared after this: the step has to get through without a Box2D assertion about
    // the inertia.
    Step();
}

TEST_F(Collider2DTest, AStoredNaNSizeLoadsAsOneByOne)
{
    StoredBox stored;
    auto* box = static_cast<BoxCollider2D*>(
        Object::CreateByClassID(ClassID(BoxCollider2D), 0, kMemBaseObject, kCreateObjectDefault));
    // The good component goes with the bad one: (NaN, 2) loads as (1, 1) and not as (1, 2).
    ReadStored(*box, stored);
    EXPECT_EQ(box->GetSize(), Vector2f(1, 1));
    EXPECT_EQ(box->GetCenter(), Vector2f(0, 0));
    // The box was created on its own, without a game object, so nothing else would destroy it.
    DestroyOneObject(box);
}

TEST_F(Collider2DTest, LosingItsRigidbodyMovesTheColliderToTheGround)
{
    GameObject* gameObject = NewGameObject("Crate", Vector3f(1, 2, 0));
    Rigidbody2D* body = Add<Rigidbody2D>(*gameObject);
    BoxCollider2D* box = Add<BoxCollider2D>(*gameObject);
    ASSERT_EQ(box->GetAttachedRigidbody(), body);
    // Destroys the component and leaves the game object, so the collider has to move its fixture
    // while it stays alive.
    DestroyObjectImmediateChecked(body, false);
    ASSERT_EQ(box->GetShapeCount(), 1);
    EXPECT_EQ(box->GetFixtures()[0]->GetBody(), GetPhysics2DGroundBody());
    EXPECT_EQ(box->GetAttachedRigidbody(), nullptr);
    // On the ground body the fixture is placed in world space, so the box must still be found at
    // the game object's height.
    EXPECT_NEAR(box->GetBounds().GetCenter().y, 2.0f, 1e-5f);
    // A rigid body added at run time takes the collider back.
    Rigidbody2D* added = Add<Rigidbody2D>(*gameObject);
    EXPECT_EQ(box->GetAttachedRigidbody(), added);
}

TEST_F(Collider2DTest, PolygonValidationAcceptsWhatBox2DAccepts)
{
    // A Box2D polygon has three to eight vertices, so two points and nine points fail by count
    // alone. Others depend on what is left of the outline: the mid-edge point drops out and leaves
    // a square, while three collinear points enclose no area.
    struct Case
    {
        const char* name;
        std::vector<Vector2f> points;
        bool valid;
    } cases[] = {
        {"unit square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
        {"square with a point mid-edge", {{0, 0}, {0.5f, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
        {"three collinear points", {{0, 0}, {1, 0}, {2, 0}}, false},
        {"sides of 0.01", {{0, 0}, {0.01f, 0}, {0.01f, 0.01f}, {0, 0.01f}}, false},
        {"nine points", {{1, 0}, {0.77f, 0.64f}, {0.17f, 0.98f}, {-0.5f, 0.87f}, {-0.94f, 0.34f}, {-0.94f, -0.34f},
                         {-0.5f, -0.87f}, {0.17f, -0.98f}, {0.77f, -0.64f}}, false},
        {"two points", {{0, 0}, {1, 0}}, false},
        {"a NaN corner", {{0, 0}, {1, 0}, {std::numeric_limits<float>::quiet_NaN(), 1}}, false},
        // Summed from the origin this sliver's area looks large enough; Box2D,
        // summing from its first point, finds none and asserts.
        {"a sliver away from the origin", {{0x1.00404p+2f, 0x1.80808p+2f}, {0x1.7d404p+2f, 0x1.7bfefep+3f},
                                           {0x1.60202p+3f, 0x1.b0909p+4f}}, false},
        {"a sliver 0.004 wide", {{97.8814468f, 97.8814468f}, {97.878685f, 97.884201f}, {2.09257913f, 2.10352278f},
                                 {2.10023928f, 2.10023928f}}, false},
        {"a small triangle far out", {{100000, 100000}, {100001, 100000}, {100000, 100001}}, true},
        // Our weld keeps the three corners apart, Box2D's finer one keeps the
        // fourth point too: the shape must pass both.
        {"a square with a point just inside a corner", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.99f, 0.99f}}, true},
    };
    // The case's name is added to the failure text, since all cases share this one expectation.
    for (const Case& c : cases)
        EXPECT_EQ(IsValidPolygonShape(c.points.data(), static_cast<int>(c.points.size())), c.valid) << c.name;
}

TEST_F(Collider2DTest, ABallOnTheFloorGetsOneEnterThenAStayEveryStepAlsoAsleep)
{
    BoxCollider2D* floor = Floor();
    // The ball starts with its underside 0.1 above the floor, so it needs a few steps to land; the
    // loop stops at the step that brings the first enter.
    CircleCollider2D* ball = Falling<CircleCollider2D>("Ball", Vector3f(0, 1.6f, 0));
    for (int i = 0; i < 20 && Count("Ball", "OnCollisionEnter2D") == 0; ++i)
        Step();
    ASSERT_EQ(Count("Ball", "OnCollisionEnter2D"), 1);
    EXPECT_EQ(Count("Floor", "OnCollisionEnter2D"), 1);
    // The normal points toward the receiver.
    for (const Received& entry : ReceivedMessages())
    {
        EXPECT_NEAR(entry.normal.y, entry.receiver == "Ball" ? 1.0f : -1.0f, 1e-3f) << entry.receiver;
        EXPECT_EQ(entry.other, entry.receiver == "Ball" ? "Floor" : "Ball");
    }
    ASSERT_TRUE(StepUntilAsleep(BodyOf(*ball)));
    ReceivedMessages().clear();
    // The ball is asleep from here on, so these stays show that a sleeping body on a static
    // collider keeps reporting.
    Step(3);
    EXPECT_EQ(Count("Ball", "OnCollisionStay2D"), 3);
    EXPECT_EQ(Count("Floor", "OnCollisionStay2D"), 3);

    // The same size again, and a new size of a resting collider: no exit, no enter.
    floor->SetSize(Vector2f(20, 1));
    // A new size needs a new fixture, which in Box2D ends the old contact and begins another. The
    // pair must carry over that change without telling either side.
    floor->SetSize(Vector2f(21, 1));
    Step(2);
    EXPECT_EQ(Count("Ball", "OnCollisionExit2D"), 0);
    EXPECT_EQ(Count("Ball", "OnCollisionEnter2D"), 0);
    // The list was not cleared in between: three stays from the sleeping steps and two from these.
    EXPECT_EQ(Count("Ball", "OnCollisionStay2D"), 5);

    // Disabling a touching collider says nothing either.
    floor->SetEnabled(false);
    Step(2);
    EXPECT_EQ(Count("Ball", "OnCollisionExit2D"), 0);
    EXPECT_EQ(Count("Floor", "OnCollisionExit2D"), 0);
}

TEST_F(Collider2DTest, TwoSleepingRigidbodiesInContactReportNoStays)
{
    Floor();
    BoxCollider2D* bottom = Falling<BoxCollider2D>("Bottom", Vector3f(0, 1.52f, 0));
    BoxCollider2D* top = Falling<BoxCollider2D>("Top", Vector3f(0, 2.55f, 0));
    // Waits for both bodies in the same loop, as StepUntilAsleep watches one. The boxes start 0.02
    // and 0.03 above what they land on, so the stack settles with little bounce.
    for (int i = 0; i < 600 && !(BodyOf(*bottom).IsSleeping() && BodyOf(*top).IsSleeping()); ++i)
        Step();
    ASSERT_TRUE(BodyOf(*bottom).IsSleeping() && BodyOf(*top).IsSleeping());
    ReceivedMessages().clear();
    Step(3);
    EXPECT_EQ(Count("Top", "OnCollisionStay2D"), 0);
    // The bottom box still reports its stay with the static floor.
    EXPECT_EQ(Count("Bottom", "OnCollisionStay2D"), 3);
}

TEST_F(Collider2DTest, ATriggerMessageCarriesTheOtherCollider)
{
    BoxCollider2D* zone = Add<BoxCollider2D>(*NewGameObject("Zone", Vector3f(0, 0, 0)));
    zone->SetSize(Vector2f(4, 1));
    zone->SetIsTrigger(true);
    // The zone reaches from y = -0.5 to 0.5. A ball of radius 0.5 touches it once its centre falls
    // below 1 and has left it below -1, with nothing to stop it on the way.
    Falling<CircleCollider2D>("Ball", Vector3f(0, 1.2f, 0));
    for (int i = 0; i < 60 && Count("Ball", "OnTriggerExit2D") == 0; ++i)
        Step();
    EXPECT_EQ(Count("Ball", "OnTriggerEnter2D"), 1);
    EXPECT_EQ(Count("Zone", "OnTriggerEnter2D"), 1);
    EXPECT_EQ(Count("Ball", "OnTriggerExit2D"), 1);
    for (const Received& entry : ReceivedMessages())
        EXPECT_EQ(entry.other, entry.receiver == "Ball" ? "Zone" : "Ball");
    EXPECT_EQ(Count("Ball", "OnCollisionEnter2D"), 0);
}

TEST_F(Collider2DTest, IgnoredPairsAndLayersStopContacts)
{
    BoxCollider2D* floor = Floor();
    CircleCollider2D* ball = Falling<CircleCollider2D>("Ball", Vector3f(0, 1.6f, 0));
    Physics2DManager* manager = GetPhysics2DManager();
    // Set in one order and read in the other: an ignored pair has no direction.
    manager->IgnoreCollision(floor, ball, true);
    EXPECT_TRUE(manager->GetIgnoreCollision(ball, floor));
    manager->IgnoreCollision(ball, floor, false);
    EXPECT_FALSE(manager->GetIgnoreCollision(floor, ball));
    // A null collider and a collider paired with itself are accepted and change nothing.
    manager->IgnoreCollision(nullptr, ball, true);
    manager->IgnoreCollision(ball, ball, true);
    EXPECT_FALSE(manager->GetIgnoreCollision(ball, ball));
    EXPECT_FALSE(manager->GetIgnoreCollision(nullptr, ball));

    // Ignoring the pair was switched off again above, so the layers alone must now let the ball
    // through. The floor is on layer 0.
    ball->GetGameObject().SetLayer(8);
    m_Settings->IgnoreLayerCollision(0, 8, true);
    Step(60);
    // The floor's underside is at y = 0, so a centre below that has passed right through it.
    EXPECT_LT(BodyOf(*ball).GetPosition().y, 0.0f);
    EXPECT_EQ(Count("Ball", "OnCollisionEnter2D"), 0);
}

TEST_F(Collider2DTest, WithChangeStopsCallbacksDisablingTheOtherColliderStopsItsSide)
{
    // Runs the same landing with the setting off and on: off, both sides still hear the enter; on,
    // the side whose collider was just disabled does not.
    for (bool stops : {false, true})
    {
        m_Settings->SetChangeStopsCallbacks(stops);
        ReceivedMessages().clear();
        BoxCollider2D* floor = Floor();
        CircleCollider2D* ball = Falling<CircleCollider2D>("Ball", Vector3f(0, 1.6f, 0));
        s_DisableOtherOnEnter = true;
        for (int i = 0; i < 20 && ReceivedMessages().empty(); ++i)
            Step();
        // Cleared here as well, in case the loop ended without a collision and left it set for
        // later tests.
        s_DisableOtherOnEnter = false;
        // The first side served disabled the other's collider.
        EXPECT_EQ(Count("Ball", "OnCollisionEnter2D") + Count("Floor", "OnCollisionEnter2D"), stops ? 1 : 2);
        // Both objects go, so the second round does not land on the first round's floor.
        DestroyObjectImmediateChecked(&floor->GetGameObject(), false);
        DestroyObjectImmediateChecked(&ball->GetGameObject(), false);
    }
}

TEST_F(Collider2DTest, AnEdgeIsAnOpenStripOfWeldedPoints)
{
    EdgeCollider2D* edge = Add<EdgeCollider2D>(*NewGameObject("Edge"));
    ASSERT_EQ(edge->GetPointCount(), 2);
    EXPECT_EQ(edge->GetPoints()[0], Vector2f(-0.5f, 0));
    EXPECT_EQ(edge->GetEdgeCount(), 1);
    ASSERT_EQ(edge->GetShapeCount(), 1);
    // A chain shape has one child for each edge: two points make one.
    EXPECT_EQ(edge->GetFixtures()[0]->GetShape()->GetChildCount(), 1);

    const Vector2f one[] = {{3, 3}};
    // A single point is refused outright and the earlier points stay.
    EXPECT_FALSE(edge->SetPoints(one, 1));
    EXPECT_EQ(edge->GetPointCount(), 2);

    const Vector2f same[] = {{1, 1}, {1, 1}};
    // Two equal points are accepted as data but weld into one, which leaves no edge to build: the
    // call succeeds and the error state reports the missing shape.
    EXPECT_TRUE(edge->SetPoints(same, 2));
    EXPECT_EQ(edge->GetErrorState(), kColliderErrorNoShapes);
    EXPECT_EQ(edge->GetShapeCount(), 0);

    const Vector2f close[] = {{0, 0}, {0.001f, 0}, {1, 0}};
    EXPECT_TRUE(edge->SetPoints(close, 3));
    ASSERT_EQ(edge->GetShapeCount(), 1);
    // The first two points are 0.001 apart and weld together, so three points give a chain of two.
    EXPECT_EQ(static_cast<const b2ChainShape*>(edge->GetFixtures()[0]->GetShape())->m_count, 2);

    // Reset writes the defaults and leaves the fixture to the next rebuild.
    edge->Reset();
    EXPECT_EQ(edge->GetPoints()[1], Vector2f(0.5f, 0));
    EXPECT_EQ(edge->GetShapeCount(), 1);
    // The fixture still ends at x = 1, from the strip set before, while the points already read
    // 0.5.
    EXPECT_EQ(static_cast<const b2ChainShape*>(edge->GetFixtures()[0]->GetShape())->m_vertices[1].x, 1.0f);

    GameObject* flat = NewGameObject("Flat");
    // A zero x scale brings both default points to the same place, where they weld into one.
    flat->GetTransform().SetLocalScale(Vector3f(0, 1, 1));
    EdgeCollider2D* collapsed = Add<EdgeCollider2D>(*flat);
    EXPECT_EQ(collapsed->GetErrorState(), kColliderErrorNoShapes);
}

TEST_F(Collider2DTest, AnEdgeStopsBallsFromAboveAndFromBelow)
{
    EdgeCollider2D* edge = Add<EdgeCollider2D>(*NewGameObject("Edge", Vector3f(0, 1, 0)));
    const Vector2f line[] = {{-5, 0}, {0, 0}, {5, 0}};
    edge->SetPoints(line, 3);
    CircleCollider2D* dropped = Falling<CircleCollider2D>("Dropped", Vector3f(-1, 3, 0));
    CircleCollider2D* thrown = Falling<CircleCollider2D>("Thrown", Vector3f(1, -1, 0));
    // Under a gravity of 9.81 this speed would lift the ball by 64 / 19.62, about 3.3, from y = -1
    // to well above the line, so staying below is the edge's doing.
    BodyOf(*thrown).SetVelocity(Vector2f(0, 8));
    Step(30);
    EXPECT_NEAR(BodyOf(*dropped).GetPosition().y, 1.5f, 0.02f);
    // Thrown up from below, it stops under the line and falls back.
    float highest = -100;
    // Goes on watching after the first thirty steps, so a ball that slips through late is noticed
    // too.
    for (int i = 0; i < 30; ++i)
    {
        Step();
        highest = std::max(highest, BodyOf(*thrown).GetPosition().y);
    }
    // Touching the line at y = 1 from below puts the centre at 1 - 0.5 = 0.5; the 0.02 allows for
    // slight overlap.
    EXPECT_LT(highest, 0.5f + 0.02f);
    EXPECT_EQ(Count("Thrown", "OnCollisionEnter2D"), 1);
}
