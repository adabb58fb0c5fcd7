/*
 * Drives a capsule controller of the physics kit for one game object and keeps the Transform in
 * step with it. Create builds the capsule from the stored settings; while m_Controller is null,
 * setters only record their values for a later Create. SimpleMove and the animator's root motion
 * both end in Move, which lets the kit move the capsule, sends the recorded hits to the game
 * object, then stores flags and velocity and places the transform. Changes in the other direction,
 * from transform to capsule, arrive through TransformChanged, which Move silences while it writes
 * the position. The hit list is shared by all controllers.
 */
#include "Runtime/Physics/Components/CharacterController.h"
#include "Runtime/Physics/PhysicsModule.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxController.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/Meshes/Components/GameObjectBounds.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/AnimatorMoveData.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

IMPLEMENT_CLASS_HAS_INIT(CharacterController)
IMPLEMENT_OBJECT_SERIALIZE(CharacterController)

namespace
{
constexpr float kPi = 3.14159265358979f;

// The controller manager's memory: straight to the process's allocation functions.
class StandardAllocator : public NxUserAllocator
{
public:
    void* mallocDEBUG(size_t size, const char*, int) override { return std::malloc(size); }
    void* malloc(size_t size) override { return std::malloc(size); }
    void* realloc(void* memory, size_t size) override { return std::realloc(memory, size); }
    void free(void* memory) override { std::free(memory); }
};

// Handed to the manager by address, so it has to live at least as long as the manager does.
StandardAllocator s_ControllerAllocator;
NxControllerManager* s_ControllerManager = nullptr;

// The collider is a plain pointer and does not keep its object alive, so records are meant to be
// used up right after the move that made them.
struct ControllerHitRecord
{
    Collider* collider;
    Vector3f point;
    Vector3f normal;
    Vector3f moveDirection;
    float moveLength;
};

// Given to every controller: keeps what a move touched, for the controllers
// whose game object has a handler of "OnControllerColliderHit".
class ControllerHitReport : public NxUserControllerHitReport
{
public:
    // Runs inside the kit's move, so it only stores the hit; Move sends the messages once the kit
    // has returned. Checking for a handler here saves building records nobody would receive.
    NxControllerAction onShapeHit(const NxControllerShapeHit& hit) override
    {
        // Set through desc.userData in Create.
        auto* controller = static_cast<CharacterController*>(hit.controller->getUserData());
        if (!controller || !hit.shape || !controller->GetGameObject().WillHandleMessage(kOnControllerColliderHit))
            return NX_ACTION_NONE;
        ControllerHitRecord record;
        record.collider = static_cast<Collider*>(hit.shape->userData);
        record.point = Vector3f(static_cast<float>(hit.worldPos.x), static_cast<float>(hit.worldPos.y),
                                static_cast<float>(hit.worldPos.z));
        record.normal = FromNx(hit.worldNormal);
        record.moveDirection = FromNx(hit.dir);
        record.moveLength = hit.length;
        records.push_back(record);
        return NX_ACTION_NONE;
    }
    // Controllers meeting controllers tell nobody.
    NxControllerAction onControllerHit(const NxControllersHit&) override { return NX_ACTION_NONE; }

    std::vector<ControllerHitRecord> records;
};

// One list serves every controller, which works because Move clears it before the kit's move and
// takes the contents away straight after.
ControllerHitReport s_HitReport;

void StoreVector(void* at, const Vector3f& v)
{
    const float values[3] = {v.x, v.y, v.z};
    std::memcpy(at, values, sizeof(values));
}

// The managed ControllerColliderHit of a record; null without the scripting classes.
ScriptingObjectPtr BuildControllerHit(CharacterController& controller, const ControllerHitRecord& record)
{
    const CommonScriptingClasses& classes = Scripting::GetCommonClasses();
    if (!classes.controllerColliderHit)
        return nullptr;
    ScriptingObjectPtr hit = Scripting::InstantiateObject(classes.controllerColliderHit);
    if (!hit)
        return nullptr;
    using namespace ManagedLayout;
    // References stored in a managed object go through the write barrier so that the garbage
    // collector learns of them. The vectors and numbers below are plain values and can be copied
    // directly.
    mono_gc_wbarrier_generic_store(&FieldAt<ScriptingObjectPtr>(hit, kControllerHitControllerOffset),
                                   Scripting::ScriptingWrapperFor(&controller));
    mono_gc_wbarrier_generic_store(&FieldAt<ScriptingObjectPtr>(hit, kControllerHitColliderOffset),
                                   Scripting::ScriptingWrapperFor(record.collider));
    StoreVector(&FieldAt<char>(hit, kControllerHitPointOffset), record.point);
    StoreVector(&FieldAt<char>(hit, kControllerHitNormalOffset), record.normal);
    StoreVector(&FieldAt<char>(hit, kControllerHitMoveDirectionOffset), record.moveDirection);
    std::memcpy(&FieldAt<char>(hit, kControllerHitMoveLengthOffset), &record.moveLength, sizeof(float));
    const int push = 0;
    std::memcpy(&FieldAt<char>(hit, kControllerHitPushOffset), &push, sizeof(int));
    return hit;
}

void OnAnimatorMove(Object* receiver, int, MessageData& data)
{
    if (auto* move = static_cast<AnimatorMoveData*>(data.GetPointer()))
        static_cast<CharacterController*>(receiver)->ApplyRootMotion(*move);
}

NxExtendedVec3 ToExtended(const Vector3f& v)
{
    return NxExtendedVec3(v.x, v.y, v.z);
}

Vector3f FromExtended(const NxExtendedVec3& v)
{
    return Vector3f(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

// Switches the transform message for the whole class, not for a single controller, so each
// switch-off needs a matching restore.
void SetControllerTransformMessages(bool enabled)
{
    if (MessageDispatchTable* table = GetMessageDispatchTablePtr())
        table->SetMessageCallbackSupported(ClassID(CharacterController), kOnTransformChanged.GetMessageID(), enabled);
}
} // namespace

NxControllerManager* GetControllerManager()
{
    // The manager comes with the SDK.
    GetPhysicsSDK();
    return s_ControllerManager;
}

// Does nothing if a manager exists, so repeated calls keep the first one.
void CreateControllerManager()
{
    if (!s_ControllerManager)
        s_ControllerManager = NxCreateControllerManager(&s_ControllerAllocator);
}

// The pointer is reset so that CreateControllerManager can build a new manager later. Leftover
// records are dropped too, since their collider pointers may not outlive this.
void ReleaseControllerManager()
{
    NxReleaseControllerManager(s_ControllerManager);
    s_ControllerManager = nullptr;
    s_HitReport.records.clear();
}

CharacterController::CharacterController(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Controller(nullptr), m_MinMoveDistance(0), m_SkinWidth(0.08f), m_SlopeLimit(45),
      m_StepOffset(0.3f), m_Height(2), m_Radius(0.3f), m_Center(0, 0, 0), m_DetectCollisions(true),
      m_VerticalSpeed(0), m_Velocity(0, 0, 0), m_LastGroundedSpeed(0, 0, 0), m_CollisionFlags(0)
{
}

// The kit's controller and shape carry a pointer to this object as user data, so they have to be
// released before it goes away.
CharacterController::~CharacterController()
{
    CharacterController::Cleanup();
}

void CharacterController::InitializeClass()
{
    RegisterMessageCallback(ClassID(CharacterController), kOnAnimatorMoveBuiltin, OnAnimatorMove,
                            kAnimatorMoveMessageParameter);
}

template <class TransferFunction>
void CharacterController::Transfer(TransferFunction& transfer)
{
    // The collider's material, trigger and enabled flags are not stored for
    // this class: a loaded controller is enabled and solid.
    Component::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Height, "m_Height", kMetaFlagClassBit11);
    transfer.Transfer(m_Radius, "m_Radius", kMetaFlagClassBit11);
    transfer.Transfer(m_SlopeLimit, "m_SlopeLimit", kMetaFlagClassBit11);
    transfer.Transfer(m_StepOffset, "m_StepOffset", kMetaFlagClassBit11);
    transfer.Transfer(m_SkinWidth, "m_SkinWidth", kMetaFlagClassBit11);
    transfer.Transfer(m_MinMoveDistance, "m_MinMoveDistance");
    transfer.Transfer(m_Center, "m_Center");
    // Must follow the reading of m_SlopeLimit. Data of version 1 or older is capped at 45 degrees:
    // 60 becomes 45, while 30 stays.
    if (transfer.IsVersionAtMost(1))
        m_SlopeLimit = std::min(m_SlopeLimit, 45.0f);
}

// Restores the settings only; an existing kit controller keeps its shape until ApplySize or Create
// runs.
void CharacterController::Reset()
{
    Super::Reset();
    m_MinMoveDistance = 0;
    m_SkinWidth = 0.08f;
    m_SlopeLimit = 45;
    m_StepOffset = 0.3f;
    m_Height = 2;
    m_Radius = 0.3f;
    m_Center = Vector3f(0, 0, 0);
}

void CharacterController::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    AABB bounds;
    if (GetGameObjectPtr() && CalculateLocalAABB(GetGameObject(), bounds))
    {
        // The upper corner is measured from the local origin. A unit cube centered there has its
        // corner at (0.5, 0.5, 0.5), giving radius 0.5 and height 1.
        const Vector3f corner = bounds.GetCenter() + bounds.GetExtent();
        m_Radius = std::max(corner.x, corner.z);
        m_Height = 2 * corner.y;
    }
    else
    {
        m_Radius = 0.5f;
        m_Height = 2;
    }
    ApplySize();
}

// An inactive game object gets no controller here.
void CharacterController::FinishLoading(ObjectLoadMode loadMode)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject && gameObject->IsActiveInHierarchy())
        Create(nullptr);
    Super::FinishLoading(loadMode);
}

// ---- Sizes.

float CharacterController::GetScaledRadius() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const Vector3f scale = gameObject ? gameObject->GetTransform().GetLossyScale() : Vector3f(1, 1, 1);
    // A round capsule cannot follow unequal x and z scales, so the larger one counts: radius 0.3
    // under scale (2, 1, -3) gives 0.9. The lower bound keeps a zero scale from producing an empty
    // shape.
    return std::max(m_Radius * std::max(std::fabs(scale.x), std::fabs(scale.z)), kMinimumShapeSize);
}

// Returns the length of the cylinder between the two caps, which is what the kit is given, while
// m_Height includes the caps. Height 2 and radius 0.3 at scale 1 give 2 - 0.6 = 1.4. When the caps
// use up the whole height, as with 0.5 and 0.3, the result is the minimum size.
float CharacterController::GetScaledHeight() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const Vector3f scale = gameObject ? gameObject->GetTransform().GetLossyScale() : Vector3f(1, 1, 1);
    const float r = m_Radius * std::max(std::fabs(scale.x), std::fabs(scale.z));
    const float height = std::max(std::fabs(m_Height * scale.y), kMinimumShapeSize);
    return std::max(height - 2 * r, kMinimumShapeSize);
}

// The kit takes the limit as a cosine, so a steeper limit is a smaller number: 0 degrees gives 1
// and 45 gives about 0.707. Angles past 90 would turn negative and are held at 0.
float CharacterController::GetKitSlopeLimit() const
{
    const float limit = std::cos(m_SlopeLimit * 2 * kPi / 360);
    return limit < 0 ? 0 : std::min(limit, 1.0f);
}

Vector3f CharacterController::GetWorldCenter() const
{
    return GetGameObject().GetTransform().TransformPoint(m_Center);
}

void CharacterController::ApplySize()
{
    if (!m_Controller)
        return;
    // The cast holds because Create builds controllers from a capsule description only.
    auto* capsule = static_cast<NxCapsuleController*>(m_Controller);
    capsule->setRadius(GetScaledRadius());
    capsule->setHeight(GetScaledHeight());
}

void CharacterController::ApplyScale()
{
    ApplySize();
}

// ---- The controller.

void CharacterController::Create(Rigidbody*)
{
    NxControllerManager* manager = GetControllerManager();
    NxScene* scene = GetMainScene();
    if (!manager || !scene)
        return;
    NxCapsuleControllerDesc desc;
    // The capsule sits at the world position of m_Center, not at the transform's own position;
    // Move takes the same offset off again.
    desc.position = ToExtended(GetWorldCenter());
    desc.upDirection = NX_Y;
    desc.slopeLimit = GetKitSlopeLimit();
    desc.skinWidth = m_SkinWidth;
    desc.stepOffset = m_StepOffset;
    desc.callback = &s_HitReport;
    desc.interactionFlag = NXIF_INTERACTION_USE_FILTER;
    desc.userData = this;
    desc.radius = GetScaledRadius();
    desc.height = GetScaledHeight();
    desc.climbingMode = CLIMB_CONSTRAINED;

    // The shape belongs to the old controller, so both pointers are dropped together.
    if (m_Controller)
    {
        manager->releaseController(*m_Controller);
        m_Controller = nullptr;
        m_Shape = nullptr;
    }
    m_Controller = manager->createController(scene, desc);
    if (!m_Controller)
        return;
    NxActor* actor = m_Controller->getActor();
    m_Shape = actor->getShapes()[0];
    m_Shape->userData = this;
    // The layer doubles as the collision group, matching the layer mask that Move passes to the
    // kit.
    m_Shape->setGroup(static_cast<NxCollisionGroup>(GetGameObject().GetLayer()));
    // The description does not carry this setting, so it is applied to each new controller.
    m_Controller->setCollision(m_DetectCollisions);
}

// May be called repeatedly, as a second call finds no controller. The members are cleared before
// the release, so this object never points at a controller that is being freed.
void CharacterController::Cleanup()
{
    if (!m_Controller)
        return;
    NxController* controller = m_Controller;
    m_Controller = nullptr;
    m_Shape = nullptr;
    if (NxControllerManager* manager = GetControllerManager())
        manager->releaseController(*controller);
}

// Whatever is asked for, the flag ends up false; asking for true also logs an error.
void CharacterController::SetTrigger(bool trigger)
{
    if (trigger)
        ErrorStringObject("A Character Controller cannot be a trigger.", GetInstanceID());
    m_IsTrigger = false;
}

AABB CharacterController::GetWorldBounds()
{
    if (!m_Controller)
        return Collider::GetWorldBounds();
    const Vector3f center = GetWorldCenter();
    // The scaled height leaves out the caps, so the radius is added back below. Height 2 and
    // radius 0.3 at scale 1 give 0.7 + 0.3, a vertical extent of 1.
    const float half = GetScaledHeight() * 0.5f;
    const float radius = GetScaledRadius();
    return AABB(center, Vector3f(radius, half + radius, radius));
}

// Bit 8 of the mask refits the capsule's size, and bit 1 puts it at the new world center. The
// second also ends any fall, so an object placed elsewhere does not arrive with its old vertical
// speed.
void CharacterController::TransformChanged(int mask)
{
    if (!m_Controller)
        return;
    if (mask & 8)
        ApplySize();
    if (mask & 1)
    {
        m_Controller->setPosition(ToExtended(GetWorldCenter()));
        m_VerticalSpeed = 0;
    }
}

// Returns the kit's collision flags, or 0 without a controller. Message handlers run in the
// middle, before flags, velocity and transform are updated, so a handler still sees the state from
// before this move.
int CharacterController::Move(const Vector3f& motion)
{
    if (!m_Controller)
        return 0;
    const Vector3f before = FromExtended(m_Controller->getPosition());
    m_Controller->reportSceneChanged();
    PhysicsManager* physics = GetPhysicsManagerPtr();
    // Without a physics manager all bits are set and no group is filtered out.
    const uint32_t groups = physics ? physics->GetLayerCollisionMask(GetGameObject().GetLayer()) : 0xffffffffu;
    NxU32 flags = 0;
    s_HitReport.records.clear();
    m_Controller->move(ToNx(motion), groups, m_MinMoveDistance, flags, 1.0f);

    // The old value is remembered instead of assuming false: a handler may call Move again, and
    // the inner call must not lift the ban while the outer loop still uses its records.
    const bool wasForbidden = IsImmediateDestroyForbidden();
    SetImmediateDestroyForbidden(true);
    std::vector<ControllerHitRecord> records;
    // The loop needs its own list, because a nested Move from a handler clears the shared one.
    records.swap(s_HitReport.records);
    // Fetched up front, since the check after each message must not read from an object that may
    // be gone.
    const InstanceID self = GetInstanceID();
    for (const ControllerHitRecord& record : records)
    {
        if (ScriptingObjectPtr hit = BuildControllerHit(*this, record))
        {
            MessageData data;
            data.SetPointer(hit, kManagedObjectMessageParameter);
            GetGameObject().SendMessage(kOnControllerColliderHit, data);
        }
        // A handler that destroyed or disabled the controller ends the move here.
        if (Object::IDToPointer(self) != this || !m_Controller)
        {
            SetImmediateDestroyForbidden(wasForbidden);
            return static_cast<int>(flags);
        }
    }
    SetImmediateDestroyForbidden(wasForbidden);

    m_CollisionFlags = flags;
    // Landing ends the fall; without this, gravity would keep adding up while standing. An upward
    // speed is kept.
    if ((flags & kCollidedBelow) && m_VerticalSpeed < 0)
        m_VerticalSpeed = 0;
    const Vector3f after = FromExtended(m_Controller->getFilteredPosition());
    TimeManager* time = GetTimeManager();
    // Measures the distance really covered, not the motion asked for: 0.1 units in a step of 0.02
    // seconds give a speed of 5. Without a time manager it is zero.
    m_Velocity = (after - before) * (time ? time->GetInvDeltaTime() : 0.0f);

    // The transform follows the capsule without teleporting it back.
    Transform& transform = GetGameObject().GetTransform();
    // With messages on, this write would reach TransformChanged, which repositions the capsule and
    // clears m_VerticalSpeed.
    SetControllerTransformMessages(false);
    // Subtracts the center's offset under the current rotation and scale. With m_Center (0, 1, 0),
    // no rotation and scale 1, a capsule at (4, 1, 0) puts the transform at (4, 0, 0).
    transform.SetPosition(after - (transform.TransformPoint(m_Center) - transform.GetPosition()));
    // Restores the physics manager's setting and not plain true, as the messages may be switched
    // off globally.
    SetControllerTransformMessages(PhysicsManager::GetColliderTransformMessagesEnabled());
    return static_cast<int>(flags);
}

// Takes a speed, not a distance, and ignores its y, because gravity alone sets the vertical part.
// The result tells whether this move touched ground below.
bool CharacterController::SimpleMove(const Vector3f& speed)
{
    TimeManager* time = GetTimeManager();
    const float dt = time ? time->GetDeltaTime() : 0.0f;
    PhysicsManager* physics = GetPhysicsManagerPtr();
    const Vector3f gravity = physics ? physics->GetGravity() : Vector3f(0, 0, 0);
    // With gravity -10 and a step of 0.02 the speed drops by 0.2. Move clears it again on ground
    // contact, so a standing controller is pressed down slightly in each step and keeps finding
    // the ground.
    m_VerticalSpeed += gravity.y * dt;
    Vector3f motion;
    if (IsGrounded())
    {
        motion = Vector3f(speed.x, m_VerticalSpeed, speed.z);
        m_LastGroundedSpeed = motion;
    }
    else
    {
        // In the air the horizontal speed of the last grounded call carries on, so the caller
        // cannot steer a fall.
        motion = Vector3f(m_LastGroundedSpeed.x, m_VerticalSpeed, m_LastGroundedSpeed.z);
    }
    if (!m_Controller)
        return IsGrounded();
    return (Move(motion * dt) & kCollidedBelow) != 0;
}

void CharacterController::ApplyRootMotion(AnimatorMoveData& motion)
{
    // A disabled controller leaves the motion untouched, including its applied flag.
    if (!m_Enabled)
        return;
    TimeManager* time = GetTimeManager();
    const float dt = time ? time->GetDeltaTime() : 0.0f;
    PhysicsManager* physics = GetPhysicsManagerPtr();
    m_VerticalSpeed += (physics ? physics->GetGravity().y : 0.0f) * dt;
    const float w = std::clamp(motion.gravityWeight, 0.0f, 1.0f);
    Vector3f delta = motion.deltaPosition;
    // Weight 1 takes the height change from gravity alone, 0 from the animation alone. With a step
    // of 0.02, vertical speed -5, animated rise 0.2 and weight 0.5, the result is -0.05 + 0.1 =
    // 0.05.
    delta.y = (dt * m_VerticalSpeed) * w + (1 - w) * delta.y;
    Move(delta);
    GetGameObject().GetTransform().SetRotation(motion.targetRotation);
    motion.applied = true;
}

// ---- Settings.

void CharacterController::SetRadius(float radius)
{
    m_Radius = radius;
    ApplySize();
}

void CharacterController::SetHeight(float height)
{
    m_Height = height;
    ApplySize();
}

// Rebuilds the controller, since Create is where the capsule is placed from m_Center. The vertical
// speed survives this.
void CharacterController::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Controller)
        Create(nullptr);
}

// The limit reaches the kit only through the description in Create, so a live controller is
// rebuilt. The step offset below can be changed in place.
void CharacterController::SetSlopeLimit(float degrees)
{
    m_SlopeLimit = degrees;
    if (m_Controller)
        Create(nullptr);
}

void CharacterController::SetStepOffset(float offset)
{
    m_StepOffset = offset;
    if (m_Controller)
        m_Controller->setStepOffset(offset);
}

// The value is kept even without a controller, because Create applies it to the next one.
void CharacterController::SetDetectCollisions(bool detect)
{
    m_DetectCollisions = detect;
    if (m_Controller)
        m_Controller->setCollision(detect);
}
