// The physics module's start and end: the kit's SDK and scenes, the kit's
// output stream and allocator, the module interface for the code that does
// not link physics, and the player-loop hooks.

#include "Runtime/Physics/PhysicsModule.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxHeightField.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Physics/Components/MeshCollider.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/Cooking/MemoryStream.h"
#include "Runtime/Physics/Cooking/MeshCooking.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Components/CharacterController.h"
#include "Runtime/Physics/Components/SkinnedCloth.h"
#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/Managers/PhysicsReports.h"
#include "Runtime/Physics/Queries/PhysicsRaycastService.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The kit's messages reach the engine's log.
class PhysicsOutputStream : public NxUserOutputStream
{
public:
    void reportError(NxErrorCode code, const char* message, const char* file, int line) override
    {
        // Debug warnings of the kit are noise for a game.
        if (code == NXE_DB_WARNING)
            return;
        LogMessage(message, 0, file ? file : "", line, kLogModeError, 0, 0);
    }
    NxAssertResponse reportAssertViolation(const char* message, const char* file, int line) override
    {
        LogMessage(message, 0, file ? file : "", line, kLogModeAssert, 0, 0);
        return NX_AR_CONTINUE;
    }
    void print(const char* message) override { LogString(message); }
};

// The kit's memory carries the "Physics" label. Blocks keep their size in a
// header so that realloc can copy them.
class PhysicsAllocator : public NxUserAllocator
{
public:
    void* mallocDEBUG(size_t size, const char*, int) override { return malloc(size); }
    void* malloc(size_t size) override
    {
        auto* block = static_cast<unsigned char*>(ZARVO_MALLOC(kMemPhysics, size + kHeader));
        if (!block)
            return nullptr;
        std::memcpy(block, &size, sizeof(size));
        return block + kHeader;
    }
    void* realloc(void* memory, size_t size) override
    {
        if (!memory)
            return malloc(size);
        void* moved = malloc(size);
        if (!moved)
            return nullptr;
        size_t old = 0;
        std::memcpy(&old, static_cast<unsigned char*>(memory) - kHeader, sizeof(old));
        std::memcpy(moved, memory, old < size ? old : size);
        free(memory);
        return moved;
    }
    void free(void* memory) override
    {
        if (memory)
            ZARVO_FREE(static_cast<unsigned char*>(memory) - kHeader, kMemPhysics);
    }

private:
    static constexpr size_t kHeader = 16;
};

class PhysicsModule : public PhysicsModuleInterface
{
public:
    void SetRigidbodyState(Component& rigidbody, const RigidbodyState& state) override
    {
        if (Rigidbody* body = dynamic_object_cast<Rigidbody>(&rigidbody))
        {
            body->SetPosition(state.position);
            body->SetRotation(state.rotation);
            body->SetVelocity(state.velocity);
            body->SetAngularVelocity(state.angularVelocity);
        }
    }

    void GetRigidbodyState(Component& rigidbody, RigidbodyState& state) override
    {
        if (Rigidbody* body = dynamic_object_cast<Rigidbody>(&rigidbody))
        {
            state.position = body->GetPosition();
            state.rotation = body->GetRotation();
            state.velocity = body->GetVelocity();
            state.angularVelocity = body->GetAngularVelocity();
        }
    }

    Vector3f GetRigidbodyVelocity(Component& rigidbody) override
    {
        if (Rigidbody* body = dynamic_object_cast<Rigidbody>(&rigidbody))
            return body->GetVelocity();
        return Vector3f(0.0f, 0.0f, 0.0f);
    }

    Vector3f GetGravity() override
    {
        PhysicsManager* manager = GetPhysicsManagerPtr();
        return manager ? manager->GetGravity() : Vector3f(0.0f, 0.0f, 0.0f);
    }

    void* CreateMeshFromCookedData(int kind, void* cookedData) override
    {
        if (!cookedData)
            return nullptr;
        auto* stream = static_cast<MemoryStream*>(cookedData);
        stream->Rewind();
        return CreatePhysicsMeshFromStream(kind == MeshCollisionCache::kConvexMesh, *stream);
    }
    void ReleaseTriangleMesh(void* triangleMesh) override { ReleasePhysicsMesh(false, triangleMesh); }
    void ReleaseConvexMesh(void* convexMesh) override { ReleasePhysicsMesh(true, convexMesh); }

    void SetCapsuleColliderHeight(Component& capsuleCollider, float height) override
    {
        if (CapsuleCollider* capsule = dynamic_object_cast<CapsuleCollider>(&capsuleCollider))
            capsule->SetHeight(height);
    }

    ScriptingObjectPtr ConvertCollisionToScripting(const void* collisionRecord) override
    {
        return collisionRecord ? BuildScriptCollision(*static_cast<const CollisionRecord*>(collisionRecord)) : nullptr;
    }

    InstanceID GetMeshFilterMeshID(Component& meshFilter) override
    {
        MeshFilter* filter = dynamic_object_cast<MeshFilter>(&meshFilter);
        return filter ? filter->GetSharedMeshID() : 0;
    }

    InstanceID GetMeshColliderMeshID(Component& meshCollider) override
    {
        MeshCollider* collider = dynamic_object_cast<MeshCollider>(&meshCollider);
        return collider ? collider->GetSharedMeshID() : 0;
    }

    void* CookMesh(Mesh& mesh, int kind) override
    {
        MemoryStream* stream = new MemoryStream(nullptr, 0);
        Matrix4x4f identity;
        identity.SetIdentity();
        if (::CookMesh(mesh, kind == MeshCollisionCache::kConvexMesh, identity, 0, *stream))
            return stream;
        delete stream;
        return nullptr;
    }
    bool CookScaledMesh(Mesh& mesh, int kind, const Vector3f& scale, uint32_t flags, void*& cookedData) override
    {
        Matrix4x4f matrix;
        matrix.SetIdentity();
        matrix.Get(0, 0) = scale.x;
        matrix.Get(1, 1) = scale.y;
        matrix.Get(2, 2) = scale.z;
        MemoryStream* stream = new MemoryStream(nullptr, 0);
        if (::CookMesh(mesh, kind == MeshCollisionCache::kConvexMesh, matrix, flags, *stream))
        {
            cookedData = stream;
            return true;
        }
        delete stream;
        cookedData = nullptr;
        return false;
    }
    void* CookAndCreateMesh(Mesh& mesh, int kind) override
    {
        Matrix4x4f identity;
        identity.SetIdentity();
        return CreatePhysicsMeshFromMesh(mesh, kind == MeshCollisionCache::kConvexMesh, identity, 0);
    }
    void DeleteCookedData(void* cookedData) override { delete static_cast<MemoryStream*>(cookedData); }

    void ReleaseHeightField(void* heightField) override
    {
        if (heightField && GetPhysicsSDKIfMade())
            GetPhysicsSDKIfMade()->releaseHeightField(*static_cast<NxHeightField*>(heightField));
    }
    // The description is an NxHeightFieldDesc; null when it is refused (reported) or without the kit.
    void* CreateHeightField(const void* heightFieldDescription) override
    {
        NxPhysicsSDK* sdk = GetPhysicsSDK();
        if (!sdk || !heightFieldDescription)
            return nullptr;
        return sdk->createHeightField(*static_cast<const NxHeightFieldDesc*>(heightFieldDescription));
    }

    void SkinnedClothSkinningHook(Component& skinnedCloth, void* positions, void* normals, void* tangents,
                                  int stride) override
    {
        if (SkinnedCloth* cloth = dynamic_object_cast<SkinnedCloth>(&skinnedCloth))
            cloth->SkinningHook(positions, normals, tangents, stride);
    }
};

PhysicsOutputStream s_Output;
PhysicsAllocator s_Allocator;
PhysicsModule* s_Interface = nullptr;
NxPhysicsSDK* s_SDK = nullptr;
// The SDK is made once per start, by the first caller that needs it.
bool s_SDKTried = false;
// Until then its parameters are kept here, as the SDK would hold them.
NxReal s_Parameters[NX_PARAMS_NUM_VALUES];
constexpr NxParameter kKeptParameters[] = {NX_SKIN_WIDTH,      NX_DEFAULT_SLEEP_LIN_VEL_SQUARED,
                                           NX_DEFAULT_SLEEP_ANG_VEL_SQUARED, NX_BOUNCE_THRESHOLD,
                                           NX_DYN_FRICT_SCALING, NX_STA_FRICT_SCALING,
                                           NX_MAX_ANGULAR_VELOCITY, NX_CONTINUOUS_CD,
                                           NX_CCD_EPSILON,     NX_IMPROVED_SPRING_SOLVER};
NxScene* s_MainScene = nullptr;
NxScene* s_InactiveScene = nullptr;
// The scenes are made once per start, by the first caller that needs them.
bool s_ScenesMade = false;
bool s_Started = false;
PhysicsRaycastService* s_RaycastService = nullptr;
std::vector<NxScene*> s_ClothScenes;

// ---- The player-loop hooks: each asks the manager, which may not be loaded yet.

void PausedUpdateHook()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->PausedUpdate();
}

void ResetInterpolatedTransformsHook()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->ResetInterpolatedTransforms();
}

void FixedUpdateHook()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->FixedUpdate();
}

void InterpolateHook()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->InterpolateRigidbodies();
}

// Skinned cloth, before rendering: the main thread waits for every cloth job
// before the frame goes on.
void PreRenderHook()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
    {
        manager->BeginClothUpdate();
        manager->EndClothUpdate();
    }
}

// Physics stops with the engine, after every object has gone.
RegisterRuntimeInitializeAndCleanup s_PhysicsShutdown(nullptr, CleanupPhysics);
} // namespace

NxScene* CreateDynamicsScene();

namespace
{
// The kit's own starting values, and the engine's spring solver choice.
void ResetKeptParameters()
{
    NxKitDefaultParameters(s_Parameters);
    s_Parameters[NX_IMPROVED_SPRING_SOLVER] = 0.0f;
}

bool IsKeptParameter(NxParameter parameter)
{
    return std::find(std::begin(kKeptParameters), std::end(kKeptParameters), parameter) != std::end(kKeptParameters);
}

void MakeSDK()
{
    s_SDKTried = true;
    NxSDKCreateError error = NXCE_NO_ERROR;
    s_SDK = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &s_Allocator, &s_Output, NxPhysicsSDKDesc(), &error);
    if (!s_SDK)
    {
        // Without the kit every physics operation stays inert.
        ErrorString("Couldn't load physics");
        return;
    }
    if (!NxInitCooking(nullptr, &s_Output))
        ErrorString("Couldn't load physics ");
    for (NxParameter parameter : kKeptParameters)
        s_SDK->setParameter(parameter, s_Parameters[parameter]);
    CreateControllerManager();
}
} // namespace

// The SDK is the kit's way in: a game that never needs 3D physics never loads
// the kit, and one that does gets it from its first physics object, query or
// setting, with the parameters set meanwhile.
NxPhysicsSDK* GetPhysicsSDK()
{
    if (!s_SDKTried && s_Started)
        MakeSDK();
    return s_SDK;
}

NxPhysicsSDK* GetPhysicsSDKIfMade()
{
    return s_SDK;
}

bool PhysicsSDKMayExist()
{
    return s_SDK || (s_Started && !s_SDKTried);
}

NxReal GetPhysicsParameter(NxParameter parameter, NxReal withoutKit)
{
    if (s_SDK)
        return s_SDK->getParameter(parameter);
    if (!PhysicsSDKMayExist() || !IsKeptParameter(parameter))
        return withoutKit;
    return s_Parameters[parameter];
}

void SetPhysicsParameter(NxParameter parameter, NxReal value)
{
    if (!s_SDK && PhysicsSDKMayExist() && IsKeptParameter(parameter) && std::isfinite(value) &&
        !(parameter == NX_SKIN_WIDTH && value < 0))
    {
        s_Parameters[parameter] = value;
        return;
    }
    // A refused value is the kit's to report.
    if (NxPhysicsSDK* sdk = GetPhysicsSDK())
        sdk->setParameter(parameter, value);
}

// Each scene is a whole dynamics world (broadphase, solver, soft-body world)
// whose making touches fresh pages: a game without 3D physics never pays for
// it, and a game with it gets the same scenes, set up the same way, from its
// first body, collider, joint, query or scene setting.
NxScene* GetMainScene()
{
    if (!s_ScenesMade && GetPhysicsSDK())
    {
        s_ScenesMade = true;
        s_MainScene = CreateDynamicsScene();
        if (s_MainScene)
            if (PhysicsManager* manager = GetPhysicsManagerPtr())
                manager->AdoptMainScene();
    }
    return s_MainScene;
}

NxScene* GetMainSceneIfMade()
{
    return s_MainScene;
}

NxScene* GetInactiveScene()
{
    GetMainScene();
    return s_InactiveScene;
}

NxScene* GetInactiveSceneIfMade()
{
    return s_InactiveScene;
}

std::vector<NxScene*>& GetClothScenePool()
{
    if (s_ClothScenes.empty())
    {
        JobScheduler* scheduler = GetJobScheduler();
        s_ClothScenes.assign(PhysicsManager::ClothScenePoolSize(scheduler ? scheduler->GetProcessorCount() : 1),
                             nullptr);
    }
    return s_ClothScenes;
}

bool IsPhysicsStarted()
{
    return s_Started;
}

void physics_module_detail::SetMainScene(NxScene* scene)
{
    s_MainScene = scene;
}

// The main scene (and, the first time, the inactive scene) with the engine's
// contact-report groups and its two fixed materials.
NxScene* CreateDynamicsScene()
{
    NxSceneDesc desc;
    desc.flags = NX_SF_DISABLE_SCENE_MUTEX;
    if (!s_InactiveScene)
        s_InactiveScene = s_SDK->createScene(desc);
    NxScene* scene = s_SDK->createScene(desc);
    if (!scene)
        return nullptr;
    scene->setGravity(NxVec3(0, -9.81f, 0));
    scene->setTiming(1.0f, 8, NX_TIMESTEP_VARIABLE);

    // Group 0 asks nothing, 1 start and end of touch, 2 also touching: a pair
    // is reported when either side listens.
    const NxU32 groupFlags[3] = {0, NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_ON_END_TOUCH,
                                 NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_ON_END_TOUCH | NX_NOTIFY_ON_TOUCH};
    for (NxActorGroup i = 0; i < 3; ++i)
        for (NxActorGroup j = 0; j < 3; ++j)
            scene->setActorGroupPairFlags(i, j, groupFlags[i] | groupFlags[j]);
    scene->setGroupCollisionFlag(3, 3, false);

    // Index 1: the hole material of terrain height fields; 2: wheels', without friction.
    NxMaterialDesc material;
    scene->createMaterial(material);
    material.flags = NX_MF_DISABLE_FRICTION;
    scene->createMaterial(material);
    return scene;
}

void InitializePhysics()
{
    if (s_Started)
        return;
    s_Started = true;
    RegisterFieldRename("PhysicsManager", "m_BounceTreshold", "m_BounceThreshold");
    RegisterFieldRename("PhysicMaterial", "bouncyness", "bounciness");
    s_Interface = ZARVO_NEW(PhysicsModule, kMemPhysics)();
    SetPhysicsInterface(s_Interface);
    s_RaycastService = ZARVO_NEW(PhysicsRaycastService, kMemPhysics)();
    SetRaycastInterface(s_RaycastService);
    ResetKeptParameters();

    // The hooks look only at scenes already made.
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.PhysicsPausedUpdate = PausedUpdateHook;
    hooks.PhysicsBeforeFirstFixedStep = ResetInterpolatedTransformsHook;
    hooks.PhysicsFixedSimulate = FixedUpdateHook;
    hooks.PhysicsAfterFixedSteps = InterpolateHook;
    hooks.PhysicsPreRender = PreRenderHook;
}

void CleanupPhysics()
{
    if (!s_Started)
        return;
    s_Started = false;
    SetPhysicsInterface(nullptr);
    ZARVO_DELETE(s_Interface, kMemPhysics);
    s_Interface = nullptr;
    SetRaycastInterface(nullptr);
    ZARVO_DELETE(s_RaycastService, kMemPhysics);
    s_RaycastService = nullptr;
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.PhysicsPausedUpdate = nullptr;
    hooks.PhysicsBeforeFirstFixedStep = nullptr;
    hooks.PhysicsFixedSimulate = nullptr;
    hooks.PhysicsAfterFixedSteps = nullptr;
    hooks.PhysicsPreRender = nullptr;
    s_SDKTried = false;
    s_ScenesMade = false;
    if (!s_SDK)
        return;
    PhysicsManager::ReleasePhysicMaterials(nullptr);
    ReleaseControllerManager();
    if (s_MainScene)
        RemovePhysicsReports(*s_MainScene);
    // Releasing the SDK releases the scenes with whatever they still hold.
    s_SDK->release();
    s_SDK = nullptr;
    s_MainScene = nullptr;
    s_InactiveScene = nullptr;
    s_ClothScenes.clear();
    NxCloseCooking();
}

namespace
{
// The module's internal calls (the "@module Physics" families of the script
// bindings) reach the scripting runtime through its registration callback.
void RegisterPhysicsInternalCalls()
{
    RunStaticModuleInternalCalls(kStaticModulePhysics);
}

void RegisterPhysicsModule()
{
    RegisterModuleCallbacks({nullptr, RegisterPhysicsInternalCalls});
}

struct AnnouncePhysicsModule
{
    AnnouncePhysicsModule() { SetStaticModuleRegistration(kStaticModulePhysics, RegisterPhysicsModule); }
} s_AnnouncePhysicsModule;
} // namespace
