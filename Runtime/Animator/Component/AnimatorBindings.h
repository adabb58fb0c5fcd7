#pragma once
// What an Animator's evaluated values are written to: the generic bindings
// (every transform channel, float and object-reference value of the
// controller's animation set bound to an object of the animator's hierarchy)
// and the avatar bindings (the transforms of the avatar's skeleton nodes).
//
//   GenericBindings* generic = CreateGenericBindings(*setBindings, root, avatar, controller, true);
//   ... each frame, after evaluation:
//   WriteTransformBindings(*generic, values, &root);      // in the write job
//   SendTransformChangedForAnimator(root, generic, avatarBindings);   // main thread
//   WriteFloatBindings(*generic, values);
//   WritePPtrBindings(*generic, values);
//   DestroyGenericBindings(generic);
//
// Both records watch their targets: a destroyed target is cleared from every
// entry, so later writes skip it. Creation, destruction and the float and
// object-reference writes run on the main thread; the transform writes touch
// only the bound transforms and may run in a job.

#include "Runtime/ObjectModel/Animation/CustomAnimationBinding.h"

#include <cstdint>
#include <vector>

class Object;
class RuntimeAllocator;
class Transform;
struct AnimationSetBindings;
struct AvatarConstant;
struct SkeletonPose;
struct ValueArray;

// One written transform channel: 1 position, 2 rotation, 3 scale.
struct BoundTransform
{
    uint32_t channel = 0;
    uint32_t ordinal = 0;  // the value slot among the set's channels of that type
    Transform* transform = nullptr;
};

struct GenericBindings
{
    std::vector<BoundTransform> transforms;  // the written channels (varying, then differing constants)
    int32_t rootPositionIndex = -1;          // ordinal of the channel that targets the root itself
    int32_t rootRotationIndex = -1;
    int32_t rootScaleIndex = -1;
    std::vector<GenericBoundValue> floats;   // per float slot; unbound: boundType kBoundNone
    std::vector<GenericBoundValue> pptrs;    // per int slot
    uint32_t transformChangeMask = 0;        // 3 per position or rotation channel, 11 per scale channel
    bool hasRectTransform = false;
    bool allConstantsDefault = false;        // constant skipping left every constant channel alone
    ValueArray* defaults = nullptr;          // the bound objects' own values, in the set's layout
    std::vector<int32_t> skeletonIndices;    // per avatar node: its position, rotation, scale slots (-1)
    std::vector<uint8_t> layerRootMotion;    // per layer: its mask lets the root-motion bone through
    std::vector<Object*> targets;            // each watched object once
};

// A transform kept under the root of an optimized character, placed at a
// bone's world pose after each write: the node named as the transform
// (skeletonIndex, -1 for none) or its skinned mesh's root bone (poseIndex).
struct ExposedTransform
{
    Transform* transform = nullptr;
    int32_t skeletonIndex = -1;
    int32_t poseIndex = -1;
};

struct AvatarBindings
{
    std::vector<Transform*> transforms;  // hierarchy form: per avatar skeleton node; null when not bound
    std::vector<ExposedTransform> exposed;  // optimized form
    uint32_t flags = 0;                  // 3 when any node is bound
    std::vector<Object*> targets;
};

// The hierarchy below root (root's path hash 0): per transform its path hash.
struct TransformPath
{
    uint32_t hash = 0;
    Transform* transform = nullptr;
};
void CollectTransformPaths(Transform& root, std::vector<TransformPath>& out);

// allowConstantSkipping leaves out the constant channels that equal the scene's values.
// The defaults live in allocator. Without hierarchy (an optimized character)
// only the root's own channels are written as
// transforms, the rest reach the skeleton pose; transform defaults are the
// avatar's pose, and a float or object-reference value binds to the kept
// transform named as its path's node (or still at its path).
GenericBindings* CreateGenericBindings(const AnimationSetBindings& set, Transform& root, const AvatarConstant* avatar,
                                       bool allowConstantSkipping, RuntimeAllocator& allocator,
                                       bool hasHierarchy = true);
void DestroyGenericBindings(GenericBindings* bindings, RuntimeAllocator& allocator);
// With hierarchy: the human's nodes and the ancestors of its first, by path.
// Without (root the avatar root): the exposed transforms, its direct children
// named as a node or carrying a skinned mesh whose root bone is one. Bound
// once: renaming or moving one afterwards changes nothing until the next binding.
AvatarBindings* CreateAvatarBindings(Transform& root, const AvatarConstant& avatar, bool hasHierarchy = true);
void DestroyAvatarBindings(AvatarBindings* bindings);

// Every bound channel but those of skip, straight into the transform fields
// with change bits, no notification and no scene change counted (the caller
// counts one on the main thread once the writing jobs are done).
void WriteTransformBindings(const GenericBindings& bindings, const ValueArray& values, const Transform* skip);
// The root's own channels, then its pending changes are sent.
void WriteRootTransformBindings(const GenericBindings& bindings, const ValueArray& values, Transform& root);
bool HasRootTransformBindings(const GenericBindings& bindings);
// Local position and rotation of every bound node from 1 (the root is root
// motion's), counted as WriteTransformBindings is.
void WriteAvatarSkeletonTransforms(const AvatarBindings& bindings, const SkeletonPose& pose);
// Every exposed transform at its bone's world position and rotation (main thread: notifies).
void WriteExposedTransforms(const AvatarBindings& bindings, const SkeletonPose& globalPose);
void WriteFloatBindings(const GenericBindings& bindings, const ValueArray& values);
void WritePPtrBindings(const GenericBindings& bindings, const ValueArray& values);
// Whether the bindings write transforms whose changes are announced.
bool NeedsTransformChangedForAnimator(const GenericBindings* generic, const AvatarBindings* avatar);
void SendTransformChangedForAnimator(Transform& root, const GenericBindings* generic, const AvatarBindings* avatar);

// The float and object-reference values of one evaluation copied out of its
// records, for a caller that releases those records before writing: the
// writes may run scripts (a game object activated, a component told of its
// changed value), which must not find stand-in records in place. Unwatched,
// so each entry keeps its target's instance ID and skips a target a script
// destroyed meanwhile.
struct BoundValueWrites
{
    struct Entry
    {
        GenericBoundValue bound;
        int32_t targetID = 0;
        float value = 0;
        int32_t reference = 0;
    };
    std::vector<Entry> floats;
    std::vector<Entry> pptrs;
};
void CopyBoundValueWrites(const GenericBindings& bindings, const ValueArray& values, BoundValueWrites& out);
// The floats, then the object references, as WriteFloatBindings and WritePPtrBindings write them.
void WriteBoundValueWrites(const BoundValueWrites& writes);

// The object-reference writes and float writes tell each changed target once
// per run of changes (load mode 16).
constexpr int kAnimationWriteLoadMode = 16;
