#pragma once
// Builds an Avatar from a transform hierarchy: a generic avatar describes the
// hierarchy only (skeleton, reference poses, path hashes, an optional
// root-motion bone); a humanoid one also maps it onto the human body by a
// HumanDescription, checks the mapping and sets up the Human with its hands.
//
//   EngineString error = AvatarBuilder::BuildAvatar(avatar, rootGameObject, description,
//                                                   AvatarBuilder::kHumanoid, AvatarBuilder::kSkeletonBonesOnly);
//   if (!error.empty()) ErrorString(error.c_str());    // the avatar is left as it was
//
// The data builder, which has no scene, describes the hierarchy itself
// (AvatarHierarchy) and calls the same build. Main thread only; the builder
// keeps no state between calls.

#include "Runtime/AnimationClips/MuscleClip/Xform.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstdint>
#include <map>
#include <vector>

class Avatar;
class GameObject;
class Transform;
class RuntimeAllocator;
struct Skeleton;
struct SkeletonPose;
struct Human;

// A human bone's limit as a description gives it (degrees); used only when modified.
struct HumanLimit
{
    float m_Min[3] = {0, 0, 0};
    float m_Max[3] = {0, 0, 0};
    float m_Center[3] = {0, 0, 0};
    float m_AxisLength = 0;
    bool m_Modified = false;  // the custom-limit flag
};

struct HumanBone
{
    EngineString m_BoneName;   // the transform's name
    EngineString m_HumanName;  // one of the 54 human bone names
    HumanLimit m_Limit;
};

struct SkeletonBone
{
    EngineString m_Name;
    float4 m_Position{0, 0, 0, 0};
    float4 m_Rotation{0, 0, 0, 1};
    float4 m_Scale{1, 1, 1, 1};
    int32_t m_TransformModified = 0;
};

struct HumanDescription
{
    std::vector<HumanBone> m_Human;
    std::vector<SkeletonBone> m_Skeleton;
    float m_ArmTwist = 0.5f;
    float m_ForeArmTwist = 0.5f;
    float m_UpperLegTwist = 0.5f;
    float m_LegTwist = 0.5f;
    float m_ArmStretch = 0.05f;
    float m_LegStretch = 0.05f;
    float m_FeetSpacing = 0;
    EngineString m_RootMotionBoneName;  // generic avatars only
};

// A transform hierarchy below (and including) an avatar's root, in depth-first
// pre-order with children in child order: what the builder reads of the scene.
struct AvatarHierarchy
{
    struct Node
    {
        EngineString name;
        int32_t parent = -1;  // index in nodes; -1 for the root
        xform local;          // local position, rotation and scale
    };
    std::vector<Node> nodes;
    EngineString rootPath;  // the root's path from the top of its hierarchy, "" at the top
    bool rootHasParent = false;
    EngineString rootParentName;

    // The hierarchy under a transform, as the scene holds it.
    static AvatarHierarchy FromTransform(Transform& root);
};

namespace AvatarBuilder
{
enum AvatarType
{
    kGeneric = 2,
    kHumanoid = 3,
};
enum BuildFlags
{
    kPoseFromTransforms = 0x1,     // the low byte
    kSkeletonBonesOnly = 0x100,    // the second byte
};

// One collected transform.
struct NamedTransform
{
    EngineString name;
    EngineString path;  // from the hierarchy's top, exclusive, joined by "/"
    int32_t node;       // index in the hierarchy
};
typedef std::vector<NamedTransform> NamedTransforms;
typedef std::map<uint32_t, EngineString> PathHashMap;

// Empty on success, else "AvatarBuilder '<root name>': <reason>"; a failed build leaves the avatar as it was.
EngineString BuildAvatar(Avatar& avatar, GameObject& root, const HumanDescription& description, int32_t avatarType,
                         uint32_t flags);
EngineString BuildAvatar(Avatar& avatar, const AvatarHierarchy& hierarchy, const char* rootName,
                         const HumanDescription& description, int32_t avatarType, uint32_t flags);

// The steps, for tests.
void CollectTransforms(const AvatarHierarchy& hierarchy, NamedTransforms& out, const std::vector<EngineString>& filter);
bool ValidateHumanDescription(const HumanDescription& description, EngineString& reason);
bool ValidateHumanHierarchy(const HumanDescription& description, const AvatarHierarchy& hierarchy,
                            const NamedTransforms& transforms, EngineString& reason);
uint32_t HashPath(PathHashMap& map, const EngineString& path);
} // namespace AvatarBuilder
