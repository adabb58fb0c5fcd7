#pragma once
// One frame of the game, the frame-rate limit, presentation, the pause state,
// the application messages and the quit negotiation. Main thread only.
//
// The message loop calls PlayerLoop once per idle pass. A frame runs, in order:
// procedural materials; the cursor test; presenting the previous frame (delay
// 0); the frame limit and time; web streams; the preload manager's
// integration; renderer visibility; trimming the render-texture pool (15
// frames) and the text-generator cache (5 frames); CanvasPreFrame; input
// (playing); delayed calls 4; PhysicsPausedUpdate (time scale 0); the fixed
// steps (playing: PhysicsBeforeFirstFixedStep before the first, then per step
// audio, FixedUpdate, AnimatorFixedPrePhysics, LegacyAnimationUpdate,
// PhysicsFixedSimulate, Physics2DFixedStep, AnimatorFixedPostPhysics, delayed
// calls 1); PhysicsAfterFixedSteps and Physics2DAfterFixedSteps (playing);
// GUI input; mouse events (playing, when the build uses them);
// NavigationUpdate; Update; delayed calls 2; AnimatorUpdatePre,
// LegacyAnimationUpdate, AnimatorUpdatePost, network and master server
// (playing); particle systems; LateUpdate; delayed calls 2; audio; legacy
// particles; PhysicsPreRender (playing, device usable); particle sync and
// renderer transforms; skinned meshes (device usable); the second Update list;
// movie textures (device usable); the four canvas passes; the frame render
// (not in batch mode); delayed calls 32 and the screenshot; the device's end
// of frame and presentation (not in batch mode); the renderers' end of frame;
// a pending resolution; the input and GUI end of frame; the font-cache frame
// and the materials' sheets; the key reset when text-field input came on; the
// memory manager's frame maintenance; frame statistics (delay 1).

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
