#pragma once
// The goal curves of a humanoid clip ("LeftFootT.x" … "RightHandQ.w") baked
// from its muscle and root curves over an avatar's human: at every key, and
// at the clip's frame rate between, the pose is retargeted onto the human
// and each limb's end read back in human scales. Target matching and foot
// IK read these curves, so a clip described with muscles only still knows
// where its hands and feet are.
//
//   AddHumanGoalCurves(clip, *avatar, &error);   // before the muscle clip is made

#include <string>

class AnimationClip;
class Avatar;

namespace databuilder
{
// Adds the seven curves of each goal the clip has no curve of; a goal the
// clip names any curve of keeps what it was given. False with the reason
// in error when the avatar is no humanoid.
bool AddHumanGoalCurves(AnimationClip& clip, const Avatar& avatar, std::string* error);
} // namespace databuilder
