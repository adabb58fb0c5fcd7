#pragma once
// The process-wide list keeper of the legacy Animation components: a frame
// list, updated once per frame, and a fixed list, updated in every fixed step
// with the fixed clock. The player loop reaches it through its legacy
// animation hook, which the time manager's fixed flag tells apart.
// Components join and leave through their own operations
// (Animation::AddToManager, RemoveFromManager, SetAnimatePhysics); the
// updater never decides membership.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"

class Animation;

class LegacyAnimationUpdater
{
public:
    typedef IntrusiveList<Animation> List;

    // Made at the class start-up of Animation, gone at its clean-up.
    static void Create();
    static void Destroy();
    // The player loop's hook.
    static void HookUpdate();

    // One pass over the list the time manager's state selects. A component
    // unlinked by another's update while it still waits is skipped; one linked
    // during the pass waits for the next.
    void Update();

    List& GetFrameList() { return m_FrameList; }
    List& GetFixedList() { return m_FixedList; }

private:
    List m_FrameList;
    List m_FixedList;
};

// Null outside the span between Create and Destroy.
LegacyAnimationUpdater* GetLegacyAnimationUpdater();
