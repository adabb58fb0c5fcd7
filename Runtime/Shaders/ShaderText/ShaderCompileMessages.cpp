/*
 * Keeps a shader's load messages in a sorted vector without duplicates. AddError finds the
 * insertion point by binary search, which relies on every insertion following MessageLess.
 */
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"

#include <algorithm>
#include <tuple>

namespace
{
// False sorts before true, so errors come first. Platform is not compared: the same text, line and
// severity from a second platform counts as a duplicate, and the first one's number stays.
bool MessageLess(const ShaderCompileMessage& a, const ShaderCompileMessage& b)
{
    return std::tie(a.warning, a.line, a.message) < std::tie(b.warning, b.line, b.message);
}
} // namespace

void ShaderCompileMessages::AddError(const char* message, int line, bool warning, int platform)
{
    ShaderCompileMessage entry;
    entry.message = message ? message : "";
    entry.line = line;
    entry.warning = warning;
    entry.platform = platform;
    std::vector<ShaderCompileMessage>::iterator at =
        std::lower_bound(m_Messages.begin(), m_Messages.end(), entry, MessageLess);
    // The entry found is not less than the new one; if the reverse holds too, they are equal.
    if (at != m_Messages.end() && !MessageLess(entry, *at))
        return;
    m_Messages.insert(at, std::move(entry));
}

void ShaderCompileMessages::RemovePlatformIndependent()
{
    m_Messages.erase(std::remove_if(m_Messages.begin(), m_Messages.end(),
                                    [](const ShaderCompileMessage& m) { return m.platform == 0; }),
                     m_Messages.end());
}

bool ShaderCompileMessages::HasErrors() const
{
    return std::any_of(m_Messages.begin(), m_Messages.end(), [](const ShaderCompileMessage& m) { return !m.warning; });
}
