// The scene's contact and trigger reports, the kit on its own.

#include "Platform/PhysicsKit/NxUserReports.h"
#include "Tests/Physics/Kit/KitTestSupport.h"

#include <string>

namespace
{
// Takes both kinds of report from the scene and keeps them in order of arrival. It never empties
// its lists itself, so a test clears them before the steps it wants to look at.
struct Reports : NxUserContactReport, NxUserTriggerReport
{
    void onContactNotify(NxContactPair& pair, NxU32 events) override
    {
        ContactEvent event;
        event.events = events;
        event.first = pair.actors[0];
        // The stream nests pairs, patches and points. Every point is counted, but normal and first
        // shape are overwritten each time, so the last point's values remain. An event without
        // points keeps a null first shape.
        NxContactStreamIterator it(pair.stream);
        while (it.goNextPair())
            while (it.goNextPatch())
                while (it.goNextPoint())
                {
                    ++event.points;
                    event.normal = it.getPatchNormal();
                    event.firstShape = it.getShape(0);
                }
        event.normalForce = pair.sumNormalForce;
        contacts.push_back(event);
    }
    void onTrigger(NxShape& trigger, NxShape& other, NxShapeFlag status) override
    {
        // Only the shapes' addresses are kept, so an entry must not be followed after its shape is
        // released.
        triggers.push_back({&trigger, &other, status});
    }

    struct ContactEvent
    {
        NxU32 events = 0;
        NxActor* first = nullptr;
        NxShape* firstShape = nullptr;
        int points = 0;
        NxVec3 normal;
        NxVec3 normalForce;
    };
    struct TriggerEvent
    {
        NxShape* trigger;
        NxShape* other;
        NxShapeFlag status;
    };
    std::vector<ContactEvent> contacts;
    std::vector<TriggerEvent> triggers;
};

class KitReportTest : public KitTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because it makes the scene that the reports are attached to.
        KitTest::SetUp();
        scene->setUserContactReport(&reports);
        scene->setUserTriggerReport(&reports);
        // Contacts are asked for between groups 1 and 0 only, so a test chooses whether a pair
        // reports by moving an actor to group 1.
        scene->setActorGroupPairFlags(1, 0, NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_ON_END_TOUCH | NX_NOTIFY_ON_TOUCH);
    }
    Reports reports;
};
} // namespace

TEST_F(KitReportTest, PairsReportStartTouchingAndEndWithTheirContacts)
{
    NxActor* floor = Floor();
    floor->setGroup(1);
    NxSphereShapeDesc sphere;
    sphere.radius = 0.5f;
    NxActor* ball = Body(sphere, NxVec3(0, 0.7f, 0), 2.0f);
    ASSERT_TRUE(floor && ball);

    int steps = 0;
    // The ball's bottom starts 0.2 m above the floor and lands after about 0.2 s, or 10 steps; the
    // limit of 100 only stops an endless wait.
    while (reports.contacts.empty() && steps++ < 100)
        Step();
    ASSERT_FALSE(reports.contacts.empty());
    // Taken as a copy, since the list is cleared further down.
    const Reports::ContactEvent start = reports.contacts.front();
    EXPECT_EQ(start.events, NxU32(NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_ON_TOUCH));
    ASSERT_GT(start.points, 0);
    // The normal points from the pair's first shape toward the second.
    const float toward = start.first == ball ? -1.0f : 1.0f;
    EXPECT_NEAR(start.normal.y, toward, 1e-3f);
    EXPECT_EQ(&start.firstShape->getActor(), start.first);

    // At rest: touching every step, the normal force holding the ball's weight.
    reports.contacts.clear();
    Step(30);
    ASSERT_EQ(reports.contacts.size(), 30u);
    EXPECT_EQ(reports.contacts.back().events, NxU32(NX_NOTIFY_ON_TOUCH));
    // The factor -toward makes the force positive whichever actor comes first in the pair. The
    // weight is 2 kg times 9.81, or 19.62 N, with 2 N of slack for the solver.
    EXPECT_NEAR(reports.contacts.back().normalForce.y * -toward, 2.0f * 9.81f, 2.0f);

    reports.contacts.clear();
    // Moving the ball away ends the contact without a bounce, so the next step gives exactly one
    // event, and with no contact left it carries no points.
    ball->setGlobalPosition(NxVec3(0, 5, 0));
    Step();
    ASSERT_EQ(reports.contacts.size(), 1u);
    EXPECT_EQ(reports.contacts[0].events, NxU32(NX_NOTIFY_ON_END_TOUCH));
    EXPECT_EQ(reports.contacts[0].points, 0);

    // Neither side listening: nothing at all.
    floor->setGroup(0);
    reports.contacts.clear();
    // From y = 5 the ball's bottom falls 4.5 m in about 0.96 s, and 60 steps cover 1.2 s. It
    // therefore lands again within this time, and the empty list is owed to the group change.
    Step(60);
    EXPECT_TRUE(reports.contacts.empty());
}

TEST_F(KitReportTest, TriggersReportEnterStayAndLeaveAndForgetReleasedShapes)
{
    NxBoxShapeDesc zone;
    zone.dimensions = NxVec3(2, 0.5f, 2);
    zone.shapeFlags |= NX_TRIGGER_ENABLE;
    NxActorDesc zoneDesc;
    zoneDesc.shapes.push_back(&zone);
    NxActor* trigger = scene->createActor(zoneDesc);
    NxSphereShapeDesc sphere;
    sphere.radius = 0.25f;
    NxActor* ball = Body(sphere, NxVec3(0, 1.5f, 0));
    ASSERT_TRUE(trigger && ball);
    NxShape* zoneShape = trigger->getShapes()[0];
    NxShape* ballShape = ball->getShapes()[0];

    // The steps are squeezed into one letter per run of equal statuses, so many stays give a
    // single S. The zone spans y from -0.5 to 0.5: the falling ball enters after about 0.39 s and
    // is out after about 0.68 s, well inside the 100 steps.
    std::string statuses;
    for (int i = 0; i < 100 && statuses.find('L') == std::string::npos; ++i)
    {
        reports.triggers.clear();
        Step();
        for (const Reports::TriggerEvent& event : reports.triggers)
        {
            EXPECT_EQ(event.trigger, zoneShape);
            EXPECT_EQ(event.other, ballShape);
            const char letter = event.status == NX_TRIGGER_ON_ENTER ? 'E' : event.status == NX_TRIGGER_ON_STAY ? 'S' : 'L';
            if (statuses.empty() || statuses.back() != letter)
                statuses += letter;
        }
    }
    EXPECT_EQ(statuses, "ESL");

    // A shape released while inside leaves no report behind, nor a dangling pair.
    ball->setGlobalPosition(NxVec3(0, 0, 0));
    ball->setLinearVelocity(NxVec3(0, 0, 0));
    // This step has to report the ball inside the zone first; without a known pair, the release
    // below would prove nothing.
    Step();
    ASSERT_FALSE(reports.triggers.empty());
    reports.triggers.clear();
    scene->releaseActor(*ball);
    Step(2);
    EXPECT_TRUE(reports.triggers.empty());
}
