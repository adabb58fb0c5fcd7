#pragma once
// Physics2DSettings (manager slot 16): the 2D world's gravity, the solver's
// iteration counts and tuning values, the default material, three behaviour
// switches and the 32 x 32 layer collision matrix. Its class-initialisation
// callback starts the whole 2D physics module (Physics2DManager.h) and its
// clean-up callback ends it.
//
// Out-of-range values are clamped, never refused: the setters clamp as
// CheckConsistency does, and the tuning values reach Box2D's run-time
// variables at once (ApplyTuning), gravity the world (ApplyGravity).

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/References/PPtr.h"

class PhysicsMaterial2D;

class Physics2DSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(Physics2DSettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kLayerCount = 32;
    static constexpr float kMinTuning = 0.0001f;
    static constexpr float kMaxTuning = 1000000.0f;
    // Far above what any game needs; a damaged file's two billion would hang every step.
    static constexpr int kMaxIterations = 1000;

    Physics2DSettings(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    static void InitializeClass();
    static void CleanupClass();

    // Pushes "m_Gravity" into the world and wakes every dynamic body of
    // non-zero gravity scale, unless the gravity is (0, 0).
    void ApplyGravity();
    // Writes the tuning values into Box2D's run-time variables.
    void ApplyTuning();

    const Vector2f& GetGravity() const { return m_Gravity; }
    void SetGravity(const Vector2f& gravity);
    PPtr<PhysicsMaterial2D> GetDefaultMaterial() const { return m_DefaultMaterial; }
    int GetVelocityIterations() const { return m_VelocityIterations; }
    void SetVelocityIterations(int iterations);
    int GetPositionIterations() const { return m_PositionIterations; }
    void SetPositionIterations(int iterations);

    float GetVelocityThreshold() const { return m_VelocityThreshold; }
    void SetVelocityThreshold(float value);
    float GetMaxLinearCorrection() const { return m_MaxLinearCorrection; }
    void SetMaxLinearCorrection(float value);
    float GetMaxAngularCorrection() const { return m_MaxAngularCorrection; }
    void SetMaxAngularCorrection(float value);
    float GetMaxTranslationSpeed() const { return m_MaxTranslationSpeed; }
    void SetMaxTranslationSpeed(float value);
    float GetMaxRotationSpeed() const { return m_MaxRotationSpeed; }
    void SetMaxRotationSpeed(float value);
    float GetMinPenetrationForPenalty() const { return m_MinPenetrationForPenalty; }
    void SetMinPenetrationForPenalty(float value);
    float GetBaumgarteScale() const { return m_BaumgarteScale; }
    void SetBaumgarteScale(float value);
    float GetBaumgarteTimeOfImpactScale() const { return m_BaumgarteTimeOfImpactScale; }
    void SetBaumgarteTimeOfImpactScale(float value);
    float GetTimeToSleep() const { return m_TimeToSleep; }
    void SetTimeToSleep(float value);
    float GetLinearSleepTolerance() const { return m_LinearSleepTolerance; }
    void SetLinearSleepTolerance(float value);
    float GetAngularSleepTolerance() const { return m_AngularSleepTolerance; }
    void SetAngularSleepTolerance(float value);

    bool GetRaycastsHitTriggers() const { return m_RaycastsHitTriggers; }
    void SetRaycastsHitTriggers(bool value) { m_RaycastsHitTriggers = value; }
    bool GetRaycastsStartInColliders() const { return m_RaycastsStartInColliders; }
    void SetRaycastsStartInColliders(bool value) { m_RaycastsStartInColliders = value; }
    bool GetChangeStopsCallbacks() const { return m_ChangeStopsCallbacks; }
    void SetChangeStopsCallbacks(bool value) { m_ChangeStopsCallbacks = value; }

    // Layers outside 0..31 log an error and change nothing (the getter answers false).
    void IgnoreLayerCollision(int layer1, int layer2, bool ignore);
    bool GetIgnoreLayerCollision(int layer1, int layer2) const;

protected:
    ~Physics2DSettings() override;

private:
    void SetTuning(float& field, float value, float maximum);
    // Exactly 32 words: a stored matrix of any other length is cut or padded with "collide".
    void FitLayerMatrix();

    Vector2f m_Gravity;
    PPtr<PhysicsMaterial2D> m_DefaultMaterial;
    int m_VelocityIterations;
    int m_PositionIterations;
    float m_VelocityThreshold;
    float m_MaxLinearCorrection;
    float m_MaxAngularCorrection;  // degrees
    float m_MaxTranslationSpeed;
    float m_MaxRotationSpeed;  // degrees
    float m_MinPenetrationForPenalty;
    float m_BaumgarteScale;
    float m_BaumgarteTimeOfImpactScale;
    float m_TimeToSleep;
    float m_LinearSleepTolerance;
    float m_AngularSleepTolerance;  // degrees
    bool m_RaycastsHitTriggers;
    bool m_RaycastsStartInColliders;
    bool m_ChangeStopsCallbacks;
    dynamic_array<uint32_t> m_LayerCollisionMatrix;
};

// The Physics2DSettings of manager slot 16, or null.
Physics2DSettings* GetPhysics2DSettings();
