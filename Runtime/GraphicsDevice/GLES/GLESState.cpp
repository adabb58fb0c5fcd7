/*
 * Holds the pointer to the current device's state block and the few operations that shared code
 * performs through it. Binding a program goes through the block's boundProgram to avoid repeated
 * GL calls. Uniform block requests go on to the block's uniformBuffers, and are dropped when it
 * has none.
 */
#include "Runtime/GraphicsDevice/GLES/GLESState.h"

#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
GLESStateBlock s_StandIn;
std::atomic<GLESStateBlock*> s_Current{nullptr};
} // namespace

// The block is not owned: it must outlive its registration, and null brings back s_StandIn.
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
    // Compared as 64 bits, so -1 matches no program name. A direct glUseProgram elsewhere would
    // make this skip wrong.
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

void WriteGLESUniformBlockValue(int blockNameID, int bindIndex, int byteSize, int offset, int rows, int cols,
                                int dataType, const float* value)
{
    GLESUniformBufferProvider* buffers = GetCurrentGLESState().uniformBuffers;
    if (!buffers || !value || rows < 1 || rows > 4 || cols < 1 || cols > 4)
        return;
    uint32_t words[16] = {};
    if (rows == 1)
    {
        for (int i = 0; i < cols; ++i)
        {
            if (dataType == 0)
                std::memcpy(&words[i], &value[i], sizeof(float));
            else
            {
                // As the plain integer uniforms take them: truncated, held at int's ends.
                const float v = value[i];
                // The float 2147483647.0f is really 2147483648, so >= catches each value too large
                // for the cast, which would be undefined.
                const int32_t integer = v != v ? 0
                                        : v >= 2147483647.0f ? std::numeric_limits<int32_t>::max()
                                        : v <= -2147483648.0f ? std::numeric_limits<int32_t>::min()
                                                              : int32_t(v);
                std::memcpy(&words[i], &integer, sizeof(integer));
            }
        }
        buffers->WriteUniformBlockMember(blockNameID, bindIndex, byteSize, offset, words, cols * 4);
        return;
    }
    // std140: each column takes a vec4's room, the last only its rows.
    for (int column = 0; column < cols; ++column)
        std::memcpy(&words[column * 4], &value[column * 4], size_t(rows) * sizeof(float));
    // A 3 × 3 matrix writes (2 * 4 + 3) * 4 = 44 bytes, leaving whatever follows its last column
    // untouched.
    buffers->WriteUniformBlockMember(blockNameID, bindIndex, byteSize, offset, words, ((cols - 1) * 4 + rows) * 4);
}
