#pragma once
// The software cursor (HardwareCursor.h's mode 1) drawn over the finished
// frame: its texture at its own pixel size, its hot spot on the game's mouse
// position, alpha blended after everything else the frame drew. A desktop
// cursor, a texture that no longer exists or a mouse outside the game view
// draws nothing.
//
//   RepaintGUI();
//   DrawSoftwareCursor();
//
// Main thread, inside a frame.

void DrawSoftwareCursor();
