#pragma once
// A game built for a head-mounted display ships the display maker's start-up
// library as a native plug-in; it is loaded before the graphics device
// exists. A game without it, or with it missing, runs as it is.

// Loads "OculusInitPlugin" when the build settings ask for it.
void LoadHeadMountedDisplayPlugin();
