#pragma once
// The base of the OpenGL device's program objects: ARB assembly programs of
// one stage (ArbGpuProgram.h) and GLSL programs of both (GlslGpuProgram.h).
// Each builds a GL program per fog mode on first use, since neither kind
// takes the fixed-function fog the device sets.

#include "Runtime/GraphicsDevice/GpuProgram.h"

#include <cstdint>

class ProgramParameterLayout;

// The device's fog as programs upload it.
struct GLProgramFog
{
    int mode = 0;
    float color[4] = {};
    float start = 0.0f;
    float end = 0.0f;
    float density = 0.0f;
};

class GpuProgramGL : public GpuProgram
{
public:
    // Uploads one draw's values from the buffer the layout filled: value
    // parameters in layout order, then each texture's binding. The program
    // is bound on its stage.
    virtual void ApplyGpuProgram(const ProgramParameterLayout& layout, const uint8_t* buffer,
                                 const GLProgramFog& fog) = 0;
    // The GL program for a fog mode, built on first use; the fog-mode-0
    // program when the variant cannot be built. layout receives a new
    // variant's parameters where the kind has its own per mode (GLSL).
    virtual unsigned GetProgramForFog(int fogMode, ProgramParameterLayout* layout) = 0;

    // Per-draw uploads of one value to a location or register.
    virtual void UploadMatrix(int index, const float matrix[16]) = 0;
    virtual void UploadVector(int index, const float value[4], bool integer, int columns) = 0;

protected:
    // The walk both kinds share: each value through the uploads above, then
    // each texture bound on its unit (after samplerLocation, when one is
    // given, is pointed at it).
    void ApplyValuesAndTextures(const ProgramParameterLayout& layout, const uint8_t* buffer);
    virtual void PointSamplerAtUnit(int samplerLocation, int unit) { (void)samplerLocation, (void)unit; }
};
