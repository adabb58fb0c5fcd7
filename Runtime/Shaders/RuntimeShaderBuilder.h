#pragma once
// Building a runtime shader from parsed shader text for the running device.
// So far: the filter that keeps the parse tree to the sub-programs the
// running renderer can use.

// Whether a sub-program compiled for the APIs named in platforms (as written
// after "SubProgram", e.g. "opengl " or "d3d11 d3d11_9x ") is useless to the
// renderer (a GfxDeviceRenderer number): the renderer's token is not in the
// text. Renderers without a token keep everything, as does a null text.
// d3d11Level9 asks, for the Direct3D 11 renderer, for "_9x" programs too.
bool IsSubProgramForOtherRenderer(int renderer, const char* platforms, bool d3d11Level9 = false);
