// The cloth scenes: skinned cloth steps apart from the main scene, in up to
// 32 scenes of its own, one job per scene, while the main thread waits.

#include "Platform/PhysicsKit/NxCloth.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Physics/Components/Cloth.h"
#include "Runtime/Physics/Components/SkinnedCloth.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include <algorithm>

int PhysicsManager::ClothScenePoolSize(int processors)
{
    return processors <= 1 ? 1 : std::min(4 * processors, 32);
}

NxScene* PhysicsManager::GetClothScene()
{
    NxScene* main = GetMainScene();
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    if (!main || !sdk)
        return nullptr;
    std::vector<NxScene*>& pool = GetClothScenePool();
    NxScene* best = nullptr;
    NxU32 bestParticles = 0;
    for (NxScene*& entry : pool)
    {
        if (!entry)
        {
            NxSceneDesc desc;
            main->saveToDesc(desc);
            desc.flags = NX_SF_DISABLE_SCENE_MUTEX;
            desc.gravity = NxVec3(0, -9.81f, 0);
            entry = sdk->createScene(desc);
            if (!entry)
                continue;
            entry->setTiming(1.0f, 8, NX_TIMESTEP_VARIABLE);
        }
        NxU32 particles = 0;
        NxCloth** cloths = entry->getCloths();
        for (NxU32 i = 0; i < entry->getNbCloths(); ++i)
            particles += cloths[i]->getNumberOfParticles();
        if (!best || particles < bestParticles)
        {
            best = entry;
            bestParticles = particles;
        }
        if (particles == 0)
            break;
    }
    return best;
}

uint32_t PhysicsManager::SimulateClothScene(void* data)
{
    const ClothSceneJob& job = *static_cast<const ClothSceneJob*>(data);
    NxScene& scene = *job.scene;
    scene.setGravity(ToNx(job.gravity * job.ratio));
    const NxU32 count = scene.getNbCloths();
    NxCloth** cloths = scene.getCloths();
    std::vector<NxVec3> accelerations(count);
    for (NxU32 i = 0; i < count; ++i)
    {
        accelerations[i] = cloths[i]->getExternalAcceleration();
        cloths[i]->setExternalAcceleration(accelerations[i] * job.ratio);
    }
    scene.simulate(job.deltaTime);
    scene.flushStream();
    scene.fetchResults(NX_RIGID_BODY_FINISHED, true);
    for (NxU32 i = 0; i < count; ++i)
    {
        // The scaling is this step's: a cloth whose acceleration nobody sets
        // again must not have it scaled once more every frame.
        cloths[i]->setExternalAcceleration(accelerations[i]);
        if (Cloth* owner = static_cast<Cloth*>(cloths[i]->userData))
            owner->AfterClothSimulation();
    }
    return 0;
}

void PhysicsManager::BeginClothUpdate()
{
    TimeManager* time = GetTimeManager();
    const float delta = time ? time->GetDeltaTime() : 0.0f;
    m_ClothDeltaTime = m_ClothDeltaTime == 0 ? delta : 0.01f * delta + 0.99f * m_ClothDeltaTime;
    m_ClothRenderers.clear();
    m_ClothJobs.clear();
    std::vector<NxScene*>& pool = GetClothScenePool();
    bool anyCloth = false;
    for (NxScene*& scene : pool)
    {
        if (!scene)
            continue;
        if (scene->getNbCloths() == 0)
        {
            if (NxPhysicsSDK* sdk = GetPhysicsSDKIfMade())
                sdk->releaseScene(*scene);
            scene = nullptr;
            continue;
        }
        anyCloth = true;
    }
    // A linked cloth whose build failed still has its renderer skinned here.
    if (!anyCloth && SkinnedCloth::GetLinkedCount() == 0)
        return;
    // The renderers hand their skinned vertices to their cloths first.
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(false, &m_ClothRenderers);
    // Without a frame time yet there is nothing to step by (and the
    // acceleration ratio would divide by 0): the cloths write back as they
    // stand, the skinned shape, so the renderers still draw in their space.
    if (!(m_ClothDeltaTime > 0))
    {
        for (NxScene* scene : pool)
            for (NxU32 i = 0; scene && i < scene->getNbCloths(); ++i)
                if (Cloth* owner = static_cast<Cloth*>(scene->getCloths()[i]->userData))
                    owner->AfterClothSimulation();
        return;
    }
    const float ratio = (time ? time->GetFixedDeltaTime() : 0.02f) / m_ClothDeltaTime;
    for (NxScene* scene : pool)
        if (scene && scene->getNbCloths() > 0)
            m_ClothJobs.push_back({scene, m_Gravity, ratio, m_ClothDeltaTime});
    if (m_ClothJobs.empty())
        return;
    JobScheduler* scheduler = GetJobScheduler();
    m_ClothJobGroup = scheduler ? scheduler->BeginGroup(int(pool.size())) : kInvalidJobGroupID;
    for (ClothSceneJob& job : m_ClothJobs)
        if (m_ClothJobGroup == kInvalidJobGroupID ||
            !scheduler->SubmitJob(m_ClothJobGroup, SimulateClothScene, &job, nullptr))
            SimulateClothScene(&job);
}

void PhysicsManager::EndClothUpdate()
{
    if (m_ClothJobGroup != kInvalidJobGroupID)
    {
        GetJobScheduler()->WaitForGroup(m_ClothJobGroup);
        m_ClothJobGroup = kInvalidJobGroupID;
    }
    m_ClothJobs.clear();
    if (!m_ClothRenderers.empty())
        SkinnedMeshRenderer::UploadClothVertices(m_ClothRenderers);
    m_ClothRenderers.clear();
}
