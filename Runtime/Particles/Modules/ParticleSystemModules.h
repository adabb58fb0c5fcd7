#pragma once
// The sixteen modules of a ParticleSystem: their stored settings and the
// clamps each applies after every transfer (CheckConsistency). Each module
// is stored as a node named after its type, beginning with "enabled" and an
// alignment to four bytes. What the modules do to particles lives with the
// update passes that run them.

#include "Runtime/CoreServices/Containers/BitField.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Xorshift128.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Particles/Curves/MinMaxCurve.h"
#include "Runtime/Particles/Curves/MinMaxGradient.h"
#include "Runtime/Particles/Collision/PlaneCache.h"

#include <algorithm>
#include <cstdint>

class Matrix4x4f;
class Mesh;
class Object;
class ParticleStore;
class Transform;
class ParticleSystem;
struct ParticleSystemMainSettings;
struct ParticleSystemRunState;
struct ParticleSystemEmissionState;
struct EmissionRecord;

class ParticleSystemModule
{
public:
    explicit ParticleSystemModule(bool enabled) : m_Enabled(enabled) {}
    virtual ~ParticleSystemModule() = default;

    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }

protected:
    template <class TransferFunction>
    void TransferHeader(TransferFunction& transfer)
    {
        transfer.Transfer(m_Enabled, "enabled");
        transfer.Align();
    }

    bool m_Enabled;
};

#define PARTICLE_MODULE_TYPE(name, pptr)                                 \
    static const char* GetTypeString() { return name; }                 \
    static constexpr bool MightContainPPtr() { return pptr; }

// Seeds of the random generators of systems whose "randomSeed" is 0: a
// process-wide counter (main thread only), 4920 first.
uint32_t NextAutomaticParticleSeed();

class InitialModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("InitialModule", false)
    InitialModule();

    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Always on: stored as true whatever it held.
        m_Enabled = true;
        TransferHeader(transfer);
        transfer.Transfer(startLifetime, "startLifetime");
        transfer.Transfer(startSpeed, "startSpeed");
        transfer.Transfer(startColor, "startColor");
        transfer.Transfer(startSize, "startSize");
        transfer.Transfer(startRotation, "startRotation");
        transfer.Transfer(gravityModifier, "gravityModifier");
        transfer.Transfer(inheritVelocity, "inheritVelocity");
        transfer.Transfer(maxNumParticles, "maxNumParticles");
    }
    void CheckConsistency();
    void ResetSeed(const ParticleSystemMainSettings& settings);

    // Start values of particles [first, count) emitted at cycle time
    // emissionTime: at the translation of matrix, moving along its z axis.
    void Start(const ParticleSystemMainSettings& settings, ParticleStore& particles, const Matrix4x4f& matrix,
               size_t first, float emissionTime);
    // Appends the particles of a recorded emission still alive now, with
    // their remaining lives, at the emitter as the simulation space sees it.
    void StartReplayed(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                       ParticleStore& particles, const EmissionRecord& record);
    // The physics gravity times the modifier (zero without physics), in
    // the simulation's space.
    Vector3f GetGravity(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state) const;
    // The first pass of every sub-step over [first, end): gravity, and the
    // per-step accumulators the later passes fill are cleared.
    void ApplyGravity(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                      ParticleStore& particles, size_t first, size_t end, float dt) const;

    MinMaxCurve startLifetime;
    MinMaxCurve startSpeed;
    MinMaxGradient startColor;
    MinMaxCurve startSize;
    MinMaxCurve startRotation;
    float gravityModifier;
    float inheritVelocity;
    int maxNumParticles;
    Xorshift128 random;
};

// The emitter's shape, as "type" stores it; cones and hemispheres open towards +z.
enum class ShapeType : int
{
    SphereVolume = 0,
    SphereSurface = 1,
    HemisphereVolume = 2,
    HemisphereSurface = 3,
    ConeBase = 4,
    Box = 5,
    Mesh = 6,
    ConeBaseRim = 7,
    ConeVolume = 8,
    ConeVolumeRim = 9,
};

// Where on a mesh shape a particle starts, as "placementMode" stores it.
enum class MeshPlacementMode : int
{
    Vertex = 0,    // a random vertex
    Edge = 1,      // a point on an edge of an area-weighted random triangle
    Triangle = 2,  // a point on an area-weighted random triangle
};

class ShapeModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("ShapeModule", true)
    ShapeModule();

    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        TransferHeader(transfer);
        transfer.Transfer(type, "type");
        transfer.Transfer(radius, "radius");
        transfer.Transfer(angle, "angle");
        transfer.Transfer(length, "length");
        transfer.Transfer(boxX, "boxX");
        transfer.Transfer(boxY, "boxY");
        transfer.Transfer(boxZ, "boxZ");
        transfer.Transfer(placementMode, "placementMode");
        transfer.Transfer(m_Mesh, "m_Mesh");
        transfer.Transfer(randomDirection, "randomDirection");
        transfer.Align();
        // The first layout had no direction option: its random-direction shape was type 4.
        if constexpr (TransferFunction::IsReading())
        {
            if (transfer.IsVersion(1) && type == int(ShapeType::ConeBase))
                randomDirection = true;
        }
    }
    void CheckConsistency();
    void ResetSeed(const ParticleSystemMainSettings& settings);
    // The system the mesh's change messages go to.
    void SetOwner(Object* owner) { m_MeshNode.SetOwner(owner); }
    // Main thread, outside the update: binds "m_Mesh" (leaving the previous
    // mesh's users), rebuilds the caches and reseeds.
    void FinishLoading(const ParticleSystemMainSettings& settings);
    // The bound mesh's data changed / it is going away (main thread, no job running).
    void OnMeshChanged();
    void OnMeshDeleted();
    // The box (emitter space) the shape's particles reach having travelled
    // between minDistance and maxDistance along their start directions.
    void GetBounds(Vector3f& min, Vector3f& max, const Vector3f& scale, float minDistance, float maxDistance) const;
    Mesh* GetBoundMesh() const { return m_BoundMesh; }
    size_t GetCachedVertexCount() const { return m_Vertices.size(); }
    size_t GetCachedTriangleCount() const { return m_Triangles.size(); }

    // Places particles [first, count) on or in the shape and turns their
    // velocity (keeping its length) along the shape's direction; runs after
    // the initial module. The mesh shape places nothing while no mesh is bound.
    void Start(const ParticleSystemRunState& state, ParticleStore& particles, const Matrix4x4f& matrix, size_t first);

    ShapeType GetShapeType() const { return ShapeType(type); }
    MeshPlacementMode GetPlacementMode() const { return MeshPlacementMode(placementMode); }

    // Stored as their numbers (ShapeType, MeshPlacementMode).
    int type;
    float radius;
    float angle;
    float length;
    float boxX, boxY, boxZ;
    int placementMode;
    PPtr<Mesh> m_Mesh;
    bool randomDirection;
    Xorshift128 random;

private:
    struct CachedVertex
    {
        Vector3f position;
        Vector3f normal;
        ColorRGBA32 color;
    };
    struct CachedTriangle
    {
        float area;
        uint16_t index[3];
    };
    void RebuildMeshCache();
    // A position, direction and colour on the bound mesh; false when it has nothing to emit from.
    bool SampleMesh(Vector3f& position, Vector3f& direction, ColorRGBA32& color);

    IntrusiveListNode<Object> m_MeshNode;
    Mesh* m_BoundMesh = nullptr;
    dynamic_array<CachedVertex> m_Vertices;
    // Largest first; each index is below the vertex count.
    dynamic_array<CachedTriangle> m_Triangles;
    float m_TotalArea = 0.0f;
};

class EmissionModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("EmissionModule", false)
    static constexpr int kMaxBursts = 4;
    EmissionModule();

    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kCountNames[kMaxBursts] = {"cnt0", "cnt1", "cnt2", "cnt3"};
        static const char* const kTimeNames[kMaxBursts] = {"time0", "time1", "time2", "time3"};
        TransferHeader(transfer);
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(rate, "rate");
        for (int i = 0; i < kMaxBursts; ++i)
            transfer.Transfer(burstParticleCount[i], kCountNames[i]);
        for (int i = 0; i < kMaxBursts; ++i)
            transfer.Transfer(burstTime[i], kTimeNames[i]);
        transfer.Transfer(burstCount, "m_BurstCount");
        transfer.Align();
    }
    void CheckConsistency();

    // The particles to emit over the cycle interval (t0, t1] of dt seconds:
    // count gets the total, continuous the part that comes from the rate.
    void Emit(ParticleSystemEmissionState& state, int& count, int& continuous, const Vector3f& emitterVelocity,
              float t0, float t1, float dt, float duration) const;
    // The particles of the bursts in use whose time lies in [a, b).
    int CountBursts(float a, float b) const;

    int m_Type;
    MinMaxCurve rate;
    float burstTime[kMaxBursts];
    UInt16 burstParticleCount[kMaxBursts];
    UInt8 burstCount;
};

// Size over lifetime and rotation over lifetime share one layout.
class CurveModule : public ParticleSystemModule
{
public:
    CurveModule() : ParticleSystemModule(false) {}
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHeader(transfer);
        transfer.Transfer(curve, "curve");
    }
    void CheckConsistency() {}

    MinMaxCurve curve;
};

class SizeModule : public CurveModule
{
public:
    PARTICLE_MODULE_TYPE("SizeModule", false)
    // Render data: the drawn sizes of [first, end) scaled by the curve at the age (never below 0).
    void Update(const ParticleStore& particles, float* sizes, size_t first, size_t end) const;
};

class RotationModule : public CurveModule
{
public:
    PARTICLE_MODULE_TYPE("RotationModule", false)
    // Adds the curve at the age to the angular velocities (when kept).
    void Update(ParticleStore& particles, size_t first, size_t end) const;
    // Adds the rotation the curve has turned every particle by since birth.
    void UpdateProcedural(ParticleStore& particles) const;
};

class ColorModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("ColorModule", false)
    ColorModule() : ParticleSystemModule(false) {}
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHeader(transfer);
        transfer.Transfer(gradient, "gradient");
    }
    void CheckConsistency() {}
    // Render data: tints the colours of [first, end) by the gradient at the age.
    void Update(const ParticleStore& particles, ColorRGBA32* colors, size_t first, size_t end) const;

    MinMaxGradient gradient;
};

class UVModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("UVModule", false)
    UVModule();
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHeader(transfer);
        transfer.Transfer(frameOverTime, "frameOverTime");
        transfer.Transfer(tilesX, "tilesX");
        transfer.Transfer(tilesY, "tilesY");
        transfer.Transfer(animationType, "animationType");
        transfer.Transfer(rowIndex, "rowIndex");
        transfer.Transfer(cycles, "cycles");
        transfer.Transfer(randomRow, "randomRow");
        transfer.Align();
    }
    void CheckConsistency();
    // Render data: each particle's position in the sheet, [0, 1).
    void Update(const ParticleStore& particles, float* frames, size_t first, size_t end) const;

    MinMaxCurve frameOverTime;
    int tilesX;
    int tilesY;
    int animationType;
    int rowIndex;
    float cycles;
    bool randomRow;
};

class VelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("VelocityModule", false)
    VelocityModule() : ParticleSystemModule(false), inWorldSpace(false) {}
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHeader(transfer);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(inWorldSpace, "inWorldSpace");
        transfer.Align();
    }
    void CheckConsistency() {}
    // Adds the velocity at the age to the extra velocities of [first, end).
    void Update(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                ParticleStore& particles, size_t first, size_t end) const;
    // Adds the way every particle has travelled by it since birth, and its
    // velocity now to the extra velocities.
    void UpdateProcedural(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                          ParticleStore& particles) const;
    // The displacement it can cause over a life of lifetime seconds (emitter space).
    void GetBounds(Vector3f& min, Vector3f& max, float lifetime, const Matrix4x4f& localToWorld) const;

    MinMaxCurve x, y, z;
    bool inWorldSpace;
};

class ForceModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("ForceModule", false)
    ForceModule() : ParticleSystemModule(false), inWorldSpace(false), randomizePerFrame(false) {}
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHeader(transfer);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(inWorldSpace, "inWorldSpace");
        transfer.Transfer(randomizePerFrame, "randomizePerFrame");
        transfer.Align();
    }
    void CheckConsistency() {}
    // Adds force x dt to the velocities of [first, end).
    void Update(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                ParticleStore& particles, size_t first, size_t end, float dt);
    // Adds what the force has done to every particle since birth: exact for a
    // force that varies over the normalized age, one unit of which lasts a life.
    void UpdateProcedural(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                          ParticleStore& particles) const;
    // The displacement it can cause over a life of lifetime seconds (emitter space).
    void CalculateProceduralBounds(Vector3f& min, Vector3f& max, const Matrix4x4f& localToWorld,
                                   float lifetime) const;

    MinMaxCurve x, y, z;
    bool inWorldSpace;
    bool randomizePerFrame;
    Xorshift128 random;
};

class ExternalForcesModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("ExternalForcesModule", false)
    ExternalForcesModule() : ParticleSystemModule(false), multiplier(1.0f) {}
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHeader(transfer);
        transfer.Transfer(multiplier, "multiplier");
    }
    void CheckConsistency() {}
    // Main thread, before the jobs: the active wind zones as they blow now.
    void GatherWindZones(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state) const;
    // Each gathered zone's push on the velocities of [first, end).
    void Update(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                ParticleStore& particles, size_t first, size_t end, float dt) const;

    float multiplier;
};

class ClampVelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("ClampVelocityModule", false)
    ClampVelocityModule() : ParticleSystemModule(false), inWorldSpace(false), separateAxis(false), dampen(1.0f) {}
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHeader(transfer);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(magnitude, "magnitude");
        transfer.Transfer(separateAxis, "separateAxis");
        transfer.Transfer(inWorldSpace, "inWorldSpace");
        transfer.Align();
        transfer.Transfer(dampen, "dampen");
    }
    void CheckConsistency();
    // Slows the particles of [first, end) that move faster than the limit at their age.
    void Update(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                ParticleStore& particles, size_t first, size_t end) const;

    MinMaxCurve x, y, z, magnitude;
    bool inWorldSpace;
    bool separateAxis;
    float dampen;
};

// Size by speed and rotation by speed share one layout.
class BySpeedModule : public ParticleSystemModule
{
public:
    BySpeedModule() : ParticleSystemModule(false), range(0.0f, 1.0f) {}
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHeader(transfer);
        transfer.Transfer(curve, "curve");
        transfer.Transfer(range, "range");
    }

    MinMaxCurve curve;
    Vector2f range;
};

class SizeBySpeedModule : public BySpeedModule
{
public:
    PARTICLE_MODULE_TYPE("SizeBySpeedModule", false)
    void CheckConsistency() { range.x = std::min(range.x, range.y - 0.001f); }
    // Render data: the drawn sizes of [first, end) scaled by the curve at the speed.
    void Update(const ParticleStore& particles, float* sizes, size_t first, size_t end) const;
};

class RotationBySpeedModule : public BySpeedModule
{
public:
    PARTICLE_MODULE_TYPE("RotationBySpeedModule", false)
    void CheckConsistency() { range.y = std::max(range.y, range.x + 0.001f); }
    // Adds the curve at the speed to the angular velocities (when kept).
    void Update(ParticleStore& particles, size_t first, size_t end) const;
};

class ColorBySpeedModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("ColorBySpeedModule", false)
    ColorBySpeedModule() : ParticleSystemModule(false), range(0.0f, 1.0f) {}
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHeader(transfer);
        transfer.Transfer(gradient, "gradient");
        transfer.Transfer(range, "range");
    }
    void CheckConsistency() { range.x = std::min(range.x, range.y - 0.001f); }
    // Render data: tints the colours of [first, end) by the gradient at the speed.
    void Update(const ParticleStore& particles, ColorRGBA32* colors, size_t first, size_t end) const;

    MinMaxGradient gradient;
    Vector2f range;
};

class CollisionModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("CollisionModule", true)
    static constexpr int kMaxPlanes = 6;
    CollisionModule();
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kPlaneNames[kMaxPlanes] = {"plane0", "plane1", "plane2",
                                                            "plane3", "plane4", "plane5"};
        TransferHeader(transfer);
        transfer.Transfer(type, "type");
        for (int i = 0; i < kMaxPlanes; ++i)
            transfer.Transfer(planes[i], kPlaneNames[i]);
        transfer.Transfer(dampen, "dampen");
        transfer.Transfer(bounce, "bounce");
        transfer.Transfer(energyLossOnCollision, "energyLossOnCollision");
        transfer.Transfer(minKillSpeed, "minKillSpeed");
        transfer.Transfer(particleRadius, "particleRadius");
        transfer.Align();
        transfer.Transfer(collidesWith, "collidesWith");
        transfer.Transfer(quality, "quality");
        transfer.Align();
        transfer.Transfer(voxelSize, "voxelSize");
        transfer.Transfer(collisionMessages, "collisionMessages");
    }
    void CheckConsistency();
    // Main thread, once a frame while enabled: the planes of the live plane
    // transforms, in the simulation's space, into the run state.
    void PreparePlanes(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state) const;
    // After each sub-step's integration: the particles from first that
    // reached a surface bounce off it, lose speed and life, and die when too
    // slow or too old.
    // The budgeted qualities keep the planes their rays found in the cache.
    void Update(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state, ParticleStore& particles,
                size_t first, float dt);
    const PlaneCache& GetPlaneCache() const { return m_PlaneCache; }

    int type;
    PPtr<Transform> planes[kMaxPlanes];
    float dampen;
    float bounce;
    float energyLossOnCollision;
    float minKillSpeed;
    float particleRadius;
    BitField collidesWith;
    int quality;
    float voxelSize;
    bool collisionMessages;

private:
    PlaneCache m_PlaneCache;
};

class SubModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_TYPE("SubModule", true)
    SubModule() : ParticleSystemModule(false) {}
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferHeader(transfer);
        transfer.Transfer(subEmitterBirth[0], "subEmitterBirth");
        transfer.Transfer(subEmitterBirth[1], "subEmitterBirth1");
        transfer.Transfer(subEmitterCollision[0], "subEmitterCollision");
        transfer.Transfer(subEmitterCollision[1], "subEmitterCollision1");
        transfer.Transfer(subEmitterDeath[0], "subEmitterDeath");
        transfer.Transfer(subEmitterDeath[1], "subEmitterDeath1");
    }
    void CheckConsistency() {}

    // The systems of one kind that resolve, in field order; returns how many.
    int GetBirthSubEmitters(ParticleSystem* out[2]) const { return Resolve(subEmitterBirth, out); }
    int GetCollisionSubEmitters(ParticleSystem* out[2]) const { return Resolve(subEmitterCollision, out); }
    int GetDeathSubEmitters(ParticleSystem* out[2]) const { return Resolve(subEmitterDeath, out); }
    int GetSubEmitters(int kind, ParticleSystem* out[2]) const;
    // All six kinds' resolving systems packed at the front; returns how many.
    int GetAllSubEmitters(ParticleSystem* out[6]) const;
    // The birth pass: each birth child emits along the life of particles
    // [first, end) as if each particle were its emitter.
    void UpdateBirth(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state,
                     ParticleStore& particles, size_t first, size_t end, float dt) const;

    PPtr<ParticleSystem> subEmitterBirth[2];
    PPtr<ParticleSystem> subEmitterCollision[2];
    PPtr<ParticleSystem> subEmitterDeath[2];

private:
    static int Resolve(const PPtr<ParticleSystem> (&references)[2], ParticleSystem* out[2]);
};

#undef PARTICLE_MODULE_TYPE
