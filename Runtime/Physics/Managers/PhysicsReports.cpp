/*
 * Turns the physics scene's callbacks into plain records that can be read after the step. Three
 * report objects hold references to the arrays of one PhysicsReportRecords and append to them as
 * the scene calls back, so those arrays must outlive the reports. Installing puts a fresh set on a
 * scene, and removal detaches and deletes them. Nothing here empties the arrays.
 */
#include "Runtime/Physics/Managers/PhysicsReports.h"
#include "Platform/PhysicsKit/NxJoint.h"
#include "Runtime/Physics/Components/Joints.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Platform/PhysicsKit/NxUserReports.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Physics/PhysicsConversions.h"

namespace
{
// The callbacks only copy what the scene hands over: no lookups, no messages.
class TriggerReport : public NxUserTriggerReport
{
public:
    explicit TriggerReport(std::vector<TriggerRecord>& records) : m_Records(records) {}
    void onTrigger(NxShape& triggerShape, NxShape& otherShape, NxShapeFlag status) override
    {
        m_Records.push_back({static_cast<uint32_t>(status), static_cast<Collider*>(triggerShape.userData),
                             static_cast<Collider*>(otherShape.userData)});
    }

private:
    std::vector<TriggerRecord>& m_Records;
};

class ContactReport : public NxUserContactReport
{
public:
    explicit ContactReport(std::vector<CollisionRecord>& records) : m_Records(records) {}
    void onContactNotify(NxContactPair& pair, NxU32 events) override
    {
        // The reference stays valid while the record is filled, because nothing else is appended
        // to m_Records during this callback.
        CollisionRecord& record = m_Records.emplace_back();
        record.events = events;
        record.flipped = 0;
        Rigidbody* bodies[2] = {nullptr, nullptr};
        Collider* colliders[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i)
        {
            // A deleted actor must not be dereferenced, so that side's body and collider stay null
            // in the record.
            NxActor* actor = pair.isDeletedActor[i] ? nullptr : pair.actors[i];
            if (!actor)
                continue;
            bodies[i] = static_cast<Rigidbody*>(actor->userData);
            // Only the actor's first shape stands for it here; the shapes that really touched are
            // named per contact point below.
            if (actor->getNbShapes() > 0)
                colliders[i] = static_cast<Collider*>(actor->getShapes()[0]->userData);
        }
        record.bodyA = bodies[0];
        record.bodyB = bodies[1];
        record.colliderA = colliders[0];
        record.colliderB = colliders[1];
        record.normalForce = FromNx(pair.sumNormalForce);
        record.frictionForce = FromNx(pair.sumFrictionForce);
        // With velocities (3,0,0) and (1,0,0) this stores (2,0,0), which ReceivedRelativeVelocity
        // hands to the first side as (-2,0,0) and to the second unchanged.
        record.relativeVelocity = FromNx(pair.linearVelocities[0]) - FromNx(pair.linearVelocities[1]);
        // The stream is read strictly forward and nested: shape pairs, then patches, then points.
        NxContactStreamIterator it(pair.stream);
        while (it.goNextPair())
        {
            const NxU32 flags = it.getShapeFlags();
            NxShape* first = it.getShape(0);
            NxShape* second = it.getShape(1);
            // The deleted flag is tested before userData is read, since the shape pointer may be
            // stale.
            Collider* own = (flags & NX_CONTACT_SHAPE0_DELETED) || !first ? nullptr
                                                                          : static_cast<Collider*>(first->userData);
            Collider* other = (flags & NX_CONTACT_SHAPE1_DELETED) || !second
                                  ? nullptr
                                  : static_cast<Collider*>(second->userData);
            while (it.goNextPatch())
            {
                // The normal belongs to the patch, so a patch of four points adds four contacts
                // with the same normal.
                const Vector3f normal = FromNx(it.getPatchNormal());
                while (it.goNextPoint())
                    record.contacts.push_back({own, other, FromNx(it.getPoint()), normal});
            }
        }
    }

private:
    std::vector<CollisionRecord>& m_Records;
};

// A broken joint: its component forgets the kit joint, which the scene then
// releases; the message and the component's destruction follow after the step.
class UserNotify : public NxUserNotify
{
public:
    explicit UserNotify(std::vector<JointBreakRecord>& records) : m_Records(records) {}
    bool onJointBreak(NxReal breakingImpulse, NxJoint& brokenJoint) override
    {
        if (auto* joint = static_cast<Joint*>(brokenJoint.userData))
        {
            // The instance ID is stored instead of the pointer, so the record holds no dangling
            // pointer if the component is destroyed before it is read.
            m_Records.push_back({breakingImpulse, joint->GetInstanceID()});
            joint->ForgetBrokenKitJoint();
        }
        // True asks the scene to release the joint, so the component has to drop its pointer
        // first.
        return true;
    }
    void onWake(NxActor**, NxU32) override {}
    void onSleep(NxActor**, NxU32) override {}

private:
    std::vector<JointBreakRecord>& m_Records;
};
} // namespace

void InstallPhysicsReports(NxScene& scene, PhysicsReportRecords& records)
{
    // Deletes an earlier set first, so installing twice on one scene leaks nothing.
    RemovePhysicsReports(scene);
    scene.setUserTriggerReport(ZARVO_NEW(TriggerReport, kMemPhysics)(records.triggers));
    scene.setUserContactReport(ZARVO_NEW(ContactReport, kMemPhysics)(records.collisions));
    scene.setUserNotify(ZARVO_NEW(UserNotify, kMemPhysics)(records.jointBreaks));
}

void RemovePhysicsReports(NxScene& scene)
{
    // Each report is fetched before its slot is cleared, as the scene holds the only pointer to
    // it, and deleted only once the scene no longer refers to it. Empty slots are skipped.
    NxUserNotify* notify = scene.getUserNotify();
    scene.setUserNotify(nullptr);
    if (notify)
        ZARVO_DELETE(notify, kMemPhysics);
    NxUserTriggerReport* triggers = scene.getUserTriggerReport();
    scene.setUserTriggerReport(nullptr);
    if (triggers)
        ZARVO_DELETE(triggers, kMemPhysics);
    NxUserContactReport* contacts = scene.getUserContactReport();
    scene.setUserContactReport(nullptr);
    if (contacts)
        ZARVO_DELETE(contacts, kMemPhysics);
}
