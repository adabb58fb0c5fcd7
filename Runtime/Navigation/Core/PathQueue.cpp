/*
 * Runs path searches one after another on the single m_Query and holds each outcome until it is
 * collected or ages out. Request fills a free slot with status 0; Update begins its search, spends
 * iterations on it and stores the path in the slot's own buffer; GetPathResult copies that out and
 * frees the slot. m_QueueHead stays put when the budget runs out, so an unfinished search resumes
 * before the shared query begins another.
 */
#include "Runtime/Navigation/Core/PathQueue.h"

#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/PathSearchSnapshot.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"

#include <cstring>

PathQueue::PathQueue() : m_NextHandle(1), m_MaxPathSize(0), m_QueueHead(0), m_Query(nullptr), m_Nav(nullptr)
{
    for (Slot& slot : m_Slots)
    {
        // Zeroing also wipes what the filter's constructor set, so the filter is assigned again
        // afterwards.
        std::memset(static_cast<void*>(&slot), 0, sizeof(slot));
        slot.filter = QueryFilter();
    }
}

PathQueue::~PathQueue()
{
    Purge();
}

void PathQueue::Purge()
{
    DestroyNavMeshQuery(m_Query);
    m_Query = nullptr;
    for (Slot& slot : m_Slots)
    {
        NAV_FREE(slot.path);
        slot.path = nullptr;
        DestroySnapshotHolder(slot.snapshot);
        // Has to be null before FreeSlot, which would otherwise hand the destroyed holder to
        // ClearSnapshot.
        slot.snapshot = nullptr;
        FreeSlot(slot);
    }
    m_MaxPathSize = 0;
    m_QueueHead = 0;
}

bool PathQueue::Init(int maxPathSize, int maxSearchNodes, const TiledNavMesh* nav)
{
    Purge();
    if (maxPathSize < 1)
        return false;
    m_Query = CreateNavMeshQuery(nav, maxSearchNodes);
    if (m_Query == nullptr)
        return false;
    m_Nav = nav;
    m_MaxPathSize = maxPathSize;
    for (Slot& slot : m_Slots)
    {
        slot.path = NAV_ALLOC_ARRAY(PolyRef, NavArrayBytes(std::uint64_t(maxPathSize), sizeof(PolyRef)));
        if (slot.path == nullptr)
        {
            Purge();
            return false;
        }
    }
    m_QueueHead = 0;
    return true;
}

std::int32_t PathQueue::NextHandle(std::int32_t current)
{
    // The addition is unsigned because signed overflow is undefined: 2147483647 goes on to
    // -2147483648, and the count climbs back to -1.
    const std::int32_t next = std::int32_t(std::uint32_t(current) + 1u);
    return next == 0 ? 1 : next;
}

void PathQueue::FreeSlot(Slot& slot)
{
    slot.handle = 0;
    slot.status = 0;
    slot.npath = 0;
    slot.keepAlive = 0;
    // The holder is emptied but kept, like the path buffer, for the slot's next request.
    ClearSnapshot(slot.snapshot);
}

PathQueue::Slot* PathQueue::FindSlot(std::int32_t handle)
{
    return const_cast<Slot*>(static_cast<const PathQueue*>(this)->FindSlot(handle));
}

const PathQueue::Slot* PathQueue::FindSlot(std::int32_t handle) const
{
    // Free slots carry handle 0, so without this test 0 would match one of them.
    if (handle == 0)
        return nullptr;
    for (const Slot& slot : m_Slots)
        if (slot.handle == handle)
            return &slot;
    return nullptr;
}

std::int32_t PathQueue::Request(PolyRef startRef, PolyRef endRef, const float* startPos, const float* endPos,
                                const QueryFilter& filter, bool snapshot)
{
    if (m_Query == nullptr)
        return 0;
    for (Slot& slot : m_Slots)
    {
        if (slot.handle != 0)
            continue;
        slot.handle = m_NextHandle;
        m_NextHandle = NextHandle(m_NextHandle);
        slot.startRef = startRef;
        slot.endRef = endRef;
        VecCopy(slot.startPos, startPos);
        VecCopy(slot.endPos, endPos);
        slot.filter = filter;
        slot.snapshotFlag = snapshot ? 1 : 0;
        slot.status = 0;
        slot.npath = 0;
        slot.keepAlive = 0;
        slot.changeCounter = 0;
        ClearSnapshot(slot.snapshot);
        return slot.handle;
    }
    return 0;
}

void PathQueue::Update(int maxIters)
{
    if (m_Query == nullptr)
        return;
    int iterLeft = maxIters;
    for (int i = 0; i < kSlotCount; ++i)
    {
        Slot& slot = m_Slots[m_QueueHead % kSlotCount];
        if (slot.handle == 0)
        {
            ++m_QueueHead;
            continue;
        }
        // A finished slot ages by one each time the loop reaches it: keepAlive 1 and 2 keep the
        // result, 3 exceeds kKeepAlive and frees it. A search that uses up the budget earlier in
        // the round delays this.
        if (NavStatusSucceeded(slot.status) || NavStatusFailed(slot.status))
        {
            // Not collected in time: the result goes.
            if (++slot.keepAlive > kKeepAlive)
                FreeSlot(slot);
            ++m_QueueHead;
            continue;
        }
        if (slot.status == 0)
        {
            slot.status = m_Query->BeginPathSearch(slot.startRef, slot.endRef, slot.startPos, slot.endPos, &slot.filter);
            slot.changeCounter = m_Nav->GetChangeCounter();
        }
        if (NavStatusIsInProgress(slot.status))
        {
            int done = 0;
            slot.status = m_Query->UpdatePathSearch(iterLeft, &done);
            iterLeft -= done;
        }
        if (NavStatusSucceeded(slot.status))
        {
            slot.status = m_Query->EndPathSearch(slot.path, &slot.npath, m_MaxPathSize);
            if (slot.snapshotFlag)
            {
                if (slot.snapshot == nullptr)
                    slot.snapshot = CreateSnapshotHolder();
                // Taken now, while the query still holds this search; the next slot's
                // BeginPathSearch would replace it.
                CaptureSnapshot(slot.snapshot, slot.startRef, slot.endRef, slot.startPos, slot.endPos, m_Query);
            }
        }
        // The budget is spent: this slot goes on first next time.
        if (iterLeft <= 0)
            break;
        ++m_QueueHead;
    }
}

NavStatus PathQueue::GetRequestStatus(std::int32_t handle) const
{
    const Slot* slot = FindSlot(handle);
    return slot ? slot->status : NavStatusFailure;
}

NavStatus PathQueue::GetPathResult(std::int32_t handle, PolyRef* path, int* npath, std::uint32_t* changeCounter,
                                   PathSearchSnapshotHolder* snapshotHolder, int maxPath)
{
    Slot* slot = FindSlot(handle);
    if (slot == nullptr)
        return NavStatusFailure;
    // Success from here on says only that the handle was found. How the search ended has to be
    // read through GetRequestStatus beforehand, since collecting clears the status.
    slot->handle = 0;
    slot->status = 0;
    const int count = slot->npath < maxPath ? slot->npath : (maxPath > 0 ? maxPath : 0);
    if (count > 0)
        std::memcpy(path, slot->path, sizeof(PolyRef) * std::size_t(count));
    *npath = count;
    if (changeCounter)
        *changeCounter = slot->changeCounter;
    if (snapshotHolder)
        CopySnapshot(snapshotHolder, slot->snapshot);
    FreeSlot(*slot);
    return NavStatusSuccess;
}

void PathQueue::SetHeightProvider(const HeightProvider* provider)
{
    // The provider is given to the present query only. Init makes a new one, so it has to be set
    // again after that.
    if (m_Query)
        m_Query->SetHeightProvider(provider);
}

void PathQueue::InvalidateRequest(std::int32_t handle)
{
    Slot* slot = FindSlot(handle);
    // A request not yet started is left alone, since Update records the counter when its search
    // begins and would overwrite the 0.
    if (slot && NavStatusIsInProgress(slot->status))
        slot->changeCounter = 0;
}
