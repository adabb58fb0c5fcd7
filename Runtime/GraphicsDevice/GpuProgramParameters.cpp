#include "Runtime/GraphicsDevice/GpuProgramParameters.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

GpuProgramParameterServices::~GpuProgramParameterServices() = default;

void GpuProgramParameterServices::AddCompileError(GpuProgramCreateResult&, const char* message, int)
{
    // Nobody keeps the messages without the shader library: the log still tells why a program failed.
    ReportMissing("AddCompileError");
    ErrorString(message);
}
