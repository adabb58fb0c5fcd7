#pragma once
// Allocated view identifiers come in batches of consecutive numbers: batch k
// covers k * batch size to k * batch size + batch size - 1, except batch 0,
// which starts at 1 (0 is the unassigned identifier). The server keeps the
// owner of every batch it gave out; a client keeps the batches it received.
// Each peer allocates from its free ranges, in the order they came:
//
//   ViewIDBatchAllocator ids;                 // batch size 50, minimum 100
//   ids.AddOwnBatch(ids.AddBatchOwner(0));    // the server keeps batch 0
//   NetworkViewID first = ids.AllocateViewID();  // AllocatedID: 1
//
// Identifiers are never given back: a destroyed view's number stays used.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Networking/Core/NetworkViewID.h"

class ViewIDBatchAllocator
{
public:
    ViewIDBatchAllocator();

    // Starts over: the four values stored, no batches, no free range, none requested.
    void Clear(int batchSize, int minimumFree, int serverPlayer, int ownPlayer);
    // The next identifier of the first free range; unassigned when none is left.
    NetworkViewID AllocateViewID();
    // Server: a new batch for player; its number.
    int AddBatchOwner(int player);
    // Client: a batch the server gave this peer.
    void AddReceivedBatch(int batch);
    // Server: a batch it keeps for itself.
    void AddOwnBatch(int batch);
    // How many whole batches to ask for so that the free identifiers (those
    // requested counted in) reach the minimum.
    int BatchesToRequest() const;
    // The player owning the identifier's batch (scene identifiers belong to
    // the server); -1 when this server gave no such batch.
    int FindOwner(const NetworkViewID& viewID) const;

    int GetBatchSize() const { return m_BatchSize; }
    // Server: how many batches it gave out (its own included).
    size_t GetBatchOwnerCount() const { return m_BatchOwners.size(); }
    int GetMinimumFree() const { return m_MinimumFree; }
    void SetMinimumFree(int minimum) { m_MinimumFree = minimum; }
    int GetRequestedBatches() const { return m_RequestedBatches; }
    void SetRequestedBatches(int count) { m_RequestedBatches = count; }
    int GetOwnPlayer() const { return m_OwnPlayer; }

private:
    struct FreeRange
    {
        uint32_t first;
        uint32_t count;
    };
    void AddRange(int batch);

    dynamic_array<int> m_BatchOwners;
    dynamic_array<int> m_OwnBatches;
    dynamic_array<FreeRange> m_FreeRanges;
    int m_BatchSize;
    int m_MinimumFree;
    int m_RequestedBatches;
    int m_OwnPlayer;
    int m_ServerPlayer;
};
