// Trigger and collision reports of the main scene reaching components.

#include "Runtime/Physics/Managers/PhysicsReports.h"
#include "Tests/Physics/PhysicsTestSupport.h"

#include <functional>
#include <string>

namespace
{
struct Received
{
    std::string receiver;
    std::string message;
    std::string other;          // the other collider's game object
    std::string otherBody;      // collisions: the other side's body's game object, or ""
    std::string ownContact;     // collisions: the first contact's receiving collider's game object
    Vector3f normal;            // collisions: the first contact's normal as the receiver sees it
    Vector3f relativeVelocity;  // collisions, as the receiver sees it
    size_t contacts = 0;
};

std::vector<Received>& Log()
{
    static std::vector<Received> log;
    return log;
}

// Runs once in the next handler call, then is cleared.
std::function<void(InterestReporter&)>& NextHandlerAction()
{
    static std::function<void(InterestReporter&)> action;
    return action;
}

std::string NameOf(const Component* component)
{
    return component && component->GetGameObjectPtr() ? component->GetGameObject().GetName() : "";
}

void Record(InterestReporter& receiver, int messageID, MessageData& data)
{
    InterestReporter* reporter = &receiver;
    Received entry;
    entry.receiver = NameOf(reporter);
    entry.message = GetMessageDispatchTable().GetMessageName(messageID);
    if (data.type == kCollisionMessageParameter)
    {
        const auto* record = static_cast<const CollisionRecord*>(data.GetPointer());
        entry.other = NameOf(record->OtherCollider());
        entry.otherBody = NameOf(record->OtherBody());
        entry.relativeVelocity = record->ReceivedRelativeVelocity();
        entry.contacts = record->contacts.size();
        if (!record->contacts.empty())
        {
            const ContactPointRecord contact = record->ReceivedContact(0);
            entry.ownContact = NameOf(contact.thisCollider);
            entry.normal = contact.normal;
        }
    }
    else
    {
        entry.other = NameOf(static_cast<Component*>(data.GetObject()));
    }
    Log().push_back(entry);
    if (auto action = std::move(NextHandlerAction()))
    {
        NextHandlerAction() = nullptr;
        action(*reporter);
    }
}

class ReportTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        InterestReporter::reportHandler = Record;
        Log().clear();
        NextHandlerAction() = nullptr;
    }
    void TearDown() override
    {
        PhysicsTest::TearDown();
        InterestReporter::reportHandler = nullptr;
    }

    // The listening component, reporting the collision handlers of bits (1 stay, 2 enter and exit).
    InterestReporter* Listen(GameObject* gameObject, uint32_t bits = 0)
    {
        AddComponentsByName(*gameObject, "WorldParticleCollider", nullptr);
        auto* reporter =
            static_cast<InterestReporter*>(gameObject->FindComponentExactClass(ClassID(WorldParticleCollider)));
        reporter->bits = bits;
        gameObject->UpdateSupportedMessageMask();
        return reporter;
    }

    std::vector<std::string> Messages(const std::string& receiver)
    {
        std::vector<std::string> out;
        for (const Received& entry : Log())
            if (entry.receiver == receiver)
                out.push_back(entry.message + " " + entry.other);
        return out;
    }

    // Steps until the log holds the message (at most limit steps).
    bool StepUntil(const std::string& receiver, const std::string& message, int limit = 200)
    {
        for (int i = 0; i < limit; ++i)
        {
            for (const Received& entry : Log())
                if (entry.receiver == receiver && entry.message == message)
                    return true;
            Step();
        }
        return false;
    }

    const Received* First(const std::string& receiver, const std::string& message)
    {
        for (const Received& entry : Log())
            if (entry.receiver == receiver && entry.message == message)
                return &entry;
        return nullptr;
    }
};
} // namespace

TEST_F(ReportTest, TriggersReachTheTriggerTheBodiesAndTheTriggersBody)
{
    // R: a body without gravity holding the trigger T on a child; B falls through T.
    GameObject* holder = Make("R", Vector3f(0, 0, 0), "Rigidbody");
    Get<Rigidbody>(holder)->SetUseGravity(false);
    GameObject* trigger = Make("T", Vector3f(0, 0, 0), "BoxCollider");
    trigger->GetTransform().SetParent(&holder->GetTransform());
    Get<BoxCollider>(trigger)->SetSize(Vector3f(4, 1, 4));
    Get<Collider>(trigger)->SetTrigger(true);
    GameObject* faller = Make("B", Vector3f(0, 2, 0), "SphereCollider", "Rigidbody");
    Get<SphereCollider>(faller)->SetRadius(0.25f);
    // O: the collider of B on B's own game object.
    for (GameObject* gameObject : {holder, trigger, faller})
        Listen(gameObject);

    ASSERT_TRUE(StepUntil("B", "OnTriggerEnter"));
    EXPECT_EQ(Messages("T"), std::vector<std::string>{"OnTriggerEnter B"});
    EXPECT_EQ(Messages("B"), std::vector<std::string>{"OnTriggerEnter T"});
    EXPECT_EQ(Messages("R"), std::vector<std::string>{"OnTriggerEnter B"});

    Log().clear();
    ASSERT_TRUE(StepUntil("B", "OnTriggerExit"));
    const std::vector<std::string> t = Messages("T");
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), "OnTriggerStay B");
    EXPECT_EQ(t.back(), "OnTriggerExit B");
    EXPECT_EQ(Messages("R").back(), "OnTriggerExit B");
    // No further trigger messages once B has left.
    Log().clear();
    Step(3);
    EXPECT_TRUE(Log().empty());
}

TEST_F(ReportTest, CollisionsReachBothSidesEachSeeingTheOther)
{
    GameObject* floor = Floor();
    Listen(floor, 2);
    GameObject* ball = Make("Ball", Vector3f(0, 1, 0), "SphereCollider", "Rigidbody");
    Listen(ball);

    ASSERT_TRUE(StepUntil("Floor", "OnCollisionEnter"));
    const Received* onFloor = First("Floor", "OnCollisionEnter");
    const Received* onBall = First("Ball", "OnCollisionEnter");
    ASSERT_TRUE(onFloor && onBall);
    // The static collider receives the message itself; each side names the other.
    EXPECT_EQ(onFloor->other, "Ball");
    EXPECT_EQ(onFloor->otherBody, "Ball");
    EXPECT_EQ(onBall->other, "Floor");
    EXPECT_EQ(onBall->otherBody, "");
    EXPECT_EQ(onFloor->ownContact, "Floor");
    EXPECT_EQ(onBall->ownContact, "Ball");
    ASSERT_GT(onBall->contacts, 0u);
    // Normals point toward the receiver; the relative velocity is the impact speed.
    EXPECT_NEAR(onBall->normal.y, 1.0f, 1e-3f);
    EXPECT_NEAR(onFloor->normal.y, -1.0f, 1e-3f);
    EXPECT_GT(onBall->relativeVelocity.y, 2.0f);
    EXPECT_NEAR(onFloor->relativeVelocity.y, -onBall->relativeVelocity.y, 1e-5f);

    // Resting: no stay messages (nobody asked for them), no exit.
    Log().clear();
    Step(20);
    EXPECT_TRUE(Messages("Floor").empty());

    // Lifted off: both sides hear the exit.
    Get<Rigidbody>(ball)->SetPosition(Vector3f(0, 5, 0));
    ASSERT_TRUE(StepUntil("Ball", "OnCollisionExit", 5));
    EXPECT_EQ(Messages("Floor"), std::vector<std::string>{"OnCollisionExit Ball"});
}

TEST_F(ReportTest, StayArrivesEveryFrameWhilePausedAndEnterPrecedesExitInOneRecord)
{
    GameObject* floor = Floor();
    Listen(floor, 1);
    GameObject* box = Make("Box", Vector3f(0, 0.5f, 0), "BoxCollider", "Rigidbody");
    Listen(box);
    GameObject* zone = Make("Zone", Vector3f(0, 0.5f, 0), "SphereCollider");
    Get<Collider>(zone)->SetTrigger(true);
    Listen(zone);
    ASSERT_TRUE(StepUntil("Box", "OnCollisionStay"));
    ASSERT_TRUE(StepUntil("Zone", "OnTriggerStay"));

    // Time scale 0: the paused update still reports every frame.
    for (int frame = 0; frame < 3; ++frame)
    {
        Log().clear();
        physics->PausedUpdate();
        EXPECT_EQ(Messages("Box"), (std::vector<std::string>{"OnTriggerStay Zone", "OnCollisionStay Floor"}));
        EXPECT_EQ(Messages("Floor"), std::vector<std::string>{"OnCollisionStay Box"});
    }

    // A record carrying start and end of touch: enter to both sides, then exit to both.
    Log().clear();
    CollisionRecord record{};
    record.events = NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_ON_END_TOUCH;
    record.bodyA = Get<Rigidbody>(box);
    record.colliderA = Get<Collider>(box);
    record.colliderB = Get<Collider>(floor);
    physics->GetReportRecords().collisions.push_back(record);
    physics->ProcessReports();
    std::vector<std::string> order;
    for (const Received& entry : Log())
        order.push_back(entry.receiver + " " + entry.message);
    EXPECT_EQ(order, (std::vector<std::string>{"Box OnCollisionEnter", "Floor OnCollisionEnter", "Box OnCollisionExit",
                                               "Floor OnCollisionExit"}));
    EXPECT_TRUE(physics->GetReportRecords().collisions.empty());
}

TEST_F(ReportTest, HandlersCannotDestroyAtOnceAndMayDisableOrDeactivate)
{
    GameObject* floor = Floor();
    Listen(floor, 2);
    GameObject* ball = Make("Ball", Vector3f(0, 1, 0), "SphereCollider", "Rigidbody");
    Listen(ball);
    GameObject* zone = Make("Zone", Vector3f(0, 0.3f, 0), "BoxCollider");
    Get<BoxCollider>(zone)->SetSize(Vector3f(3, 0.2f, 3));
    Get<Collider>(zone)->SetTrigger(true);
    Listen(zone);

    // The first handler (the zone's trigger enter) tries to destroy the ball at once and disables the zone.
    NextHandlerAction() = [&](InterestReporter& reporter) {
        CapturedLog().clear();
        DestroyObjectImmediateChecked(ball, false);
        EXPECT_FALSE(CapturedLog().empty());
        reporter.GetGameObject().QueryComponent<Collider>()->SetEnabled(false);
    };
    ASSERT_TRUE(StepUntil("Zone", "OnTriggerEnter"));
    // Refused: the ball lives and still got its own message of the same step.
    ASSERT_NE(Get<Rigidbody>(ball), nullptr);
    EXPECT_EQ(Messages("Ball"), std::vector<std::string>{"OnTriggerEnter Zone"});

    // A collision handler that deactivates the other side leaves the other side's message intact.
    NextHandlerAction() = [&](InterestReporter&) { ball->SetActive(false); };
    ASSERT_TRUE(StepUntil("Floor", "OnCollisionEnter"));
    EXPECT_NE(First("Ball", "OnCollisionEnter"), nullptr);
    EXPECT_FALSE(IsImmediateDestroyForbidden());
    Step(3);
}
