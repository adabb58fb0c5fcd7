#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"

#include <algorithm>

void ShaderCompileMessages::AddError(const char* message, int line, bool warning, bool last)
{
    ShaderCompileMessage entry;
    entry.message = message ? message : "";
    entry.line = line;
    entry.warning = warning;
    entry.last = last;
    m_Messages.push_back(std::move(entry));
}

void ShaderCompileMessages::RemoveParseMessages()
{
    m_Messages.erase(std::remove_if(m_Messages.begin(), m_Messages.end(),
                                    [](const ShaderCompileMessage& m) { return !m.last; }),
                     m_Messages.end());
}

bool ShaderCompileMessages::HasErrors() const
{
    return std::any_of(m_Messages.begin(), m_Messages.end(), [](const ShaderCompileMessage& m) { return !m.warning; });
}
