#pragma once
// The passes of the delayed-call manager. A call carries a mode mask and runs
// only in passes whose mask shares a bit with it. The manager lives with the
// scripting bridge; the mask is here because the object model queues delayed
// destruction through its scripting services.
//
//   CallDelayed(&Resume, id, 0.0f, data, 0.0f, &Free, kRunAfterUpdate | kWaitForNextFrame);

enum DelayedCallMode : int
{
    kRunAfterFixedStep = 1,  // the pass at the end of each fixed step
    kRunAfterUpdate = 2,     // the passes after the Update list and after the LateUpdate list
    kRunAfterInput = 4,      // the pass at the start of the frame, after input
    kWaitForNextFrame = 8,   // not a pass: the call may not run in the frame it was registered (or repeated) in
    kRunAfterLevelLoad = 16, // the pass once a loaded level is integrated; no engine call registers for it
    kRunAtEndOfFrame = 32,   // the pass at the end of the frame
    // The masks the engine's registrations use.
    kRunDynamicFrameRate = kRunAfterFixedStep | kRunAfterUpdate,
    kRunStartupFrame = kRunAfterFixedStep | kRunAfterUpdate | kRunAfterInput,
};

constexpr DelayedCallMode operator|(DelayedCallMode a, DelayedCallMode b)
{
    return static_cast<DelayedCallMode>(static_cast<int>(a) | static_cast<int>(b));
}
