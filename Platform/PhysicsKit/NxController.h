#pragma once
// Character controllers: an upright capsule moved by sweeps through a scene
// instead of being simulated. A controller keeps its own position (the
// capsule's centre, in doubles) and carries a kinematic actor with the
// capsule, so that rays, casts and contacts of the scene meet it.
//
//   NxControllerManager* manager = NxCreateControllerManager(&allocator);
//   NxCapsuleControllerDesc desc;
//   desc.position = NxExtendedVec3(0, 1.08, 0);
//   desc.radius = 0.3f;
//   desc.height = 1.4f;                 // between the centres of the ends
//   NxController* controller = manager->createController(scene, desc);
//   NxU32 flags = 0;
//   controller->move(NxVec3(0.1f, -0.01f, 0), 0xffffffff, 0, flags);
//   bool grounded = flags & NXCC_COLLISION_DOWN;
//   manager->releaseController(*controller);
//   NxReleaseControllerManager(manager);
//
// A move runs three passes: up by the upward part of the motion plus the step
// offset (only when there is sideways motion), sideways sliding along what it
// meets, down by the downward part plus what the up pass climbed. Surfaces
// whose normal's up part reaches the slope limit (a cosine; 0 takes every
// surface) are walkable: the side pass slides up them, while any other surface,
// or one whose top lies more than the step offset above the capsule's foot,
// acts as an upright wall. With constrained climbing a step that lands on a
// surface that is not walkable, or higher than the step offset, is undone and
// the move made again without it; landing on an edge counts as landing on the
// face just past it. Touches at the start that the motion leaves do not
// stop it. The capsule keeps the skin width between itself and what it touches.

#include "Platform/PhysicsKit/NxFoundation.h"
#include "Platform/PhysicsKit/NxUserCallbacks.h"

#include <map>
#include <vector>

class NxActor;
class NxController;
class NxScene;
class NxShape;

struct NxExtendedVec3
{
    NxExtendedVec3() = default;
    NxExtendedVec3(NxF64 a, NxF64 b, NxF64 c) : x(a), y(b), z(c) {}
    bool isFinite() const;
    NxF64 x = 0, y = 0, z = 0;
};

enum NxControllerType
{
    NX_CONTROLLER_BOX = 0,
    NX_CONTROLLER_CAPSULE = 1,
};

enum NxHeightFieldAxis
{
    NX_X = 0,
    NX_Y = 1,
    NX_Z = 2,
};

enum NxControllerFlag
{
    NXCC_COLLISION_SIDES = 1 << 0,
    NXCC_COLLISION_UP = 1 << 1,
    NXCC_COLLISION_DOWN = 1 << 2,
};

enum NxControllerAction
{
    NX_ACTION_NONE = 0,
    NX_ACTION_PUSH = 1,
};

enum NxCCTInteractionFlag
{
    NXIF_INTERACTION_INCLUDE = 0,
    NXIF_INTERACTION_EXCLUDE = 1,
    NXIF_INTERACTION_USE_FILTER = 2,
};

enum NxCapsuleClimbingMode
{
    CLIMB_EASY = 0,
    CLIMB_CONSTRAINED = 1,
};

// A shape met during a move: where (world), its surface normal, and the motion asked for.
struct NxControllerShapeHit
{
    NxController* controller = nullptr;
    NxShape* shape = nullptr;
    NxExtendedVec3 worldPos;
    NxVec3 worldNormal;
    NxU32 id = 0;
    NxVec3 dir;
    NxF32 length = 0;
};

// Another controller's capsule met during a move.
struct NxControllersHit
{
    NxController* controller = nullptr;
    NxController* other = nullptr;
};

// Called during move, on the caller's thread; the answer is what the controller does to what it met.
class NxUserControllerHitReport
{
public:
    virtual ~NxUserControllerHitReport() = default;
    virtual NxControllerAction onShapeHit(const NxControllerShapeHit& hit) = 0;
    virtual NxControllerAction onControllerHit(const NxControllersHit& hit) = 0;
};

class NxCapsuleControllerDesc
{
public:
    NxExtendedVec3 position;  // the capsule's centre
    NxHeightFieldAxis upDirection = NX_Y;
    NxF32 slopeLimit = 0.707f;  // cosine of the steepest walkable slope; 0: every slope
    NxF32 skinWidth = 0.1f;
    NxF32 stepOffset = 0.5f;
    NxUserControllerHitReport* callback = nullptr;
    NxCCTInteractionFlag interactionFlag = NXIF_INTERACTION_INCLUDE;
    void* userData = nullptr;
    NxF32 radius = 0;
    NxF32 height = 0;  // between the centres of the ends
    NxCapsuleClimbingMode climbingMode = CLIMB_EASY;

    void setToDefault() { *this = NxCapsuleControllerDesc(); }
    // Finite values, radius and height above 0, skin width and step offset at least 0, slope limit in [0, 1].
    bool isValid() const;
};

// Shape groups a move may also require; the kit's controllers take the active groups only.
struct NxGroupsMask;

class NxController
{
public:
    NxControllerType getType() const { return NX_CONTROLLER_CAPSULE; }

    // Moves by disp; the collision flags of the move into collisionFlags (and
    // returned). Shapes whose group is not in activeGroups, triggers and shapes
    // that do not collide are passed through. minDist ends the sliding once
    // less than it remains. A non-finite disp does nothing.
    NxU32 move(const NxVec3& disp, NxU32 activeGroups, NxF32 minDist, NxU32& collisionFlags, NxF32 sharpness = 1.0f,
               const NxGroupsMask* groupsMask = nullptr);
    // Teleports; false (nothing changed) when not finite.
    bool setPosition(const NxExtendedVec3& position);
    const NxExtendedVec3& getPosition() const { return m_Position; }
    // The position smoothed by the last move's sharpness (1: the position itself).
    const NxExtendedVec3& getFilteredPosition() const { return m_FilteredPosition; }
    NxActor* getActor() const { return m_Actor; }
    bool setStepOffset(NxF32 offset);
    NxF32 getStepOffset() const { return m_StepOffset; }
    NxF32 getSlopeLimit() const { return m_SlopeLimit; }
    NxF32 getSkinWidth() const { return m_SkinWidth; }
    // Off: bodies and other controllers pass through this one's capsule.
    void setCollision(bool enabled);
    bool getCollision() const { return m_Collision; }
    // Cached scene data is dropped; the kit's controllers keep none between moves.
    void reportSceneChanged() {}
    void* getUserData() const { return m_UserData; }
    void setInteraction(NxCCTInteractionFlag flag) { m_Interaction = flag; }
    NxCCTInteractionFlag getInteraction() const { return m_Interaction; }

protected:
    friend class NxControllerManager;
    NxController(NxScene& scene, const NxCapsuleControllerDesc& desc);
    ~NxController();

    NxScene* m_Scene;
    NxActor* m_Actor = nullptr;
    NxExtendedVec3 m_Position;
    NxExtendedVec3 m_FilteredPosition;
    NxF32 m_SlopeLimit;
    NxF32 m_SkinWidth;
    NxF32 m_StepOffset;
    NxF32 m_Radius;
    NxF32 m_Height;
    NxCapsuleClimbingMode m_Climbing;
    NxCCTInteractionFlag m_Interaction;
    NxUserControllerHitReport* m_Callback;
    void* m_UserData;
    bool m_Collision = true;
    class NxControllerManager* m_Manager = nullptr;

private:
    struct Pass;
    NxU32 moveOnce(const NxVec3& disp, NxU32 activeGroups, NxF32 minDist, NxF32 stepOffset, Pass& pass);
    void placeActor();
};

class NxCapsuleController : public NxController
{
public:
    NxF32 getRadius() const { return m_Radius; }
    NxF32 getHeight() const { return m_Height; }
    // Finite and above 0, else refused (false).
    bool setRadius(NxF32 radius);
    bool setHeight(NxF32 height);

private:
    friend class NxControllerManager;
    NxCapsuleController(NxScene& scene, const NxCapsuleControllerDesc& desc) : NxController(scene, desc) {}
};

class NxControllerManager
{
public:
    // Null (reported through the scene's SDK) when the description is invalid or the actor cannot be made.
    NxController* createController(NxScene* scene, const NxCapsuleControllerDesc& desc);
    void releaseController(NxController& controller);
    NxU32 getNbControllers() const { return static_cast<NxU32>(m_Controllers.size()); }
    NxController* getController(NxU32 index) const { return m_Controllers[index]; }
    // Releases every controller.
    void purgeControllers();
    // The controller whose capsule the actor carries, or null.
    NxController* controllerOf(const NxActor* actor) const;

private:
    friend NxControllerManager* NxCreateControllerManager(NxUserAllocator* allocator);
    friend void NxReleaseControllerManager(NxControllerManager* manager);
    explicit NxControllerManager(NxUserAllocator& allocator) : m_Allocator(allocator) {}
    ~NxControllerManager();

    NxUserAllocator& m_Allocator;
    std::vector<NxController*> m_Controllers;
    std::map<const NxActor*, NxController*> m_ByActor;
};

// The manager's memory and its controllers' come from the allocator; null without one.
NxControllerManager* NxCreateControllerManager(NxUserAllocator* allocator);
void NxReleaseControllerManager(NxControllerManager* manager);
