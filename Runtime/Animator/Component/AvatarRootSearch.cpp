/*
 * Scores each transform at or below a given root by how much of a skeleton is found beneath it,
 * and returns the best one. Path scoring walks the skeleton and the hierarchy together: each
 * matched child passes its CRC state down, so a full path is never rebuilt. Name scoring looks
 * only at the direct children of a candidate and ignores depth.
 */
#include "Runtime/Animator/Component/AvatarRootSearch.h"

#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <cstring>

uint32_t AppendPathName(uint32_t state, const char* name)
{
    if (state != Crc32Start())
        state = Crc32Update(state, "/", 1);
    // A null name feeds no characters, though a separator may already have been added.
    return name ? Crc32Update(state, name, std::strlen(name)) : state;
}

Transform* FindTransformByPathHash(Transform& parent, uint32_t parentState, uint32_t wanted, uint32_t& childState,
                                   int start)
{
    const int count = parent.GetChildrenCount();
    if (count == 0)
        return nullptr;
    // The search starts at a wrapped position: with 3 children and start 4 it tries children 1, 2,
    // 0. A negative start begins at 0.
    const int first = start >= 0 ? start % count : 0;
    for (int i = 0; i < count; ++i)
    {
        Transform* child = parent.GetChild((i + first) % count);
        if (child == nullptr)
            continue;
        const uint32_t state = AppendPathName(parentState, child->GetName());
        if (Crc32Finish(state) == wanted)
        {
            // Written only on a match, so a caller must not use the state after a null result.
            childState = state;
            return child;
        }
    }
    return nullptr;
}

int CountSkeletonMatches(Transform& transform, const Skeleton& skeleton, int node, uint32_t nodeState)
{
    const Node* nodes = skeleton.m_Node.Get();
    const uint32_t* ids = skeleton.m_ID.Get();
    int sum = 0;
    int matched = 0;
    // Children follow their parent in the node array; the last child of node
    // is the last node whose parent is node.
    for (uint32_t i = uint32_t(node) + 1; i < skeleton.m_Count; ++i)
    {
        if (nodes[i].m_ParentId != node)
            continue;
        uint32_t state = 0;
        // The number of siblings found so far is the expected position of the next one, which
        // usually saves hashing the other children again.
        if (Transform* child = FindTransformByPathHash(transform, nodeState, ids[i], state, matched))
        {
            // Only a found child is searched further. If "Hips" is missing, nothing below it in
            // the skeleton adds to the sum.
            sum += 1 + CountSkeletonMatches(*child, skeleton, int(i), state);
            ++matched;
        }
    }
    return sum;
}

int CountNameMatches(Transform& transform, const Skeleton& skeleton, const uint32_t* nameHashes)
{
    if (nameHashes == nullptr)
        return 0;
    int sum = 0;
    const int count = transform.GetChildrenCount();
    for (int c = 0; c < count; ++c)
    {
        Transform* child = transform.GetChild(c);
        if (child == nullptr)
            continue;
        const uint32_t hash = ComputeCRC32String(child->GetName());
        for (uint32_t i = 0; i < skeleton.m_Count; ++i)
            if (nameHashes[i] == hash)
                ++sum;
    }
    return sum;
}

void CollectHierarchy(Transform& transform, std::vector<Transform*>& out)
{
    out.push_back(&transform);
    const int count = transform.GetChildrenCount();
    for (int c = 0; c < count; ++c)
        if (Transform* child = transform.GetChild(c))
            CollectHierarchy(*child, out);
}

Transform* FindAvatarRoot(const Skeleton& skeleton, const uint32_t* nameHashes, Transform& root, bool matchPaths)
{
    std::vector<Transform*> candidates;
    candidates.reserve(size_t(skeleton.m_Count) * 2);
    CollectHierarchy(root, candidates);
    Transform* best = nullptr;
    int bestScore = 0;
    const size_t count = candidates.size();
    for (size_t k = 0; k < count; ++k)
    {
        Transform& candidate = *candidates[k];
        const int score = matchPaths ? CountSkeletonMatches(candidate, skeleton, 0, Crc32Start())
                                     : CountNameMatches(candidate, skeleton, nameHashes);
        // Strictly greater, so on a tie the earlier candidate wins, and a parent comes before its
        // descendants.
        if (score > bestScore)
        {
            bestScore = score;
            best = &candidate;
        }
        // A later candidate has fewer transforms below it than there are
        // candidates left, so it cannot score more.
        if (best && size_t(bestScore) >= count - k - 1)
            break;
    }
    return best;
}
