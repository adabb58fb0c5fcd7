// Character controllers: a capsule moved by the kit's sweeps in three passes
// (up, sideways sliding, down), carried by a kinematic actor so that the
// scene's queries and contacts meet it.

#include "Platform/PhysicsKit/NxController.h"

#include "Platform/PhysicsKit/KitInternal.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr int kSlideIterations = 8;
// How far below the capsule the down pass looks for ground it does not move
// to: more than the sweep's stopping gap, so a capsule at rest still finds it.
constexpr NxF32 kGroundProbe = 0.002f;
constexpr NxF32 kTiny = 1e-6f;
// How far past a touched edge, and from how high, the face beyond it is looked for.
constexpr NxF32 kEdgeProbe = 0.01f;
constexpr NxF32 kEdgeRise = 0.1f;

NxVec3 ToVec(const NxExtendedVec3& p)
{
    return NxVec3(static_cast<NxF32>(p.x), static_cast<NxF32>(p.y), static_cast<NxF32>(p.z));
}

bool Finite(NxF32 value)
{
    return std::isfinite(value);
}
} // namespace

bool NxExtendedVec3::isFinite() const
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

bool NxCapsuleControllerDesc::isValid() const
{
    return position.isFinite() && Finite(slopeLimit) && slopeLimit >= 0 && slopeLimit <= 1 && Finite(skinWidth) &&
           skinWidth >= 0 && Finite(stepOffset) && stepOffset >= 0 && Finite(radius) && radius > 0 &&
           Finite(height) && height > 0 && upDirection == NX_Y;
}

// What one try at a move found: the shapes met (each once, at its first
// touch) and whether a constrained step has to be undone.
struct NxController::Pass
{
    std::vector<NxSweepQueryHit> hits;
    bool badStep = false;

    void record(const NxSweepQueryHit& hit)
    {
        for (const NxSweepQueryHit& kept : hits)
            if (kept.hitShape == hit.hitShape)
                return;
        hits.push_back(hit);
    }
};

NxController::NxController(NxScene& scene, const NxCapsuleControllerDesc& desc)
    : m_Scene(&scene), m_Position(desc.position), m_FilteredPosition(desc.position), m_SlopeLimit(desc.slopeLimit),
      m_SkinWidth(desc.skinWidth), m_StepOffset(desc.stepOffset), m_Radius(desc.radius), m_Height(desc.height),
      m_Climbing(desc.climbingMode), m_Interaction(desc.interactionFlag), m_Callback(desc.callback),
      m_UserData(desc.userData)
{
}

NxController::~NxController()
{
    if (m_Actor)
        m_Scene->releaseActor(*m_Actor);
}

void NxController::placeActor()
{
    if (m_Actor)
        m_Actor->setGlobalPosition(ToVec(m_Position));
}

NxU32 NxController::moveOnce(const NxVec3& disp, NxU32 activeGroups, NxF32 minDist, NxF32 stepOffset, Pass& pass)
{
    NxVec3 position = ToVec(m_Position);
    const NxF32 half = m_Height * 0.5f;
    const NxF32 foot = position.y - half - m_Radius;
    // The swept capsule is the controller's grown by the skin: stopping where
    // it touches keeps the skin between the controller and what it meets.
    auto sweep = [&](const NxVec3& motion, NxSweepQueryHit& hit) {
        const NxCapsule capsule(NxSegment(position - NxVec3(0, half, 0), position + NxVec3(0, half, 0)),
                                m_Radius + m_SkinWidth);
        return NxKitSweepControllerCapsule(*m_Scene, capsule, motion, activeGroups, m_Actor, hit);
    };
    auto walkable = [&](const NxVec3& normal) { return normal.y > 0 && normal.y >= m_SlopeLimit; };
    // A capsule stepping onto an edge lands on it with a tilted normal (the
    // library rounds box edges by their margin): what counts is the first
    // face under a point just past the touch in the direction of travel, which
    // on a slope is the slope itself.
    auto surfaceAhead = [&](const NxSweepQueryHit& hit, const NxVec3& ahead, NxRaycastHit& below) {
        const NxRay ray(hit.point + ahead * kEdgeProbe + NxVec3(0, kEdgeRise, 0), NxVec3(0, -1, 0));
        return hit.hitShape->raycast(ray, 2 * kEdgeRise, 0xffffffffu, below, false);
    };
    // Whether a surface is within a step of the foot (a sphere touches a
    // slope a little above its lowest point).
    auto withinStep = [&](const NxRaycastHit& surface) {
        return surface.worldImpact.y <=
               foot + stepOffset + (m_Radius + m_SkinWidth) * (1 - surface.worldNormal.y) + kEdgeProbe;
    };
    // Whether a surface met sideways may be walked onto: walkable, and what
    // lies just past the touch is walkable and within a step.
    auto climbable = [&](const NxSweepQueryHit& hit, const NxVec3& ahead) {
        if (!walkable(hit.normal))
            return false;
        if (m_Climbing != CLIMB_CONSTRAINED)
            return true;
        NxRaycastHit below;
        if (!surfaceAhead(hit, ahead, below))
            return hit.point.y <= foot + stepOffset;
        return walkable(below.worldNormal) && withinStep(below);
    };
    // Whether a step's landing holds: the surface landed on, or on an edge the
    // face just past it, is walkable and within a step of the foot.
    auto landable = [&](const NxSweepQueryHit& hit, const NxVec3& ahead) {
        NxRaycastHit below;
        if (walkable(hit.normal))
        {
            below.worldImpact = hit.point;
            below.worldNormal = hit.normal;
        }
        else if (!surfaceAhead(hit, ahead, below) || !walkable(below.worldNormal))
        {
            return false;
        }
        return withinStep(below);
    };

    NxU32 flags = 0;
    const NxVec3 side(disp.x, 0, disp.z);
    const NxF32 sideLength = side.magnitude();
    const NxF32 lift = sideLength > kTiny ? stepOffset : 0;
    const NxF32 upward = std::max(disp.y, 0.0f);

    NxF32 climbed = 0;
    if (upward + lift > 0)
    {
        NxF32 travelled = upward + lift;
        NxSweepQueryHit hit;
        if (sweep(NxVec3(0, travelled, 0), hit))
        {
            travelled *= hit.t;
            if (upward > 0)
            {
                flags |= NXCC_COLLISION_UP;
                pass.record(hit);
            }
        }
        position.y += travelled;
        climbed = std::max(travelled - upward, 0.0f);
    }

    if (sideLength > kTiny)
    {
        const NxVec3 direction = side * (1.0f / sideLength);
        NxVec3 remaining = side;
        for (int i = 0; i < kSlideIterations; ++i)
        {
            const NxF32 length = remaining.magnitude();
            if (!(length > std::max(minDist, kTiny)))
                break;
            NxSweepQueryHit hit;
            if (!sweep(remaining, hit))
            {
                position += remaining;
                break;
            }
            position += remaining * hit.t;
            pass.record(hit);
            NxVec3 normal = hit.normal;
            const bool wall = !climbable(hit, direction);
            if (wall)
            {
                flags |= NXCC_COLLISION_SIDES;
                normal.y = 0;
                if (!(normal.normalize() > kTiny))
                    break;
            }
            NxVec3 left = remaining * (1 - hit.t);
            const NxF32 into = left.dot(normal);
            if (into < 0)
                left -= normal * into;
            // Never turned back against the motion asked for.
            if (!(left.dot(direction) > 0) && wall)
                break;
            remaining = left;
        }
    }

    NxF32 downward = std::max(-disp.y, 0.0f) + climbed;
    NxSweepQueryHit hit;
    const NxF32 reach = downward + kGroundProbe;
    if (sweep(NxVec3(0, -reach, 0), hit))
    {
        downward = std::min(downward, hit.t * reach);
        flags |= NXCC_COLLISION_DOWN;
        pass.record(hit);
        if (m_Climbing == CLIMB_CONSTRAINED && climbed > 0 && !landable(hit, side * (1.0f / sideLength)))
            pass.badStep = true;
    }
    position.y -= downward;
    m_Position = NxExtendedVec3(position.x, position.y, position.z);
    return flags;
}

NxU32 NxController::move(const NxVec3& disp, NxU32 activeGroups, NxF32 minDist, NxU32& collisionFlags, NxF32,
                         const NxGroupsMask*)
{
    collisionFlags = 0;
    if (!disp.isFinite() || !Finite(minDist))
        return 0;
    const NxExtendedVec3 start = m_Position;
    Pass pass;
    collisionFlags = moveOnce(disp, activeGroups, minDist, m_StepOffset, pass);
    if (pass.badStep)
    {
        m_Position = start;
        pass = Pass();
        collisionFlags = moveOnce(disp, activeGroups, minDist, 0, pass);
    }
    m_FilteredPosition = m_Position;
    placeActor();

    if (m_Callback)
    {
        NxVec3 direction = disp;
        const NxF32 length = direction.normalize();
        for (const NxSweepQueryHit& hit : pass.hits)
        {
            NxController* other = m_Manager ? m_Manager->controllerOf(&hit.hitShape->getActor()) : nullptr;
            if (other)
            {
                NxControllersHit report;
                report.controller = this;
                report.other = other;
                m_Callback->onControllerHit(report);
                continue;
            }
            NxControllerShapeHit report;
            report.controller = this;
            report.shape = hit.hitShape;
            report.worldPos = NxExtendedVec3(hit.point.x, hit.point.y, hit.point.z);
            report.worldNormal = hit.normal;
            report.id = hit.faceID;
            report.dir = direction;
            report.length = length;
            m_Callback->onShapeHit(report);
        }
    }
    return collisionFlags;
}

bool NxController::setPosition(const NxExtendedVec3& position)
{
    if (!position.isFinite())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxController::setPosition: value is not finite");
        return false;
    }
    m_Position = position;
    m_FilteredPosition = position;
    placeActor();
    return true;
}

bool NxController::setStepOffset(NxF32 offset)
{
    if (!Finite(offset) || offset < 0)
        return false;
    m_StepOffset = offset;
    return true;
}

void NxController::setCollision(bool enabled)
{
    m_Collision = enabled;
    if (!m_Actor)
        return;
    for (NxU32 i = 0; i < m_Actor->getNbShapes(); ++i)
        m_Actor->getShapes()[i]->setFlag(NX_SF_DISABLE_COLLISION, !enabled);
}

bool NxCapsuleController::setRadius(NxF32 radius)
{
    if (!Finite(radius) || !(radius > 0))
        return false;
    m_Radius = radius;
    if (m_Actor && m_Actor->getNbShapes())
        m_Actor->getShapes()[0]->isCapsule()->setRadius(radius);
    return true;
}

bool NxCapsuleController::setHeight(NxF32 height)
{
    if (!Finite(height) || !(height > 0))
        return false;
    m_Height = height;
    if (m_Actor && m_Actor->getNbShapes())
        m_Actor->getShapes()[0]->isCapsule()->setHeight(height);
    return true;
}

// ---- The manager.

NxControllerManager* NxCreateControllerManager(NxUserAllocator* allocator)
{
    if (!allocator)
        return nullptr;
    void* memory = allocator->malloc(sizeof(NxControllerManager));
    return memory ? new (memory) NxControllerManager(*allocator) : nullptr;
}

void NxReleaseControllerManager(NxControllerManager* manager)
{
    if (!manager)
        return;
    NxUserAllocator& allocator = manager->m_Allocator;
    manager->~NxControllerManager();
    allocator.free(manager);
}

NxControllerManager::~NxControllerManager()
{
    purgeControllers();
}

NxController* NxControllerManager::createController(NxScene* scene, const NxCapsuleControllerDesc& desc)
{
    if (!scene)
        return nullptr;
    if (!desc.isValid())
    {
        NX_KIT_ERROR(scene->getPhysicsSDK(), NXE_INVALID_PARAMETER,
                     "NxControllerManager::createController: desc.isValid() fails");
        return nullptr;
    }
    void* memory = m_Allocator.malloc(sizeof(NxCapsuleController));
    if (!memory)
        return nullptr;
    auto* controller = new (memory) NxCapsuleController(*scene, desc);
    controller->m_Manager = this;

    NxBodyDesc body;
    body.flags |= NX_BF_KINEMATIC;
    NxCapsuleShapeDesc shape;
    shape.radius = desc.radius;
    shape.height = desc.height;
    NxActorDesc actor;
    actor.body = &body;
    actor.density = 1;
    actor.globalPose.t = ToVec(desc.position);
    actor.shapes.push_back(&shape);
    controller->m_Actor = scene->createActor(actor);
    if (!controller->m_Actor)
    {
        controller->~NxCapsuleController();
        m_Allocator.free(memory);
        return nullptr;
    }
    m_Controllers.push_back(controller);
    m_ByActor[controller->m_Actor] = controller;
    return controller;
}

void NxControllerManager::releaseController(NxController& controller)
{
    auto found = std::find(m_Controllers.begin(), m_Controllers.end(), &controller);
    if (found == m_Controllers.end())
        return;
    m_Controllers.erase(found);
    m_ByActor.erase(controller.m_Actor);
    auto* capsule = static_cast<NxCapsuleController*>(&controller);
    capsule->~NxCapsuleController();
    m_Allocator.free(capsule);
}

void NxControllerManager::purgeControllers()
{
    while (!m_Controllers.empty())
        releaseController(*m_Controllers.back());
}

NxController* NxControllerManager::controllerOf(const NxActor* actor) const
{
    auto found = m_ByActor.find(actor);
    return found == m_ByActor.end() ? nullptr : found->second;
}
