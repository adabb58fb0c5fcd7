#pragma once
// A device that can run behind a threaded client: its calls may come from the
// worker thread, so it must be able to move to the thread that drives it.

#include "Runtime/GraphicsDevice/GfxDevice.h"

#include <cstdint>
#include <vector>

class GpuProgram;
class GpuProgramValues;
class ProgramParameterLayout;
class GpuSubProgram;
class VertexChannelBinding;
struct TexEnvData;

class GfxThreadableDevice : public GfxDevice
{
public:
    GfxThreadableDevice() { m_IsThreadable = true; }

    // Makes the device usable from the calling thread (an OpenGL device makes
    // its context current there). The worker calls it with true when it
    // starts; the main thread once with false after creation.
    virtual void ActivateOnCurrentThread(bool isWorker) = 0;

    // Whether the device can run a combiner stage of this colour word.
    virtual bool IsCombinerStageSupported(uint32_t /*colorCombiner*/) const { return true; }
    // Combiners made by CreateTextureCombiners, with each stage's texture
    // binding and constant colour already looked up (on the main thread: the
    // worker never reads a property sheet).
    virtual void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                               const float (*colors)[4]) = 0;

    // Binds the programs of a pass with each stage's values already prepared
    // from the property sheet (on the main thread) for its layout. Null
    // programs unbind their stages.
    virtual void SetShadersThreadable(const VertexChannelBinding* channels, GpuProgram* const programs[kShaderTypeCount],
                                      const ProgramParameterLayout* const layouts[kShaderTypeCount],
                                      const uint8_t* const buffers[kShaderTypeCount]) = 0;
    // Fills the variant's layout for a fog mode where the device builds a
    // program per fog mode; the values of a pass need it before they are prepared.
    virtual void CreateShaderParameters(GpuSubProgram* /*variant*/, int /*fogMode*/) {}

    // Set by the worker before it takes the device to its own thread: from
    // then on thread ownership moves the device between threads, while a
    // device driven by one thread keeps whatever it made current.
    void SetDrivenByWorker(bool driven) { m_DrivenByWorker = driven; }
    bool IsDrivenByWorker() const { return m_DrivenByWorker; }

protected:
    // SetShadersMainThread of a device that binds programs per fog mode: each
    // stage's layout for the mode is made first, then the pass's values are
    // prepared for that layout and handed to SetShadersThreadable.
    void SetShadersForFogMode(GpuSubProgram* const variants[kShaderTypeCount], const GpuProgramValues* values,
                              int fogModeIndex);

private:
    bool m_DrivenByWorker = false;
    // The prepared values, kept to spare an allocation per pass.
    std::vector<uint8_t> m_ValueBuffers[kShaderTypeCount];
};
