/*
 * Hands out view identifiers from numbered batches and tells which player owns one. Batch n covers
 * the identifiers from n times the batch size up to the next batch, so a division leads back from
 * an identifier to its batch. A peer that has received batches looks for owners among those;
 * otherwise the table filled by AddBatchOwner answers.
 */
#include "Runtime/Networking/Core/ViewIDBatchAllocator.h"

#include <algorithm>

ViewIDBatchAllocator::ViewIDBatchAllocator()
    : m_BatchOwners(kMemNetwork), m_OwnBatches(kMemNetwork), m_FreeRanges(kMemNetwork), m_BatchSize(50),
      m_MinimumFree(100), m_RequestedBatches(0), m_OwnPlayer(-1), m_ServerPlayer(0)
{
}

// Batch numbers mean nothing under another batch size, so the lists are emptied along with the
// change.
void ViewIDBatchAllocator::Clear(int batchSize, int minimumFree, int serverPlayer, int ownPlayer)
{
    m_BatchSize = batchSize;
    m_MinimumFree = minimumFree;
    m_ServerPlayer = serverPlayer;
    m_OwnPlayer = ownPlayer;
    m_BatchOwners.clear();
    m_OwnBatches.clear();
    m_FreeRanges.clear();
    m_RequestedBatches = 0;
}

NetworkViewID ViewIDBatchAllocator::AllocateViewID()
{
    if (m_FreeRanges.empty())
        return NetworkViewID::GetUnassignedViewID();
    FreeRange& range = m_FreeRanges[0];
    const NetworkViewID viewID = NetworkViewID::MakeAllocated(range.first);
    ++range.first;
    // Used-up ranges are removed and AddRange adds no empty one, so the first range can serve
    // whenever there is one.
    if (--range.count == 0)
        m_FreeRanges.erase(m_FreeRanges.begin());
    return viewID;
}

int ViewIDBatchAllocator::AddBatchOwner(int player)
{
    m_BatchOwners.push_back(player);
    return static_cast<int>(m_BatchOwners.size()) - 1;
}

void ViewIDBatchAllocator::AddReceivedBatch(int batch)
{
    // Kept after its identifiers are used up, so that FindOwner still knows them as own.
    m_OwnBatches.push_back(batch);
    AddRange(batch);
}

void ViewIDBatchAllocator::AddOwnBatch(int batch)
{
    AddRange(batch);
}

void ViewIDBatchAllocator::AddRange(int batch)
{
    // A batch size below 1 or a batch past the identifiers' range gives nothing to allocate.
    if (m_BatchSize <= 0 || batch < 0)
        return;
    // In 64 bits, since batch 85899345 of size 50 would end at 4294967300, past the 32-bit range,
    // and is refused.
    const uint64_t first = uint64_t(batch) * uint64_t(m_BatchSize);
    if (first + uint64_t(m_BatchSize) > 0x100000000ull)
        return;
    FreeRange range{static_cast<uint32_t>(first), static_cast<uint32_t>(m_BatchSize)};
    // Identifier 0 is the unassigned one, whoever holds batch 0.
    if (batch == 0)
    {
        range.first = 1;
        range.count = static_cast<uint32_t>(m_BatchSize - 1);
    }
    if (range.count > 0)
        m_FreeRanges.push_back(range);
}

int ViewIDBatchAllocator::BatchesToRequest() const
{
    int64_t free = 0;
    for (const FreeRange& range : m_FreeRanges)
        free += range.count;
    free += int64_t(m_BatchSize) * m_RequestedBatches;
    if (free >= m_MinimumFree || m_BatchSize <= 0)
        return 0;
    // Rounds up: with 30 free, a minimum of 100 and size 50, 69 / 50 + 1 = 2. Batches already
    // requested count as free, so they are not asked for twice.
    return static_cast<int>((int64_t(m_MinimumFree) - free - 1) / m_BatchSize + 1);
}

int ViewIDBatchAllocator::FindOwner(const NetworkViewID& viewID) const
{
    if (viewID.IsSceneID())
        return m_ServerPlayer;
    if (m_BatchSize <= 0)
        return -1;
    const uint32_t batch = viewID.m_ID / static_cast<uint32_t>(m_BatchSize);
    if (m_OwnBatches.empty())
        return batch < m_BatchOwners.size() ? m_BatchOwners[batch] : -1;
    const bool own = std::find(m_OwnBatches.begin(), m_OwnBatches.end(), static_cast<int>(batch)) != m_OwnBatches.end();
    // A received batch list names no other players, so whatever is not own is put down to the
    // server.
    return own ? m_OwnPlayer : m_ServerPlayer;
}
