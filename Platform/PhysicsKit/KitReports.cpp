// The scene's reports: after each step the world's contact manifolds are
// compared with what touched after the step before, giving starts, ends and
// continued touches of actor pairs and trigger overlaps.

#include "Platform/PhysicsKit/KitInternal.h"
#include "Platform/PhysicsKit/NxUserReports.h"

#include <map>

namespace
{
bool IsTrigger(const btCollisionObject* object)
{
    return object->getUserIndex() == kNxKitTriggerObject;
}

// The manifolds of one actor pair in this step; swapped when the manifold's
// first object belongs to the pair's second actor.
struct PairManifolds
{
    // The pair is held in the order it has in m_TouchingActors, so a pair that stays in touch is
    // reported with the same actor first from step to step.
    NxActor* first = nullptr;
    NxActor* second = nullptr;
    NxU32 flags = 0;
    std::vector<std::pair<const btPersistentManifold*, bool>> manifolds;
};

// One point in one manifold is enough, and the limit itself counts. Distances are negative where
// shapes overlap, so a limit of 0 accepts touching and overlapping points but no gap.
bool AnyPointWithin(const PairManifolds& pair, NxReal distance)
{
    for (const auto& [manifold, swapped] : pair.manifolds)
        for (int i = 0; i < manifold->getNumContacts(); ++i)
            if (manifold->getContactPoint(i).getDistance() <= distance)
                return true;
    return false;
}

// The solver has already changed the velocities by the time reports go out, so the speed of impact
// has to come from the value kept before the step. Static actors count as standing still.
NxVec3 VelocityAtStart(const NxActor* actor)
{
    return actor->isDynamic() ? actor->velocityBeforeStep() : NxVec3(0, 0, 0);
}
} // namespace

// Runs from fetchResults after a step. One walk over the manifolds gathers trigger overlaps and
// actor pairs; these are then compared with m_TouchingActors and m_TriggerOverlaps, which must
// keep the earlier state until the comparisons are done and are swapped for the new sets last.
void NxScene::deliverReports()
{
    if (!m_ContactReport && !m_TriggerReport)
    {
        // With nobody listening the memory is dropped, so a report object set later hears of
        // existing touches as new starts and enters.
        m_TouchingActors.clear();
        m_TriggerOverlaps.clear();
        return;
    }
    constexpr NxU32 kContactEvents = NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_ON_END_TOUCH | NX_NOTIFY_ON_TOUCH;
    // A pair starts touching when it meets and stays touching while the gap
    // stays within the skin width, so that a body at rest does not flicker
    // between touching and not.
    const NxReal keepTouching = m_SDK->getParameter(NX_SKIN_WIDTH);

    btDispatcher& dispatcher = *m_World->world->getDispatcher();
    // The vector keeps the order in which overlaps were found, for reporting. The set drops
    // repeats and later becomes the new m_TriggerOverlaps.
    std::vector<std::pair<NxShape*, NxShape*>> overlaps;
    std::set<std::pair<NxShape*, NxShape*>> overlapSet;
    std::vector<PairManifolds> pairs;
    // Holds positions in pairs rather than pointers, because pairs moves its elements as it grows.
    std::map<std::pair<NxActor*, NxActor*>, size_t> pairIndex;

    // Nothing below adds or removes manifolds; most have no points (their
    // bodies' boxes only overlap), so the walk itself is most of the cost.
    const int manifoldCount = dispatcher.getNumManifolds();
    btPersistentManifold* const* manifolds = dispatcher.getInternalManifoldPointer();
    for (int i = 0; i < manifoldCount; ++i)
    {
        const btPersistentManifold* manifold = manifolds[i];
        if (manifold->getNumContacts() == 0)
            continue;
        const btCollisionObject* object0 = manifold->getBody0();
        const btCollisionObject* object1 = manifold->getBody1();
        const bool trigger0 = IsTrigger(object0);
        const bool trigger1 = IsTrigger(object1);
        if (trigger0 || trigger1)
        {
            if ((trigger0 && trigger1) || !m_TriggerReport)
                continue;
            // A trigger object stands for a single shape, so the child index is ignored and -1
            // will do.
            NxShape* trigger = NxKitShapeOf(trigger0 ? object0 : object1, -1);
            if (!trigger)
                continue;
            // All points are looked at, since an object of several shapes can touch the trigger
            // with different children. Four points on one child still give one overlap.
            for (int p = 0; p < manifold->getNumContacts(); ++p)
            {
                const btManifoldPoint& point = manifold->getContactPoint(p);
                if (point.getDistance() > 0)
                    continue;
                // The child index must come from the side that is not the trigger: index 1 when
                // the trigger is object 0, index 0 otherwise.
                NxShape* other = trigger0 ? NxKitShapeOf(object1, point.m_index1) : NxKitShapeOf(object0, point.m_index0);
                if (other && overlapSet.insert({trigger, other}).second)
                    overlaps.push_back({trigger, other});
            }
            continue;
        }
        if (!m_ContactReport)
            continue;
        NxActor* actor0 = NxKitActorOf(object0);
        NxActor* actor1 = NxKitActorOf(object1);
        if (!actor0 || !actor1 || actor0 == actor1)
            continue;
        // Groups without an entry give 0, so contact reports reach only pairs whose groups were
        // given flags through setActorGroupPairFlags.
        const NxU32 flags = getActorGroupPairFlags(actor0->getGroup(), actor1->getGroup()) & kContactEvents;
        if (!flags)
            continue;
        // The pair keeps the order in which it first touched.
        const bool swapped = m_TouchingActors.count({actor1, actor0}) != 0;
        // If (A, B) was touching and the manifold now gives B first, the key is still (A, B), and
        // the lookups in m_TouchingActors below find it.
        const std::pair<NxActor*, NxActor*> key = swapped ? std::make_pair(actor1, actor0) : std::make_pair(actor0, actor1);
        auto found = pairIndex.find(key);
        if (found == pairIndex.end())
        {
            // The other order of the same pair may have been met first in this step.
            found = pairIndex.find({key.second, key.first});
        }
        if (found == pairIndex.end())
        {
            // The index is taken before the push, so it names the entry about to be added.
            found = pairIndex.emplace(key, pairs.size()).first;
            PairManifolds entry;
            entry.first = key.first;
            entry.second = key.second;
            entry.flags = flags;
            pairs.push_back(entry);
        }
        PairManifolds& entry = pairs[found->second];
        // The mark is worked out against the entry, not taken from the local swapped, because an
        // earlier manifold may have created the entry in the other order.
        entry.manifolds.push_back({manifold, entry.first != actor0});
    }

    // ---- Contacts.
    if (m_ContactReport)
    {
        std::set<std::pair<NxActor*, NxActor*>> touching;
        const NxReal dt = m_LastElapsed;
        for (const PairManifolds& entry : pairs)
        {
            const bool was = m_TouchingActors.count({entry.first, entry.second}) != 0;
            // With a skin width of 0.025, a gap of 0.01 keeps an old pair touching but does not
            // start a new one.
            const bool now = AnyPointWithin(entry, was ? keepTouching : 0);
            NxU32 events = 0;
            if (now && !was)
                events |= NX_NOTIFY_ON_START_TOUCH;
            if (was && !now)
                events |= NX_NOTIFY_ON_END_TOUCH;
            if (now)
            {
                // A first touch carries both the start and the touch bit, if the groups ask for
                // both.
                events |= NX_NOTIFY_ON_TOUCH;
                // Remembered before the flags are applied, so a pair that asks only for the end of
                // touch still gets it later.
                touching.insert({entry.first, entry.second});
            }
            events &= entry.flags;
            if (!events)
                continue;

            NxContactStreamData& stream = *m_Stream;
            // One stream serves all pairs of the scene and is refilled for each, so its contents
            // belong to a single onContactNotify call.
            stream.clear();
            NxContactPair pair;
            pair.actors[0] = entry.first;
            pair.actors[1] = entry.second;
            pair.linearVelocities[0] = VelocityAtStart(entry.first);
            pair.linearVelocities[1] = VelocityAtStart(entry.second);
            btVector3 normalForce(0, 0, 0), frictionForce(0, 0, 0);
            if (now)
            {
                // The same limit that decided now, so a touching pair has at least one point in
                // its stream.
                const NxReal limit = was ? keepTouching : 0;
                for (const auto& [manifold, swapped] : entry.manifolds)
                {
                    const btCollisionObject* own = swapped ? manifold->getBody1() : manifold->getBody0();
                    const btCollisionObject* other = swapped ? manifold->getBody0() : manifold->getBody1();
                    // Turns normals and forces round for a swapped manifold, so that contributions
                    // from both orders add up in terms of the pair's first actor.
                    const btScalar sign = swapped ? -1 : 1;
                    NxContactStreamData::Patch patch;
                    patch.firstPoint = static_cast<NxU32>(stream.points.size());
                    NxContactStreamData::ShapePair shapes;
                    for (int p = 0; p < manifold->getNumContacts(); ++p)
                    {
                        const btManifoldPoint& point = manifold->getContactPoint(p);
                        if (point.getDistance() > limit)
                            continue;
                        if (patch.pointCount == 0)
                        {
                            shapes.shapes[0] = NxKitShapeOf(own, swapped ? point.m_index1 : point.m_index0);
                            shapes.shapes[1] = NxKitShapeOf(other, swapped ? point.m_index0 : point.m_index1);
                            // The library's normal points from the second object to the first.
                            patch.normal = ToNx(point.m_normalWorldOnB * -sign);
                        }
                        NxContactStreamData::Point out;
                        // The middle between the two surfaces: heights 0 and -0.02 give -0.01.
                        out.point = ToNx((point.getPositionWorldOnA() + point.getPositionWorldOnB()) * 0.5f);
                        out.separation = point.getDistance();
                        stream.points.push_back(out);
                        ++patch.pointCount;
                        // A step of zero length only finds contacts. There is no impulse to spread
                        // over time, and the forces stay zero.
                        if (dt > 0)
                        {
                            // Impulse over time is force: 0.5 in a step of 0.02 gives 25. The sum
                            // is the push on the first actor, so it runs against the patch normal,
                            // which points towards the second.
                            normalForce += point.m_normalWorldOnB * (sign * point.m_appliedImpulse / dt);
                            frictionForce += (point.m_lateralFrictionDir1 * point.m_appliedImpulseLateral1 +
                                              point.m_lateralFrictionDir2 * point.m_appliedImpulseLateral2) *
                                             (sign / dt);
                        }
                    }
                    if (patch.pointCount == 0)
                        continue;
                    shapes.firstPatch = static_cast<NxU32>(stream.patches.size());
                    shapes.patchCount = 1;
                    stream.patches.push_back(patch);
                    stream.pairs.push_back(shapes);
                }
            }
            pair.stream = &stream;
            pair.sumNormalForce = ToNx(normalForce);
            pair.sumFrictionForce = ToNx(frictionForce);
            m_ContactReport->onContactNotify(pair, events);
        }
        // Pairs whose manifolds went away in this step stopped touching.
        for (const auto& [first, second] : m_TouchingActors)
        {
            // Pairs that still have a manifold with points were settled in the loop above, in
            // whichever order they were entered.
            if (pairIndex.count({first, second}) || pairIndex.count({second, first}))
                continue;
            const NxU32 flags = getActorGroupPairFlags(first->getGroup(), second->getGroup());
            if (!(flags & NX_NOTIFY_ON_END_TOUCH))
                continue;
            m_Stream->clear();
            NxContactPair pair;
            pair.actors[0] = first;
            pair.actors[1] = second;
            pair.linearVelocities[0] = VelocityAtStart(first);
            pair.linearVelocities[1] = VelocityAtStart(second);
            pair.stream = m_Stream;
            m_ContactReport->onContactNotify(pair, NX_NOTIFY_ON_END_TOUCH);
        }
        m_TouchingActors.swap(touching);
    }

    // ---- Triggers.
    if (m_TriggerReport)
    {
        for (const auto& [trigger, other] : overlaps)
        {
            const bool stay = m_TriggerOverlaps.count({trigger, other}) != 0;
            const NxShapeFlag status = stay ? NX_TRIGGER_ON_STAY : NX_TRIGGER_ON_ENTER;
            if (trigger->getFlag(status))
                m_TriggerReport->onTrigger(*trigger, *other, status);
        }
        for (const auto& [trigger, other] : m_TriggerOverlaps)
            if (!overlapSet.count({trigger, other}) && trigger->getFlag(NX_TRIGGER_ON_LEAVE))
                m_TriggerReport->onTrigger(*trigger, *other, NX_TRIGGER_ON_LEAVE);
        // Overlaps are kept even when the trigger's flags silenced them, so a stay flag switched
        // on midway brings stays and not a late enter.
        m_TriggerOverlaps.swap(overlapSet);
    }
}
