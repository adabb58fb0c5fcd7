#pragma once
// Finding an avatar's skeleton in a transform hierarchy. A path hash is the
// CRC-32 of a transform's path below a root ("Hips/Spine"), built
// incrementally: a path state starts at Crc32Start(), appending a name feeds
// "/" first unless the state is still the start, and the hash is the
// finished (inverted) state. Skeleton node IDs are path hashes; an avatar's
// "m_SkeletonNameIDArray" holds the hashes of the names alone.
//
//   Transform* root = FindAvatarRoot(*constant.m_AvatarSkeleton, constant.m_SkeletonNameIDArray.data.Get(),
//                                     *animatorTransform, hasTransformHierarchy);
//
// Main thread only; no state is kept between calls.

#include <cstdint>
#include <vector>

class Transform;
struct Skeleton;

// The state after appending name to state.
uint32_t AppendPathName(uint32_t state, const char* name);

// The child of parent whose path (parentState + its name) hashes to wanted,
// trying the children from position start on (wrapping), so that children
// stored in skeleton order match at the first try; writes its path state.
Transform* FindTransformByPathHash(Transform& parent, uint32_t parentState, uint32_t wanted, uint32_t& childState,
                                   int start);
// The skeleton nodes below node that are found, level by level, below transform.
int CountSkeletonMatches(Transform& transform, const Skeleton& skeleton, int node, uint32_t nodeState);
// The (direct child, name hash) pairs whose hashes agree; nameHashes holds one entry per node.
int CountNameMatches(Transform& transform, const Skeleton& skeleton, const uint32_t* nameHashes);
// transform and its descendants, a transform before its children.
void CollectHierarchy(Transform& transform, std::vector<Transform*>& out);
// The candidate at or below root under which the skeleton is found best (by
// paths, or by names when matchPaths is false); null when nothing matches.
Transform* FindAvatarRoot(const Skeleton& skeleton, const uint32_t* nameHashes, Transform& root, bool matchPaths);
