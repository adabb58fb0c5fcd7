#pragma once
// Where the values of a pass's programs come from for one draw. The material
// system implements it over its property sheets; a device fills each stage's
// value buffer through it, in the layout's order (behind the threaded client
// straight into the command stream), and never sees the sheet behind it:
//
//   SheetProgramValues values(sheet);               // the shader library's
//   device.SetShadersMainThread(programs, &values);
//
// Main thread only: the worker receives the filled buffers.

#include "Runtime/GraphicsDevice/GfxPatchTables.h"

#include <cstdint>
#include <vector>

class ProgramParameterLayout;

// A value of a filled buffer that the draw's own values did not give (a
// global property, a built-in or a default): a recorded pass looks it up
// again at each replay.
struct ProgramLookedValue
{
    int nameID = -1;
    GfxPatchKind kind = kGfxPatchFloat;
    // In the value buffer: of the value; of a counted value's first float; of
    // a texture's TexEnvData.
    uint32_t offset = 0;
    GfxTexEnvPatch texEnv;  // kGfxPatchTexEnv: what a replay looks up (its offset is the buffer's)
};

class GpuProgramValues
{
public:
    // Fills the draw's value buffer (the layout's GetValuesSize bytes).
    virtual void PrepareValues(ProgramParameterLayout& layout, uint8_t* buffer) const = 0;
    // Appends to out the values PrepareValues took from elsewhere than the
    // draw's own; false when they cannot be told.
    virtual bool ListLookedValues(ProgramParameterLayout& layout, std::vector<ProgramLookedValue>& out) const = 0;

protected:
    ~GpuProgramValues() = default;
};
