#pragma once
// The part of an OpenGL ES device's state block that the shared OpenGL ES
// code reaches without knowing the device: the program last bound and the
// fog the device was given. A device registers its block when it sets its
// state up; without one (tests, tools) a process-wide block stands in.
//
//   UseGLESProgram(GetCurrentGLESState(), program);   // glUseProgram only on a change

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstdint>

// Where uniform discovery asks for a uniform buffer per block it finds: the
// OpenGL ES 3.0 device's buffer set. The 2.0 device has none.
class GLESUniformBufferProvider
{
public:
    virtual void EnsureUniformBuffer(int blockNameID, int byteSize) = 0;
    // Every buffer unbound from its binding point until a draw binds it again.
    virtual void ResetBindings() = 0;
    // Bytes of a block member into the shadow of the block's buffer (dirty
    // only when they differ); nothing for a block without a buffer.
    virtual void WriteUniformBlockMember(int blockNameID, int bindIndex, int byteSize, int offset, const void* data,
                                         int bytes) = 0;

protected:
    ~GLESUniformBufferProvider() = default;
};

struct GLESStateBlock
{
    // The GL program last bound through UseGLESProgram; -1: unknown, so the
    // next bind reaches GL (a state reset sets it).
    int64_t boundProgram = -1;
    // As EnableFog received it; mode 0 when off, negative when unknown.
    GfxFogParams fog;
    GLESUniformBufferProvider* uniformBuffers = nullptr;
};

void SetCurrentGLESState(GLESStateBlock* state);
GLESStateBlock& GetCurrentGLESState();

void UseGLESProgram(GLESStateBlock& state, unsigned program);

// Asks the current device for a uniform buffer of a block's name and byte
// size (OpenGL ES 3.0 keeps one per distinct pair; on 2.0 nothing happens).
void EnsureGLESUniformBuffer(int blockNameID, int byteSize);
// A value of a block member in std140 form (vectors of cols components,
// integer types as integers, matrices as columns of four) into the current
// device's buffer of the block; nothing on 2.0. Matrices come column-major, 4 × 4.
void WriteGLESUniformBlockValue(int blockNameID, int bindIndex, int byteSize, int offset, int rows, int cols,
                                int dataType, const float* value);
