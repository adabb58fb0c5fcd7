#pragma once
// One frame of the game, the frame-rate limit, presentation, the pause state,
// the application messages and the quit negotiation. Main thread only.
//
// The message loop calls PlayerLoop once per idle pass. PlayerLoop.cpp reads
// top to bottom in the order a frame runs: the player shell calls each
// subsystem directly, the modules a build may lack come in through
// PlayerLoopHooks, and a subsystem this player does not have yet is a named
// call of Engine/PendingSubsystems.h.

class TimeManager;

// One frame. False only when the frame was skipped because the device is lost
// (and could not be reset); a re-entrant call logs and returns true at once.
bool PlayerLoop(bool batchMode);

// The frame-rate limit (the quality level's vertical sync, else the target
// frame rate; 1 to 1000 frames per second), then the time manager's update.
void UpdateTimeAndFrameLimit();
// The frame rate UpdateTimeAndFrameLimit limits to.
float GetFrameRateLimit();

// Rendering and presentation.
bool DeviceReadyForRendering();
void RenderFrame(bool presentNow);
void FinishFrame(bool presentNow);
void PresentFrame();
// The last frame again, for a window uncovered while the game is paused.
void RepaintPausedFrame();
void PresentForDelay(int presentationDelay);
// A rendered frame waits for presentation.
bool IsFrameWaitingForPresentation();

// The pause state: 0 running, 1 pausing (asked for, not yet reached), 2 paused.
enum PlayerPauseState
{
    kPlayerRunning = 0,
    kPlayerPausing = 1,
    kPlayerPaused = 2,
};
// Switches the pause state; returns the previous state (the current one when nothing changed).
int SetPlayerPauseState(int state);
int GetPlayerPause();

// "OnApplicationPause" with the paused state, then the focus message.
void SendApplicationStateMessages();
void SendFocusMessage(bool focused);

// Asks the window layer where the pointer is: the mouse-inside flag and, over
// the game's image, the scripts' mouse position are current at the frame's
// start even when no mouse message came.
void UpdateCursorInsideWindow();

// The quit negotiation: every game object gets "OnApplicationQuit"; a script
// that clears the input manager's quit flag cancels it (false) unless forced.
// A quit that goes on stops the loading thread and input and, with
// runShutdownSteps, cleans the engine up.
bool PlayerRequestQuit(bool runShutdownSteps, bool force);

bool GetRunInBackground();
void SetRunInBackground(bool run);
// -1: no limit.
int GetTargetFrameRate();
void SetTargetFrameRate(int frameRate);
