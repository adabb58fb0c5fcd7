#include "Runtime/Animator/Component/AnimatorUpdateManager.h"

#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/GameObjects/SceneChangeCount.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace
{
AnimatorUpdateManager* s_Manager = nullptr;

uint32_t StateJob(void* animator)
{
    static_cast<Animator*>(animator)->UpdateState();
    return 0;
}

uint32_t HumanPoseJob(void* animator)
{
    static_cast<Animator*>(animator)->EvaluateHumanPose();
    return 0;
}

// The goal step: the goals set so far solved, then the skeleton the write hands to the transforms.
uint32_t HumanGoalJob(void* animator)
{
    Animator& a = *static_cast<Animator*>(animator);
    a.SolveHumanGoals();
    a.RetargetHumanPose();
    return 0;
}

uint32_t WriteJob(void* animator)
{
    static_cast<Animator*>(animator)->WritePose();
    return 0;
}

uint32_t LastWriteJob(void* animator)
{
    static_cast<Animator*>(animator)->WritePoseAndAnnounce();
    return 0;
}

// The controller is judged by the id of its reference alone.
bool ShouldBeListed(Animator& animator)
{
    GameObject* go = animator.GetGameObjectPtr();
    return animator.GetEnabled() && go != nullptr && go->IsActiveInHierarchy() &&
           animator.GetRuntimeAnimatorControllerReference().GetInstanceID() != 0;
}

} // namespace

// An animator of one pass, with what tells whether a script's step left it usable.
struct AnimatorUpdateManager::PassEntry
{
    Animator* animator;
    InstanceID id;
    float deltaTime;
    int level = 0;  // animators nested under another of the pass write after it
    bool usable = false;  // as the state pass last found it

    // Alive, and bound (an initialisation is attempted first when it is not).
    bool Bound() const
    {
        // Looks the id up without touching the pointer, which could already be freed.
        if (Object::IDToPointer(id) != animator)
            return false;
        if (!animator->IsInitialized())
            animator->Initialize();
        return animator->IsInitialized();
    }

    // Stricter than Bound and without side effects: it never initialises, and it also refuses
    // animators that are disabled or inactive. Used before script-facing calls.
    bool Usable() const
    {
        if (Object::IDToPointer(id) != animator || !animator->IsInitialized())
            return false;
        GameObject* go = animator->GetGameObjectPtr();
        return go != nullptr && go->IsActiveInHierarchy() && animator->GetEnabled();
    }
};

void AnimatorUpdateManager::Create()
{
    if (s_Manager != nullptr)
        return;
    s_Manager = new AnimatorUpdateManager();
    InstallAnimatorSamplingService(true);
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.AnimatorFixedPrePhysics = &FixedPrePhysics;
    hooks.AnimatorFixedPostPhysics = &FixedPostPhysics;
    hooks.AnimatorUpdatePre = &UpdatePre;
    hooks.AnimatorUpdatePost = &UpdatePost;
}

// The hooks stay installed; they find no manager and return.
void AnimatorUpdateManager::Destroy()
{
    if (s_Manager != nullptr)
        InstallAnimatorSamplingService(false);
    delete s_Manager;
    s_Manager = nullptr;
}

AnimatorUpdateManager* AnimatorUpdateManager::Get()
{
    return s_Manager;
}

// Does nothing for an animator already listed. The update mode picks the list here only, so after
// a change of mode the animator has to be removed and added again to move. Its position is stored
// in the animator, which spares RemoveAnimator a search.
void AnimatorUpdateManager::AddAnimator(Animator& animator)
{
    if (animator.IsInManagerList() || !ShouldBeListed(animator))
        return;
    if (animator.GetUpdateMode() == Animator::kUpdateAnimatePhysics)
    {
        animator.PhysicsListIndex() = static_cast<int>(m_Physics.size());
        m_Physics.push_back(&animator);
    }
    else
    {
        animator.NormalListIndex() = static_cast<int>(m_Normal.size());
        m_Normal.push_back(&animator);
    }
}

// Fills the gap with the last entry, so order is not kept: removing A from [A, B, C] leaves [C, B]
// and gives C index 0. Returns the former index in the normal list, -1 when it was not in it.
int AnimatorUpdateManager::RemoveAnimator(Animator& animator)
{
    const int former = animator.NormalListIndex();
    for (auto [list, index] : {std::pair{&m_Normal, &animator.NormalListIndex()},
                               std::pair{&m_Physics, &animator.PhysicsListIndex()}})
    {
        if (*index < 0)
            continue;
        // An index past the end is only reset, with the list left alone.
        if (static_cast<size_t>(*index) < list->size())
        {
            Animator* last = list->back();
            (*list)[static_cast<size_t>(*index)] = last;
            // When the animator is itself the last entry, there is no other index to correct.
            if (last != &animator)
                (list == &m_Normal ? last->NormalListIndex() : last->PhysicsListIndex()) = *index;
            list->pop_back();
        }
        *index = -1;
    }
    return former;
}

// At time scale 0 the scaled delta is 0, yet animators in unscaled mode must go on; the second
// condition lets the pass run for them.
bool AnimatorUpdateManager::ShouldUpdateAnimators(float deltaTime, float timeScale, float unscaledDeltaTime)
{
    return deltaTime > 0 || (std::fabs(timeScale) < 1e-6f && unscaledDeltaTime > 0);
}

float AnimatorUpdateManager::GetFrameDeltaTime() const
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetDeltaTime() : 0.0f;
}

void AnimatorUpdateManager::FixedPrePhysics()
{
    TimeManager* time = GetTimeManager();
    if (s_Manager == nullptr || s_Manager->m_Physics.empty() || time == nullptr || time->GetFixedDeltaTime() == 0)
        return;
    // A copy, because scripts run during the pass may add or remove animators and so change the
    // list being walked.
    const std::vector<Animator*> list = s_Manager->m_Physics;
    s_Manager->UpdateAnimators(list.data(), list.size(), time->GetFixedDeltaTime(), true, false, 0);
}

void AnimatorUpdateManager::FixedPostPhysics()
{
    TimeManager* time = GetTimeManager();
    if (s_Manager == nullptr || s_Manager->m_Physics.empty() || time == nullptr || time->GetFixedDeltaTime() == 0)
        return;
    const std::vector<Animator*> list = s_Manager->m_Physics;
    s_Manager->UpdateAnimators(list.data(), list.size(), time->GetFixedDeltaTime(), false, true, 0);
}

namespace
{
// One hook runs one pass: the state pass when statePass is true, otherwise the pose pass.
void RunNormalHook(bool statePass)
{
    AnimatorUpdateManager* manager = AnimatorUpdateManager::Get();
    TimeManager* time = GetTimeManager();
    if (manager == nullptr || manager->GetNormalList().empty() || time == nullptr)
        return;
    const float delta = time->GetDeltaTime();
    const float unscaled = static_cast<float>(time->GetUnscaledDeltaTime());
    if (!AnimatorUpdateManager::ShouldUpdateAnimators(delta, time->GetTimeScale(), unscaled))
        return;
    const std::vector<Animator*> list = manager->GetNormalList();
    manager->UpdateAnimators(list.data(), list.size(), delta, statePass, !statePass, unscaled);
}
} // namespace

void AnimatorUpdateManager::UpdatePre()
{
    RunNormalHook(true);
}

void AnimatorUpdateManager::UpdatePost()
{
    RunNormalHook(false);
}

// Runs the job on every entry and returns only when all are done, so each call is a barrier
// between stages. The entries must not be moved or resized meanwhile, since batches point into
// them.
void AnimatorUpdateManager::RunJobs(std::vector<PassEntry>& entries, uint32_t (*job)(void*))
{
    if (entries.empty())
        return;
    JobScheduler* jobs = GetJobScheduler();
    // A job per animator costs the scheduler as much as a small animator's
    // work: consecutive animators go together, about four batches a thread,
    // so a few heavy ones still spread over the workers.
    struct Batch
    {
        PassEntry* first;
        size_t count;
        uint32_t (*job)(void*);
    };
    const size_t threads = jobs ? static_cast<size_t>(jobs->GetWorkerCount()) + 1 : 1;
    // Rounded up: 100 animators and 3 workers make 4 threads and aim at 16 batches, so (100 + 15)
    // / 16 = 7 go in each, which gives 15 batches. Few animators get a batch each.
    const size_t perBatch = std::max<size_t>(1, (entries.size() + 4 * threads - 1) / (4 * threads));
    std::vector<Batch> batches;
    for (size_t i = 0; i < entries.size(); i += perBatch)
        batches.push_back({&entries[i], std::min(perBatch, entries.size() - i), job});
    const JobGroupID group = jobs ? jobs->BeginGroup(static_cast<int>(batches.size())) : kInvalidJobGroupID;
    // Without a scheduler or a group the same work runs here, one animator after another.
    if (group == kInvalidJobGroupID)
    {
        for (PassEntry& entry : entries)
            job(entry.animator);
        return;
    }
    // Jobs receive the address of their batch, so the vector is complete before the first is
    // submitted and must live until the wait below ends.
    for (Batch& batch : batches)
        jobs->SubmitJob(
            group,
            [](void* data) -> uint32_t {
                const Batch& b = *static_cast<Batch*>(data);
                for (size_t i = 0; i < b.count; ++i)
                    b.job(b.first[i].animator);
                return 0;
            },
            &batch, nullptr);
    jobs->WaitForGroup(group);
}

void AnimatorUpdateManager::UpdateAnimators(Animator* const* animators, size_t count, float deltaTime, bool statePass,
                                            bool posePass, float unscaledDeltaTime)
{
    const bool playing = IsApplicationPlaying();
    std::vector<PassEntry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        Animator* animator = animators[i];
        if (animator == nullptr)
            continue;
        // Outside play mode, unscaled animators take the ordinary delta too.
        const float delta =
            animator->GetUpdateMode() == Animator::kUpdateUnscaledTime && playing ? unscaledDeltaTime : deltaTime;
        // The id is taken now, while the animator is known to be alive, for the checks after
        // scripts have run.
        entries.push_back({animator, animator->GetInstanceID(), delta});
    }
    // With both passes asked for, the state pass comes first: the pose is evaluated from the state
    // it leaves.
    if (statePass)
        StatePass(entries);
    if (posePass)
        PosePass(entries, deltaTime);
}

void AnimatorUpdateManager::StatePass(std::vector<PassEntry>& entries)
{
    std::vector<PassEntry> pass;
    pass.reserve(entries.size());
    for (PassEntry& entry : entries)
    {
        if (!entry.Bound())
            continue;
        entry.animator->PrepareDeltaTime(entry.deltaTime);
        pass.push_back(entry);
    }
    RunJobs(pass, StateJob);
    // Scripts run from here on: each step checks that the animator is still
    // there and bound, unless nothing that may run one has run since its
    // last check.
    bool scripted = false;
    for (PassEntry& entry : pass)
    {
        entry.usable = entry.Usable();
        if (entry.usable && entry.animator->FireAnimationEvents())
            scripted = true;
    }
    for (PassEntry& entry : pass)
        if (scripted ? entry.Usable() : entry.usable)
            scripted = entry.animator->ApplyRootMotion() || scripted;
}

void AnimatorUpdateManager::RunWrites(std::vector<PassEntry>& entries, int deepest, uint32_t (*job)(void*))
{
    if (deepest == 0)
    {
        RunJobs(entries, job);
        return;
    }
    // A transform bound by two animators (one nested in the other) is never
    // written by two jobs at once: an animator writes one group after every
    // animator of the pass above it in the hierarchy.
    for (int level = 0; level <= deepest; ++level)
    {
        std::vector<PassEntry> group;
        for (const PassEntry& entry : entries)
            if (entry.level == level)
                group.push_back(entry);
        RunJobs(group, job);
    }
}

bool AnimatorUpdateManager::HumanStages(std::vector<PassEntry>& pass, int deepest)
{
    std::vector<PassEntry> humans;
    int layers = 0;
    for (const PassEntry& entry : pass)
        if (entry.animator->HasHumanStages())
        {
            humans.push_back(entry);
            layers = std::max(layers, entry.animator->GetControllerLayerCount());
        }
    if (humans.empty())
        return false;
    RunJobs(humans, HumanPoseJob);
    RunJobs(humans, HumanGoalJob);
    RunWrites(humans, deepest, WriteJob);
    // Each IK layer's scripts set goals on the pose the layers before them
    // solved, and read the bones as those layers left them: every layer that
    // sent "OnAnimatorIK" runs the goal step and the write again.
    for (int layer = 0; layer < layers; ++layer)
    {
        std::vector<PassEntry> ik;
        for (PassEntry& entry : humans)
            if (entry.Usable() && entry.animator->HasHumanStages() && entry.animator->LayerHasIKPass(layer) &&
                entry.animator->SendAnimatorIK(layer))
                ik.push_back(entry);
        // "OnAnimatorIK" may have destroyed or unbound an animator of the layer.
        ik.erase(std::remove_if(ik.begin(), ik.end(), [](const PassEntry& entry) { return !entry.Usable(); }),
                 ik.end());
        for (PassEntry& entry : ik)
            entry.animator->SetPoseFlags(true);
        RunJobs(ik, HumanGoalJob);
        RunWrites(ik, deepest, WriteJob);
    }
    return true;
}

void AnimatorUpdateManager::PosePass(std::vector<PassEntry>& entries, float deltaTime)
{
    std::vector<PassEntry> pass;
    pass.reserve(entries.size());
    for (PassEntry& entry : entries)
    {
        if (!entry.Bound() || !entry.animator->IsVisible())
            continue;
        entry.animator->SetPoseFlags(true);
        pass.push_back(entry);
    }
    int deepest = 0;
    // Most animators stand at the top of their hierarchy: then none nests in another.
    const bool anyParent = std::any_of(pass.begin(), pass.end(), [](const PassEntry& entry) {
        GameObject* go = entry.animator->GetGameObjectPtr();
        Transform* t = go ? go->GetTransformPtr() : nullptr;
        return t != nullptr && t->GetParent() != nullptr;
    });
    if (pass.size() > 1 && anyParent)
    {
        std::unordered_set<const Transform*> roots;
        for (const PassEntry& entry : pass)
            if (GameObject* go = entry.animator->GetGameObjectPtr())
                roots.insert(go->QueryComponent<Transform>());
        for (PassEntry& entry : pass)
        {
            GameObject* go = entry.animator->GetGameObjectPtr();
            Transform* t = go ? go->QueryComponent<Transform>() : nullptr;
            for (Transform* parent = t ? t->GetParent() : nullptr; parent; parent = parent->GetParent())
                if (roots.count(parent))
                    ++entry.level;
            deepest = std::max(deepest, entry.level);
        }
    }
    // "OnAnimatorIK" may have destroyed or unbound an animator of the pass.
    if (HumanStages(pass, deepest))
        pass.erase(std::remove_if(pass.begin(), pass.end(), [](const PassEntry& entry) { return !entry.Bound(); }),
                   pass.end());
    // The humans have written theirs: their write-needed flags are clear.
    // An animator nested in another announces after it, in the next group,
    // so no two jobs walk one transform.
    RunWrites(pass, deepest, LastWriteJob);
    // The jobs left the scene's change count alone: one change for all of them.
    if (!pass.empty())
        SceneChangeCount::Bump();
    for (PassEntry& entry : pass)
        if (Object::IDToPointer(entry.id) == entry.animator)
            entry.animator->FinishPose(deltaTime);
}
