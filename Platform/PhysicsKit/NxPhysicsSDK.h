#pragma once
// The kit's root object: its parameters, its scenes and the collision data it
// shares between them (CCD skeletons, later meshes and height fields).
//
//   NxSDKCreateError error;
//   NxPhysicsSDK* sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &allocator, &output, NxPhysicsSDKDesc(), &error);
//   sdk->setParameter(NX_SKIN_WIDTH, 0.01f);
//   NxScene* scene = sdk->createScene(NxSceneDesc());
//   ...
//   sdk->release();                    // releases every scene, actor and shape it still owns
//
// Test switch: when the environment variable ZARVO_PHYSICS_KIT_UNAVAILABLE is
// set to 1, NxCreatePhysicsSDK fails with NXCE_PHYSX_NOT_FOUND, as on a machine
// without the kit; the engine's handling of that case is tested with it.
//
// One SDK at a time; everything of a kit runs on one thread at a time.

#include "Platform/PhysicsKit/NxFoundation.h"
#include "Platform/PhysicsKit/NxUserCallbacks.h"

#include <vector>

class NxClothMesh;
class NxConvexMesh;
class NxHeightField;
class NxHeightFieldDesc;
class NxScene;
class NxSceneDesc;
class NxStream;
class NxTriangleMesh;
class NxKitSDKState;

constexpr NxU32 NX_PHYSICS_SDK_VERSION = 0x02080300;

// The engine parameters; the values are the kit's numbering.
enum NxParameter
{
    NX_PENALTY_FORCE = 0,
    NX_SKIN_WIDTH = 1,
    NX_DEFAULT_SLEEP_LIN_VEL_SQUARED = 2,
    NX_DEFAULT_SLEEP_ANG_VEL_SQUARED = 3,
    NX_BOUNCE_THRESHOLD = 4,
    NX_DYN_FRICT_SCALING = 5,
    NX_STA_FRICT_SCALING = 6,
    NX_MAX_ANGULAR_VELOCITY = 7,
    NX_CONTINUOUS_CD = 8,
    NX_CCD_EPSILON = 73,
    NX_IMPROVED_SPRING_SOLVER = 98,
    NX_PARAMS_NUM_VALUES = 99,
};

// What the kit starts with, before the engine sets its own values.
constexpr NxReal kNxDefaultSkinWidth = 0.025f;
constexpr NxReal kNxDefaultSleepLinearVelocitySquared = 0.15f * 0.15f;
constexpr NxReal kNxDefaultSleepAngularVelocitySquared = 0.14f * 0.14f;
constexpr NxReal kNxDefaultBounceThreshold = -2.0f;
constexpr NxReal kNxDefaultMaxAngularVelocity = 7.0f;
constexpr NxReal kNxDefaultCCDEpsilon = 0.01f;
// A body asleep for this long (seconds of simulation below its sleep
// velocities) goes to sleep; wakeUp's default counter is the same.
constexpr NxReal kNxDefaultWakeCounter = 0.4f;

// Every parameter's starting value in a new SDK (0 for those not listed).
inline void NxKitDefaultParameters(NxReal (&values)[NX_PARAMS_NUM_VALUES])
{
    for (NxReal& value : values)
        value = 0.0f;
    values[NX_SKIN_WIDTH] = kNxDefaultSkinWidth;
    values[NX_DEFAULT_SLEEP_LIN_VEL_SQUARED] = kNxDefaultSleepLinearVelocitySquared;
    values[NX_DEFAULT_SLEEP_ANG_VEL_SQUARED] = kNxDefaultSleepAngularVelocitySquared;
    values[NX_BOUNCE_THRESHOLD] = kNxDefaultBounceThreshold;
    values[NX_DYN_FRICT_SCALING] = 1.0f;
    values[NX_STA_FRICT_SCALING] = 1.0f;
    values[NX_MAX_ANGULAR_VELOCITY] = kNxDefaultMaxAngularVelocity;
    values[NX_CCD_EPSILON] = kNxDefaultCCDEpsilon;
    values[NX_IMPROVED_SPRING_SOLVER] = 1.0f;
}

enum NxSDKCreateError
{
    NXCE_NO_ERROR = 0,
    NXCE_PHYSX_NOT_FOUND = 1,
    NXCE_WRONG_VERSION = 2,
    NXCE_DESCRIPTOR_INVALID = 3,
    NXCE_CONNECTION_ERROR = 4,
    NXCE_RESET_ERROR = 5,
    NXCE_IN_USE_ERROR = 6,
    NXCE_BUNDLE_ERROR = 7,
};

enum NxSDKCreationFlag
{
    NX_SDKF_NO_HARDWARE = 1u << 31,
};

class NxPhysicsSDKDesc
{
public:
    NxU32 hwPageSize = 65536;
    NxU32 hwPageMax = 256;
    NxU32 hwConvexMax = 2048;
    NxU32 cookerThreadMask = 0;
    NxU32 flags = NX_SDKF_NO_HARDWARE;
    NxU32 gpuHeapSize = 128;
    NxU32 meshCacheSize = 0xFFFFFFFF;

    bool isValid() const { return hwPageSize > 0 && hwPageMax > 0; }
};

// A closed mesh that stands in for a shape in continuous collision detection.
class NxCCDSkeleton
{
public:
    NxU32 getNbVertices() const { return static_cast<NxU32>(m_Points.size()); }
    NxU32 getNbTriangles() const { return static_cast<NxU32>(m_Triangles.size() / 3); }
    const NxVec3* getVertices() const { return m_Points.data(); }
    const NxU32* getTriangles() const { return m_Triangles.data(); }
    // The largest distance of a vertex from the shape's centre: the radius of
    // the sphere that is swept for the shape.
    NxReal getRadius() const { return m_Radius; }

    NxU32 getReferenceCount() const { return m_References; }

private:
    friend class NxPhysicsSDK;
    friend class NxShape;
    NxCCDSkeleton() = default;
    std::vector<NxVec3> m_Points;
    std::vector<NxU32> m_Triangles;
    NxReal m_Radius = 0;
    NxU32 m_References = 0;
};

class NxPhysicsSDK
{
public:
    // Releases every scene and everything the SDK made; the pointer is dead afterwards.
    void release();

    // Unknown parameters are refused (false) with an error on the output stream.
    bool setParameter(NxParameter parameter, NxReal value);
    NxReal getParameter(NxParameter parameter) const;

    // Null when the description is invalid (reported on the output stream).
    NxScene* createScene(const NxSceneDesc& desc);
    void releaseScene(NxScene& scene);
    NxU32 getNbScenes() const;
    NxScene* getScene(NxU32 index) const;

    // Null when the mesh is not closed triangles over its points (reported).
    NxCCDSkeleton* createCCDSkeleton(const NxSimpleTriangleMesh& mesh);
    // A skeleton a shape still uses stays until the last shape lets it go.
    void releaseCCDSkeleton(NxCCDSkeleton& skeleton);
    NxU32 getNbCCDSkeletons() const;

    // Meshes from cooked data at the stream's read position; null, reported,
    // when the data is damaged. A mesh a shape still uses stays until the
    // last such shape goes.
    NxTriangleMesh* createTriangleMesh(const NxStream& stream);
    void releaseTriangleMesh(NxTriangleMesh& mesh);
    NxU32 getNbTriangleMeshes() const { return static_cast<NxU32>(m_TriangleMeshes.size()); }
    NxConvexMesh* createConvexMesh(const NxStream& stream);
    void releaseConvexMesh(NxConvexMesh& mesh);
    NxU32 getNbConvexMeshes() const { return static_cast<NxU32>(m_ConvexMeshes.size()); }
    // Cloth meshes (NxCloth.h), as the other meshes; cloths keep theirs.
    NxClothMesh* createClothMesh(const NxStream& stream);
    void releaseClothMesh(NxClothMesh& mesh);
    NxU32 getNbClothMeshes() const { return static_cast<NxU32>(m_ClothMeshes.size()); }
    // Inside the kit: a mesh made here and not released.
    bool isLiveClothMesh(const NxClothMesh* mesh) const;

    // Null, reported, when the description is not valid. A height field a
    // shape still uses keeps its samples until the last such shape goes.
    NxHeightField* createHeightField(const NxHeightFieldDesc& desc);
    void releaseHeightField(NxHeightField& heightField);
    NxU32 getNbHeightFields() const { return static_cast<NxU32>(m_HeightFields.size()); }

    NxUserOutputStream* getOutputStream() const { return m_Output; }
    NxUserAllocator* getAllocator() const { return m_Allocator; }

    // Reports on the output stream; used by every part of the kit.
    void reportError(NxErrorCode code, const char* file, int line, const char* format, ...) const
        __attribute__((format(printf, 5, 6)));

private:
    friend NxPhysicsSDK* NxCreatePhysicsSDK(NxU32, NxUserAllocator*, NxUserOutputStream*, const NxPhysicsSDKDesc&,
                                            NxSDKCreateError*);
    friend class NxShape;
    friend class NxCloth;
    NxPhysicsSDK(NxUserAllocator* allocator, NxUserOutputStream* output);
    ~NxPhysicsSDK();
    void dropSkeletonReference(NxCCDSkeleton* skeleton);
    void dropMeshReference(NxTriangleMesh* mesh);
    void dropMeshReference(NxConvexMesh* mesh);
    void dropMeshReference(NxClothMesh* mesh);
    void deleteMeshes();
    void deleteClothMeshes();

    NxUserAllocator* m_Allocator;
    NxUserOutputStream* m_Output;
    NxReal m_Parameters[NX_PARAMS_NUM_VALUES];
    std::vector<NxScene*> m_Scenes;
    std::vector<NxCCDSkeleton*> m_Skeletons;
    std::vector<NxCCDSkeleton*> m_ReleasedSkeletons;  // released by the engine, still used by a shape
    std::vector<NxTriangleMesh*> m_TriangleMeshes;
    std::vector<NxTriangleMesh*> m_ReleasedTriangleMeshes;
    std::vector<NxConvexMesh*> m_ConvexMeshes;
    std::vector<NxConvexMesh*> m_ReleasedConvexMeshes;
    std::vector<NxClothMesh*> m_ClothMeshes;
    std::vector<NxClothMesh*> m_ReleasedClothMeshes;
    std::vector<NxHeightField*> m_HeightFields;
};

// Creates the SDK. Null on failure, with the reason in errorCode when given:
// a version other than NX_PHYSICS_SDK_VERSION, an invalid description, a
// second SDK, or the test switch above.
NxPhysicsSDK* NxCreatePhysicsSDK(NxU32 sdkVersion, NxUserAllocator* allocator, NxUserOutputStream* outputStream,
                                 const NxPhysicsSDKDesc& desc = NxPhysicsSDKDesc(),
                                 NxSDKCreateError* errorCode = nullptr);
// The SDK made by NxCreatePhysicsSDK, or null.
NxPhysicsSDK* NxGetPhysicsSDK();

// The cooking library (NxMeshes.h cooks). False under the test switch.
bool NxInitCooking(NxUserAllocator* allocator = nullptr, NxUserOutputStream* outputStream = nullptr);
void NxCloseCooking();
