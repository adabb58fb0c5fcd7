#include "Runtime/GraphicsDevice/GLES/GLESState.h"

#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"

#include <atomic>

namespace
{
GLESStateBlock s_StandIn;
std::atomic<GLESStateBlock*> s_Current{nullptr};
} // namespace

void SetCurrentGLESState(GLESStateBlock* state)
{
    s_Current.store(state, std::memory_order_release);
}

GLESStateBlock& GetCurrentGLESState()
{
    GLESStateBlock* state = s_Current.load(std::memory_order_acquire);
    return state ? *state : s_StandIn;
}

void UseGLESProgram(GLESStateBlock& state, unsigned program)
{
    if (state.boundProgram == int64_t(program))
        return;
    gles::glUseProgram(program);
    state.boundProgram = program;
}

void EnsureGLESUniformBuffer(int blockNameID, int byteSize)
{
    if (GLESUniformBufferProvider* buffers = GetCurrentGLESState().uniformBuffers)
        buffers->EnsureUniformBuffer(blockNameID, byteSize);
}
