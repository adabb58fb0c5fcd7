/*
 * Keeps the 2D physics settings as serialized members and copies gravity and tuning from them into
 * Box2D. Values arrive through Transfer or a setter; ApplyGravity then writes to the world, and
 * ApplyTuning to Box2D's global variables. CheckConsistency repairs members without touching
 * Box2D, and FinishLoading pushes them without clamping, so loaded values need their repair first.
 * The layer matrix stays on this side: FitLayerMatrix holds it at 32 words, or empty if it cannot
 * be resized, and the layer methods allow for both.
 */
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Materials/PhysicsMaterial2D.h"
#include "Runtime/Scene/TagsAndLayers/LayerCollisionMatrix.h"

#include <algorithm>

IMPLEMENT_CLASS_HAS_INIT(Physics2DSettings)

namespace
{
// Pi / 180. The angular settings are stored in degrees and Box2D works in radians, so ApplyTuning
// converts on the way out.
constexpr float kDegToRad = 0.017453292f;
// One word of the matrix with each of its 32 bits set: a layer that collides with every layer.
constexpr uint32_t kAllLayers = 0xFFFFFFFFu;

// The table's defaults, for Reset and for stored values that are not finite.
constexpr Vector2f kDefaultGravity(0.0f, -9.81f);
constexpr float kDefaultVelocityThreshold = 1.0f;
constexpr float kDefaultMaxLinearCorrection = 0.2f;
constexpr float kDefaultMaxAngularCorrection = 8.0f;
constexpr float kDefaultMaxTranslationSpeed = 100.0f;
constexpr float kDefaultMaxRotationSpeed = 360.0f;
constexpr float kDefaultMinPenetrationForPenalty = 0.01f;
constexpr float kDefaultBaumgarteScale = 0.2f;
constexpr float kDefaultBaumgarteTimeOfImpactScale = 0.75f;
constexpr float kDefaultTimeToSleep = 0.5f;
constexpr float kDefaultLinearSleepTolerance = 0.01f;
constexpr float kDefaultAngularSleepTolerance = 2.0f;

// Limits a value to kMinTuning..maximum, so 0 or -5 becomes 0.0001 and no tuning value reaches
// Box2D as zero or negative. NaN fails both comparisons in std::clamp and would come back
// unchanged, hence the test first. Infinity takes the fallback too, not the maximum. Callers
// choose the fallback: the default when repairing stored data, the current value in a setter.
float ClampTuning(float value, float maximum, float fallback)
{
    if (!IsFinite(value))
        return fallback;
    return std::clamp(value, Physics2DSettings::kMinTuning, maximum);
}

bool IsLayer(int layer)
{
    return layer >= 0 && layer < Physics2DSettings::kLayerCount;
}
} // namespace

Physics2DSettings* GetPhysics2DSettings()
{
    return dynamic_object_cast<Physics2DSettings>(GetManagerFromSlot(kManagerSlotPhysics2DSettings));
}

Physics2DSettings::Physics2DSettings(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Gravity(kDefaultGravity), m_VelocityIterations(8), m_PositionIterations(3),
      m_VelocityThreshold(kDefaultVelocityThreshold), m_MaxLinearCorrection(kDefaultMaxLinearCorrection),
      m_MaxAngularCorrection(kDefaultMaxAngularCorrection), m_MaxTranslationSpeed(kDefaultMaxTranslationSpeed),
      m_MaxRotationSpeed(kDefaultMaxRotationSpeed), m_MinPenetrationForPenalty(kDefaultMinPenetrationForPenalty),
      m_BaumgarteScale(kDefaultBaumgarteScale), m_BaumgarteTimeOfImpactScale(kDefaultBaumgarteTimeOfImpactScale),
      m_TimeToSleep(kDefaultTimeToSleep), m_LinearSleepTolerance(kDefaultLinearSleepTolerance),
      m_AngularSleepTolerance(kDefaultAngularSleepTolerance), m_RaycastsHitTriggers(true),
      m_RaycastsStartInColliders(true), m_ChangeStopsCallbacks(false), m_LayerCollisionMatrix(kMemDynamicArray)
{
    // The matrix starts empty, so this fills it with 32 words of set bits: every pair of layers
    // collides until a file or a caller says otherwise.
    FitLayerMatrix();
}

Physics2DSettings::~Physics2DSettings() = default;

void Physics2DSettings::InitializeClass()
{
    // Data that stores this switch as m_DeleteStopsCallbacks still loads, into the name that
    // Transfer asks for.
    RegisterFieldRename("Physics2DSettings", "m_DeleteStopsCallbacks", "m_ChangeStopsCallbacks");
    InitializePhysics2DModule();
}

void Physics2DSettings::CleanupClass()
{
    CleanupPhysics2DModule();
}

// One function serves every transfer back end, so reading and writing agree on names and order.
// The strings are the stored keys: changing one loses the stored value unless a rename is
// registered in InitializeClass.
template <class TransferFunction>
void Physics2DSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Gravity, "m_Gravity");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    transfer.Transfer(m_VelocityIterations, "m_VelocityIterations");
    transfer.Transfer(m_PositionIterations, "m_PositionIterations");
    transfer.Transfer(m_VelocityThreshold, "m_VelocityThreshold");
    transfer.Transfer(m_MaxLinearCorrection, "m_MaxLinearCorrection");
    transfer.Transfer(m_MaxAngularCorrection, "m_MaxAngularCorrection");
    transfer.Transfer(m_MaxTranslationSpeed, "m_MaxTranslationSpeed");
    transfer.Transfer(m_MaxRotationSpeed, "m_MaxRotationSpeed");
    transfer.Transfer(m_MinPenetrationForPenalty, "m_MinPenetrationForPenalty");
    transfer.Transfer(m_BaumgarteScale, "m_BaumgarteScale");
    transfer.Transfer(m_BaumgarteTimeOfImpactScale, "m_BaumgarteTimeOfImpactScale");
    transfer.Transfer(m_TimeToSleep, "m_TimeToSleep");
    transfer.Transfer(m_LinearSleepTolerance, "m_LinearSleepTolerance");
    transfer.Transfer(m_AngularSleepTolerance, "m_AngularSleepTolerance");
    transfer.Transfer(m_RaycastsHitTriggers, "m_RaycastsHitTriggers");
    transfer.Transfer(m_RaycastsStartInColliders, "m_RaycastsStartInColliders");
    transfer.Transfer(m_ChangeStopsCallbacks, "m_ChangeStopsCallbacks");
    // Realigns the stream after the three bools and before the matrix of 32-bit words. Removing
    // it, or adding a field without regard to it, changes the stored layout.
    transfer.Align();
    transfer.Transfer(m_LayerCollisionMatrix, "m_LayerCollisionMatrix");
}
IMPLEMENT_OBJECT_SERIALIZE(Physics2DSettings)

void Physics2DSettings::Reset()
{
    Super::Reset();
    m_Gravity = kDefaultGravity;
    m_DefaultMaterial = PPtr<PhysicsMaterial2D>();
    m_VelocityIterations = 8;
    m_PositionIterations = 3;
    m_VelocityThreshold = kDefaultVelocityThreshold;
    m_MaxLinearCorrection = kDefaultMaxLinearCorrection;
    m_MaxAngularCorrection = kDefaultMaxAngularCorrection;
    m_MaxTranslationSpeed = kDefaultMaxTranslationSpeed;
    m_MaxRotationSpeed = kDefaultMaxRotationSpeed;
    m_MinPenetrationForPenalty = kDefaultMinPenetrationForPenalty;
    m_BaumgarteScale = kDefaultBaumgarteScale;
    m_BaumgarteTimeOfImpactScale = kDefaultBaumgarteTimeOfImpactScale;
    m_TimeToSleep = kDefaultTimeToSleep;
    m_LinearSleepTolerance = kDefaultLinearSleepTolerance;
    m_AngularSleepTolerance = kDefaultAngularSleepTolerance;
    m_RaycastsHitTriggers = true;
    m_RaycastsStartInColliders = true;
    m_ChangeStopsCallbacks = false;
    // Grown to 32 words; the words it had stay as they were.
    FitLayerMatrix();
    // Comes last because it copies the members just set above into Box2D's variables.
    ApplyTuning();
}

// Works on the members alone; nothing reaches Box2D until the Apply methods run.
void Physics2DSettings::CheckConsistency()
{
    Super::CheckConsistency();
    // One bad component replaces the whole vector: (NaN, -5) becomes (0, -9.81), not (0, -5).
    if (!IsFinite(m_Gravity.x) || !IsFinite(m_Gravity.y))
        m_Gravity = kDefaultGravity;
    // At least one iteration is kept, so a stored 0 becomes 1 and 5000 becomes 1000.
    m_VelocityIterations = std::clamp(m_VelocityIterations, 1, kMaxIterations);
    m_PositionIterations = std::clamp(m_PositionIterations, 1, kMaxIterations);
    m_VelocityThreshold = ClampTuning(m_VelocityThreshold, kMaxTuning, kDefaultVelocityThreshold);
    m_MaxLinearCorrection = ClampTuning(m_MaxLinearCorrection, kMaxTuning, kDefaultMaxLinearCorrection);
    m_MaxAngularCorrection = ClampTuning(m_MaxAngularCorrection, kMaxTuning, kDefaultMaxAngularCorrection);
    m_MaxTranslationSpeed = ClampTuning(m_MaxTranslationSpeed, kMaxTuning, kDefaultMaxTranslationSpeed);
    m_MaxRotationSpeed = ClampTuning(m_MaxRotationSpeed, kMaxTuning, kDefaultMaxRotationSpeed);
    // The cap here is 1, not kMaxTuning, so a stored 5 becomes 1. SetMinPenetrationForPenalty uses
    // the same cap, and the two must stay equal.
    m_MinPenetrationForPenalty = ClampTuning(m_MinPenetrationForPenalty, 1.0f, kDefaultMinPenetrationForPenalty);
    m_BaumgarteScale = ClampTuning(m_BaumgarteScale, kMaxTuning, kDefaultBaumgarteScale);
    m_BaumgarteTimeOfImpactScale =
        ClampTuning(m_BaumgarteTimeOfImpactScale, kMaxTuning, kDefaultBaumgarteTimeOfImpactScale);
    m_TimeToSleep = ClampTuning(m_TimeToSleep, kMaxTuning, kDefaultTimeToSleep);
    m_LinearSleepTolerance = ClampTuning(m_LinearSleepTolerance, kMaxTuning, kDefaultLinearSleepTolerance);
    m_AngularSleepTolerance = ClampTuning(m_AngularSleepTolerance, kMaxTuning, kDefaultAngularSleepTolerance);
    FitLayerMatrix();
}

void Physics2DSettings::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Data may bring a matrix of another length, so it is fitted again before anyone indexes it by
    // layer.
    FitLayerMatrix();
    ApplyGravity();
    ApplyTuning();
}

void Physics2DSettings::FitLayerMatrix()
{
    // A stored matrix of 20 words keeps them and gains 12 with all bits set; one of 40 loses its
    // last 8. If the resize fails, the matrix is emptied so that no caller meets a partial one.
    if (m_LayerCollisionMatrix.size() != kLayerCount && !m_LayerCollisionMatrix.resize(kLayerCount, kAllLayers))
        m_LayerCollisionMatrix.clear();
}

void Physics2DSettings::ApplyGravity()
{
    // Without a world the value simply waits in m_Gravity.
    b2World* world = GetPhysics2DWorld();
    if (!world)
        return;
    world->SetGravity(b2Vec2(m_Gravity.x, m_Gravity.y));
    // Zero gravity adds no force, so sleeping bodies can stay asleep; the world has already taken
    // the new value.
    if (m_Gravity.x == 0.0f && m_Gravity.y == 0.0f)
        return;
    for (b2Body* body = world->GetBodyList(); body; body = body->GetNext())
    {
        // The solver skips sleeping bodies, so one at rest would ignore the new gravity until
        // something else woke it. Static and kinematic bodies, and those of gravity scale 0, do
        // not respond to gravity and are left alone.
        if (body->GetType() == b2_dynamicBody && body->GetGravityScale() != 0.0f)
            body->SetAwake(true);
    }
}

// Rewrites the whole set each time, so the derived values cannot drift from their members. The
// variables are global to Box2D, not tied to one world.
void Physics2DSettings::ApplyTuning()
{
    // Box casts and area overlaps copy this radius into their query shape, so they use a new value
    // from the next query on.
    b2_polygonRadius = m_MinPenetrationForPenalty;
    b2_velocityThreshold = m_VelocityThreshold;
    b2_maxLinearCorrection = m_MaxLinearCorrection;
    b2_maxAngularCorrection = m_MaxAngularCorrection * kDegToRad;
    b2_maxTranslation = m_MaxTranslationSpeed;
    // Box2D compares squared lengths to avoid a square root, so the square must change together
    // with the limit: 100 gives 10000.
    b2_maxTranslationSquared = m_MaxTranslationSpeed * m_MaxTranslationSpeed;
    b2_maxRotation = m_MaxRotationSpeed * kDegToRad;
    // Squares the converted radians, not the degrees: 360 degrees is about 6.283, and its square
    // about 39.48.
    b2_maxRotationSquared = b2_maxRotation * b2_maxRotation;
    b2_baumgarte = m_BaumgarteScale;
    b2_toiBaumgarte = m_BaumgarteTimeOfImpactScale;
    b2_timeToSleep = m_TimeToSleep;
    b2_linearSleepTolerance = m_LinearSleepTolerance;
    b2_angularSleepTolerance = m_AngularSleepTolerance * kDegToRad;
}

void Physics2DSettings::SetGravity(const Vector2f& gravity)
{
    // A vector with any non-finite component is ignored whole: the old gravity stays and no body
    // is woken.
    if (!IsFinite(gravity.x) || !IsFinite(gravity.y))
        return;
    m_Gravity = gravity;
    ApplyGravity();
}

void Physics2DSettings::SetVelocityIterations(int iterations)
{
    // Gives the same 1..1000 range as CheckConsistency: -4 becomes 1 and 5000 becomes 1000. Box2D
    // takes iteration counts as arguments of each step, so nothing is pushed here.
    m_VelocityIterations = iterations < 2 ? 1 : std::min(iterations, kMaxIterations);
}

void Physics2DSettings::SetPositionIterations(int iterations)
{
    m_PositionIterations = iterations < 2 ? 1 : std::min(iterations, kMaxIterations);
}

// Shared by the tuning setters; field is one of this object's own members. Its current value is
// the fallback, so setting NaN or infinity changes nothing, where CheckConsistency would restore
// the default. The store must precede ApplyTuning, which reads the members.
void Physics2DSettings::SetTuning(float& field, float value, float maximum)
{
    field = ClampTuning(value, maximum, field);
    ApplyTuning();
}

void Physics2DSettings::SetVelocityThreshold(float value) { SetTuning(m_VelocityThreshold, value, kMaxTuning); }
void Physics2DSettings::SetMaxLinearCorrection(float value) { SetTuning(m_MaxLinearCorrection, value, kMaxTuning); }
void Physics2DSettings::SetMaxAngularCorrection(float value) { SetTuning(m_MaxAngularCorrection, value, kMaxTuning); }
void Physics2DSettings::SetMaxTranslationSpeed(float value) { SetTuning(m_MaxTranslationSpeed, value, kMaxTuning); }
void Physics2DSettings::SetMaxRotationSpeed(float value) { SetTuning(m_MaxRotationSpeed, value, kMaxTuning); }
void Physics2DSettings::SetMinPenetrationForPenalty(float value) { SetTuning(m_MinPenetrationForPenalty, value, 1.0f); }
void Physics2DSettings::SetBaumgarteScale(float value) { SetTuning(m_BaumgarteScale, value, kMaxTuning); }
void Physics2DSettings::SetBaumgarteTimeOfImpactScale(float value)
{
    SetTuning(m_BaumgarteTimeOfImpactScale, value, kMaxTuning);
}
void Physics2DSettings::SetTimeToSleep(float value) { SetTuning(m_TimeToSleep, value, kMaxTuning); }
void Physics2DSettings::SetLinearSleepTolerance(float value) { SetTuning(m_LinearSleepTolerance, value, kMaxTuning); }
void Physics2DSettings::SetAngularSleepTolerance(float value) { SetTuning(m_AngularSleepTolerance, value, kMaxTuning); }

void Physics2DSettings::IgnoreLayerCollision(int layer1, int layer2, bool ignore)
{
    // The layers index the matrix's raw words, so both are checked before its data is touched.
    if (!IsLayer(layer1) || !IsLayer(layer2))
    {
        ErrorString(Format("Failed IgnoreLayerCollision : layer numbers must be between 0 and %d", kLayerCount - 1));
        return;
    }
    // The matrix is empty only when it could not be made the full size.
    if (m_LayerCollisionMatrix.size() < kLayerCount)
        return;
    // The matrix records which pairs collide, the opposite of the argument: ignore = true stores
    // false.
    SetLayerPairCollides(m_LayerCollisionMatrix.data(), layer1, layer2, !ignore);
}

bool Physics2DSettings::GetIgnoreLayerCollision(int layer1, int layer2) const
{
    if (!IsLayer(layer1) || !IsLayer(layer2))
    {
        ErrorString(Format("Failed GetIgnoreLayerCollision : layer numbers must be between 0 and %d", kLayerCount - 1));
        return false;
    }
    // The size goes along because the matrix can be empty after a failed resize. The answer is
    // negated since the matrix stores collisions, not exceptions.
    return !LayerPairCollides(m_LayerCollisionMatrix.data(), m_LayerCollisionMatrix.size(), layer1, layer2);
}
