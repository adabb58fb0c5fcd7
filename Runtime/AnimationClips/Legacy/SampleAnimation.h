#pragma once
// Posing a game object's hierarchy from one clip at one time, without an
// Animation component: what scripts reach through GameObject.SampleAnimation.
//
//   SampleAnimationOnGameObject(gameObject, clip, 0.5f, clip.GetWrapMode());
//
// An Animator on the game object samples first (through AnimatorSamplingService);
// otherwise, or when it declines, each curve of two keys or more is bound by
// its path below the game object and written once. Nothing is logged for
// curves that name nothing.

#include "Runtime/CoreServices/Modules/Service.h"

class AnimationClip;
class GameObject;

void SampleAnimationOnGameObject(GameObject& gameObject, AnimationClip& clip, float time, int wrapMode);

// The Animator's part of sampling a clip onto its game object, installed by
// the animator's library. Without it no game object has an Animator to ask.
class AnimatorSamplingService : public Service<AnimatorSamplingService>
{
public:
    static constexpr const char* kServiceName = "animator";
    static constexpr const char* kMissingText =
        "Animators are not built into this player: GameObject.SampleAnimation poses an object with an Animator "
        "straight from the clip's curves";
    virtual ~AnimatorSamplingService() = default;
    // True when the game object's Animator sampled the clip at the (wrapped) time.
    virtual bool SampleAnimation(GameObject&, AnimationClip&, float)
    {
        ReportMissing("SampleAnimation");
        return false;
    }
};
