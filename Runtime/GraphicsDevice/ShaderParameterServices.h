#pragma once
// What a device needs of the shader library, which sits above it, to create
// a program: the parts of the creation result the shader keeps (the layout
// its uniforms are discovered into, the channel binding, the compile
// messages). The shader system installs it when it starts; the device fills
// the layouts (ProgramParameterLayout.h) itself.
//
// Without it a program still compiles, binds and draws, but discovers no
// parameters (logged once) and its compile errors go to the log only.

#include "Runtime/CoreServices/Modules/Service.h"

class GpuProgramCreateResult;
class ProgramParameterLayout;
class VertexChannelBinding;

class ShaderParameterServices : public Service<ShaderParameterServices>
{
public:
    static constexpr const char* kServiceName = "The shader parameter layouts";
    static constexpr const char* kMissingText =
        "Shaders are not built into this program: shader programs get no parameters";
    virtual ~ShaderParameterServices();

    // The parts of a creation result, each made on first need.
    virtual ProgramParameterLayout* CreateParameters(GpuProgramCreateResult&)
    {
        ReportMissing("CreateParameters");
        return nullptr;
    }
    virtual VertexChannelBinding* CreateChannelBinding(GpuProgramCreateResult&)
    {
        ReportMissing("CreateChannelBinding");
        return nullptr;
    }
    // A compile or link message with the program line it names (0 none).
    virtual void AddCompileError(GpuProgramCreateResult& result, const char* message, int line);
    // The program builds a separate program, and so a separate layout, per fog mode.
    virtual void SetNeedsFogLayouts(GpuProgramCreateResult&) { ReportMissing("SetNeedsFogLayouts"); }
};
