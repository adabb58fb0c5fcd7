#pragma once
// What a scene tells the engine after each step: touching actor pairs (with
// their contact points), trigger overlaps and broken joints. The engine
// installs its report objects on the scene; the scene calls them from
// fetchResults, on the thread that fetches, after every simulate (a zero step
// included).
//
//   class Contacts : public NxUserContactReport
//   {
//       void onContactNotify(NxContactPair& pair, NxU32 events) override
//       {
//           NxContactStreamIterator it(pair.stream);
//           while (it.goNextPair())
//               while (it.goNextPatch())
//                   while (it.goNextPoint())
//                       use(it.getShape(0), it.getShape(1), it.getPoint(), it.getPatchNormal());
//       }
//   };
//   scene->setUserContactReport(&contacts);
//
// Which actor pairs report is chosen by the actor-group pair flags
// (NX_NOTIFY_ON_START_TOUCH, NX_NOTIFY_ON_END_TOUCH, NX_NOTIFY_ON_TOUCH);
// trigger shapes report by their own NX_TRIGGER_ON_* flags.
//
// The patch normal points from the pair's first shape toward the second; the
// force sums are the forces on the first actor over the step.

#include "Platform/PhysicsKit/NxFoundation.h"
#include "Platform/PhysicsKit/NxShape.h"

#include <vector>

class NxActor;
class NxJoint;

// The shape-pair flags of a contact stream.
enum NxContactPairStreamFlag
{
    NX_CONTACT_SHAPE0_DELETED = 1 << 3,
    NX_CONTACT_SHAPE1_DELETED = 1 << 4,
};

// One step's contacts of one actor pair: shape pairs, each with patches (one
// normal each), each with points.
struct NxContactStreamData
{
    struct Point
    {
        NxVec3 point;
        NxReal separation = 0;
    };
    struct Patch
    {
        NxVec3 normal;
        NxU32 firstPoint = 0;
        NxU32 pointCount = 0;
    };
    struct ShapePair
    {
        NxShape* shapes[2] = {nullptr, nullptr};
        NxU32 flags = 0;
        NxU32 firstPatch = 0;
        NxU32 patchCount = 0;
    };
    std::vector<ShapePair> pairs;
    std::vector<Patch> patches;
    std::vector<Point> points;

    void clear()
    {
        pairs.clear();
        patches.clear();
        points.clear();
    }
};
typedef const NxContactStreamData* NxConstContactStream;

class NxContactStreamIterator
{
public:
    explicit NxContactStreamIterator(NxConstContactStream stream) : m_Stream(stream) {}

    NxU32 getNumPairs() const { return m_Stream ? static_cast<NxU32>(m_Stream->pairs.size()) : 0; }
    bool goNextPair()
    {
        if (!m_Stream || m_Pair + 1 >= static_cast<long>(m_Stream->pairs.size()))
            return false;
        ++m_Pair;
        m_Patch = -1;
        m_Point = -1;
        return true;
    }
    bool goNextPatch()
    {
        const NxContactStreamData::ShapePair& pair = currentPair();
        if (m_Patch + 1 >= static_cast<long>(pair.patchCount))
            return false;
        ++m_Patch;
        m_Point = -1;
        return true;
    }
    bool goNextPoint()
    {
        if (m_Point + 1 >= static_cast<long>(currentPatch().pointCount))
            return false;
        ++m_Point;
        return true;
    }

    NxShape* getShape(NxU32 index) const { return currentPair().shapes[index & 1]; }
    NxU32 getShapeFlags() const { return currentPair().flags; }
    NxU32 getNumPatches() const { return currentPair().patchCount; }
    const NxVec3& getPatchNormal() const { return currentPatch().normal; }
    NxU32 getNumPoints() const { return currentPatch().pointCount; }
    const NxVec3& getPoint() const { return currentPoint().point; }
    NxReal getSeparation() const { return currentPoint().separation; }

private:
    const NxContactStreamData::ShapePair& currentPair() const { return m_Stream->pairs[m_Pair]; }
    const NxContactStreamData::Patch& currentPatch() const
    {
        return m_Stream->patches[currentPair().firstPatch + m_Patch];
    }
    const NxContactStreamData::Point& currentPoint() const
    {
        return m_Stream->points[currentPatch().firstPoint + m_Point];
    }

    NxConstContactStream m_Stream;
    long m_Pair = -1;
    long m_Patch = -1;
    long m_Point = -1;
};

class NxContactPair
{
public:
    NxActor* actors[2] = {nullptr, nullptr};
    NxConstContactStream stream = nullptr;
    NxVec3 sumNormalForce;
    NxVec3 sumFrictionForce;
    bool isDeletedActor[2] = {false, false};
    // Each actor's linear velocity as the step began (zero for an actor
    // without a body): the velocities with which the pair met, before the
    // solver separated them.
    NxVec3 linearVelocities[2];
};

class NxUserContactReport
{
public:
    virtual ~NxUserContactReport() = default;
    virtual void onContactNotify(NxContactPair& pair, NxU32 events) = 0;
};

class NxUserTriggerReport
{
public:
    virtual ~NxUserTriggerReport() = default;
    // status: NX_TRIGGER_ON_ENTER, NX_TRIGGER_ON_LEAVE or NX_TRIGGER_ON_STAY.
    virtual void onTrigger(NxShape& triggerShape, NxShape& otherShape, NxShapeFlag status) = 0;
};

class NxUserNotify
{
public:
    virtual ~NxUserNotify() = default;
    // True: the scene releases the joint itself.
    virtual bool onJointBreak(NxReal breakingImpulse, NxJoint& brokenJoint) = 0;
    virtual void onWake(NxActor** actors, NxU32 count) = 0;
    virtual void onSleep(NxActor** actors, NxU32 count) = 0;
};
