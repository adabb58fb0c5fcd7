#pragma once
// What creating one program of a shader pass leaves beside the program: its
// parameter layout, the messages of the compilation and the binding of mesh
// channels to its inputs, each made on first need and owned by the result.
// The device fills it; the shader library copies it into its pass (the
// messages into the shader's compile messages).
//
//   GpuProgramCreateResult result;
//   GpuProgram* program = CreateGpuProgram(text, result);   // Runtime/Shaders/GpuProgramCreation.h
//   for (const GpuProgramCompileMessage& m : result.GetCompileMessages()) ... report them with the shader ...

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <memory>
#include <vector>

class ProgramParameterLayout;
class VertexChannelBinding;

struct GpuProgramCompileMessage
{
    EngineString message;
    int line = 0;        // the program text's line, 0 none, -1 for the text as a whole
    bool warning = false;
    int api = 0;         // 0 when the message is not a platform compiler's own
};

class GpuProgramCreateResult
{
public:
    GpuProgramCreateResult();
    ~GpuProgramCreateResult();
    GpuProgramCreateResult(const GpuProgramCreateResult&) = delete;
    GpuProgramCreateResult& operator=(const GpuProgramCreateResult&) = delete;

    ProgramParameterLayout& CreateParameters();
    VertexChannelBinding& CreateChannelBinding();
    // In the order they came; the shader's message set sorts them.
    void AddCompileMessage(const char* message, int line, bool warning = false, int api = 0);

    ProgramParameterLayout* GetParameters() const { return m_Parameters.get(); }
    VertexChannelBinding* GetChannelBinding() const { return m_ChannelBinding.get(); }
    const std::vector<GpuProgramCompileMessage>& GetCompileMessages() const { return m_Messages; }
    // Set by a program that builds a separate program per fog mode: its
    // variant then keeps a layout per fog mode.
    void SetNeedsFogLayouts() { m_NeedsFogLayouts = true; }
    bool NeedsFogLayouts() const { return m_NeedsFogLayouts; }

private:
    std::unique_ptr<ProgramParameterLayout> m_Parameters;
    std::unique_ptr<VertexChannelBinding> m_ChannelBinding;
    std::vector<GpuProgramCompileMessage> m_Messages;
    bool m_NeedsFogLayouts = false;
};
