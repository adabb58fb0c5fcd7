#pragma once
// An ARB assembly program of one stage ("!!ARBvp1.0" or "!!ARBfp1.0", either
// with the "3.0-" prefix of shader level 3.0 texts). It compiles on
// construction; a text the driver refuses leaves it unsupported, with the
// driver's message on the console. Fog variants are the same text with a fog
// option (fragment) or a written fog coordinate (vertex).

#include "Runtime/GraphicsDevice/OpenGL/GpuProgramGL.h"

#include <string>

class GfxDeviceGL;

class ArbGpuProgram : public GpuProgramGL
{
public:
    static constexpr int kFogModeCount = 4;

    // kind: kGpuProgramVertex or kGpuProgramFragment. The device hears of
    // every bind this makes, since it moves the stage's GL binding.
    ArbGpuProgram(const std::string& text, GpuProgramType kind, GfxDeviceGL& device);
    ~ArbGpuProgram() override;

    void ApplyGpuProgram(const ProgramParameterLayout& layout, const uint8_t* buffer, const GLProgramFog& fog) override;
    unsigned GetProgramForFog(int fogMode, ProgramParameterLayout* layout = nullptr) override;
    void UploadMatrix(int index, const float matrix[16]) override;
    void UploadVector(int index, const float value[4], bool integer, int columns) override;

    unsigned GetTarget() const;
    // 3 for "3.0-" texts, else 2.
    int GetLevel() const { return m_Level; }
    // 0 where the mode's program was never built.
    unsigned GetBuiltProgram(int fogMode) const;

private:
    // The new program's name, or 0 (deleted) when the driver refused the text.
    unsigned Load(const std::string& text, bool report);

    GfxDeviceGL& m_Device;
    int m_Level = 2;
    std::string m_Text;
    unsigned m_Programs[kFogModeCount] = {};
    bool m_Failed[kFogModeCount] = {};
};
