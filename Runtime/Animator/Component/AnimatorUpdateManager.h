#pragma once
// The animators' update lists and their four frame hooks: the physics list
// runs in every fixed step (state pass after the scripts' FixedUpdate, pose
// pass after the physics steps), the normal list once a frame (state pass
// after the scripts' Update, pose pass after legacy animation). Each pass
// runs one job group per stage, one job per animator, on the JobScheduler;
// the main thread fires events, applies root motion and writes values
// between the stages.
//
//   AnimatorUpdateManager::Get()->UpdateAnimators(&animator, 1, dt, true, true, 0); // Animator.Update
//
// Created with the Animator class, destroyed with it; main thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

class Animator;

// GameObject.SampleAnimation asks an object's Animator first while this is installed.
void InstallAnimatorSamplingService(bool install);

class AnimatorUpdateManager
{
public:
    // Creates the manager and fills the player loop's animator slots.
    static void Create();
    static void Destroy();
    static AnimatorUpdateManager* Get();

    // Joins the list of its update mode when enabled, active and holding a controller reference.
    void AddAnimator(Animator& animator);
    // Leaves every list it is in; the former normal-list index.
    int RemoveAnimator(Animator& animator);
    const std::vector<Animator*>& GetNormalList() const { return m_Normal; }
    const std::vector<Animator*>& GetPhysicsList() const { return m_Physics; }

    // One pass over the animators.
    void UpdateAnimators(Animator* const* animators, size_t count, float deltaTime, bool statePass, bool posePass,
                         float unscaledDeltaTime);

    // The frame's delta time as the normal hooks see it.
    float GetFrameDeltaTime() const;
    // True when the normal hooks run this frame: time passes, or the game is paused by a zero time scale.
    static bool ShouldUpdateAnimators(float deltaTime, float timeScale, float unscaledDeltaTime);

    // The hooks (public for tests).
    static void FixedPrePhysics();
    static void FixedPostPhysics();
    static void UpdatePre();
    static void UpdatePost();

private:
    struct PassEntry;
    void StatePass(std::vector<PassEntry>& entries);
    void PosePass(std::vector<PassEntry>& entries, float deltaTime);
    // A human's pose, its goal step and write, then each "OnAnimatorIK" layer's goal step and write.
    // False when the pass holds no human (and no script ran).
    bool HumanStages(std::vector<PassEntry>& pass, int deepest);
    // The write jobs, one group per nesting level up to the deepest.
    void RunWrites(std::vector<PassEntry>& entries, int deepest, uint32_t (*job)(void*));
    void RunJobs(std::vector<PassEntry>& entries, uint32_t (*job)(void*));

    std::vector<Animator*> m_Normal;
    std::vector<Animator*> m_Physics;
};
