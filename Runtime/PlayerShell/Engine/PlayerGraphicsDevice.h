#pragma once
// The player's graphics device from graphics start-up to shutdown: chosen by
// the command line and the player settings, and answering the settings
// managers' questions about it (GraphicsDeviceServices).

// False only when not even the null device could start.
bool CreatePlayerGfxDevice();
// Safe to call when no device exists.
void DestroyPlayerGfxDevice();
