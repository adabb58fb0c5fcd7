/*
 * Collects the by-products of creating one program, making the layout and the channel binding on
 * the first request and returning the same object on later ones.
 */
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"

#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

// Defined here, where both owned types are complete: the unique_ptr members cannot delete a type
// that is only forward declared.
GpuProgramCreateResult::GpuProgramCreateResult() = default;
GpuProgramCreateResult::~GpuProgramCreateResult() = default;

ProgramParameterLayout& GpuProgramCreateResult::CreateParameters()
{
    if (!m_Parameters)
        m_Parameters = std::make_unique<ProgramParameterLayout>();
    return *m_Parameters;
}

VertexChannelBinding& GpuProgramCreateResult::CreateChannelBinding()
{
    if (!m_ChannelBinding)
        m_ChannelBinding = std::make_unique<VertexChannelBinding>();
    return *m_ChannelBinding;
}

void GpuProgramCreateResult::AddCompileMessage(const char* message, int line, bool warning, int api)
{
    GpuProgramCompileMessage& entry = m_Messages.emplace_back();
    entry.message = message;
    entry.line = line;
    entry.warning = warning;
    entry.api = api;
}
