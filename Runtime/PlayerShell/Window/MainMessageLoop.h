#pragma once
// The player's main message loop: it drains the window messages and runs one
// frame (PlayerLoop) per pass while the game runs, and returns the quit
// message's exit code once WM_QUIT arrived. It never waits for messages
// while the window is active, while the player runs in the background (and
// no quit was requested) or while a pause is pending; otherwise (paused) it
// waits. A script's quit request becomes the quit message unless
// "OnApplicationQuit" cancels it. The system timer runs at 1 ms for the whole
// loop, so that the frame limiter's sleeps are precise.

int MainMessageLoop();

// Frames the last (or running) MainMessageLoop ran.
unsigned GetMainMessageLoopFrameCount();
