#include "Runtime/GraphicsDevice/ShaderParameterServices.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

ShaderParameterServices::~ShaderParameterServices() = default;

void ShaderParameterServices::AddCompileError(GpuProgramCreateResult&, const char* message, int)
{
    // Nobody keeps the messages without the shader library: the log still tells why a program failed.
    ReportMissing("AddCompileError");
    ErrorString(message);
}
