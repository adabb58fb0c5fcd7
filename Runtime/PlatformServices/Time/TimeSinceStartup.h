#pragma once
// The engine's real-time clock: seconds since its own first call, from the
// high-resolution performance counter (the millisecond multimedia timer where
// there is none). The first call returns exactly 0.

double GetTimeSinceStartup();
