#pragma once

// The processor-capability flag that picks the 4-wide vector paths of the math
// code. It starts from what the processor reports, so code running before the
// start-up check (static initialisers) already takes the fast path; start-up
// may record its own finding, and forcing it off selects the scalar twins.
bool CPUSupportsSSE2();
bool IsVectorMathEnabled();
void SetVectorMathEnabled(bool enabled);
