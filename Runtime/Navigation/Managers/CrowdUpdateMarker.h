#pragma once
// The timing context the navigation manager hands every crowd update: the
// player times nothing, so both timers do nothing (a profiler would fill
// them in).

#include "Runtime/Navigation/Core/CrowdManager.h"

class CrowdUpdateMarker : public CrowdTimingContext
{
public:
    void StartTimer(int /*timerId*/) override {}
    void StopTimer(int /*timerId*/) override {}
};
