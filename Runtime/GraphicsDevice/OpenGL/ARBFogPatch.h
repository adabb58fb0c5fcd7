#pragma once
// Fog for ARB assembly programs, built per fog mode from the program's text:
// a fragment program takes the driver's fixed-function fog through an
// "OPTION ARB_fog_*" line, a vertex program gains the write of the fog
// coordinate from the clip-space depth. False when the text cannot take it;
// the caller then keeps the program without fog.

#include <string>

// Fog modes 1 linear, 2 exponential, 3 exponential squared.
bool AddARBFragmentFogOption(std::string& text, int fogMode);
bool PatchARBVertexFogCoordinate(std::string& text);
