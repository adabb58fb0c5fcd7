#pragma once
// Turning a pass's program text into a device program, with what the
// creation leaves beside it (GpuProgramCreateResult):
//
//   GpuProgramCreateResult result;
//   GpuProgram* program = CreateGpuProgram(text, result);
//   if (!program && !result.GetCompileMessages().empty()) ... report them with the shader ...

#include <string>

class GpuProgram;
class GpuProgramCreateResult;
class ShaderCompileMessages;

// Null when the kind does not belong to the current renderer (no message) or
// the text is not a program (a message in out). ARB and GLSL texts on the
// OpenGL device, "!!GLES" texts on OpenGL ES 2.0 and "!!GLES3" texts on
// OpenGL ES 3.0 become the device's programs (which may be unsupported, with
// the driver's messages in out); the other devices of this player create none.
GpuProgram* CreateGpuProgram(const std::string& text, GpuProgramCreateResult& out);

// A result with messages replaces the shader's set with them; one without leaves it.
void TakeCompileMessages(const GpuProgramCreateResult& result, ShaderCompileMessages& messages);
