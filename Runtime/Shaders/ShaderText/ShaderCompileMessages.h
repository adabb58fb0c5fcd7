#pragma once
// The errors and warnings of loading one shader, with the text line each one
// refers to. The caller owns the set; parsing and building add to it, and the
// shader is built only when no error is in it:
//
//   ShaderCompileMessages messages;
//   ... parse ...
//   if (messages.HasErrors()) ... refuse the shader ...
//
// It is an ordered set: errors before warnings, then by line and text; adding
// a message that is already there changes nothing.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <vector>

struct ShaderCompileMessage
{
    EngineString message;
    int line = 0;
    bool warning = false;
    // 0 for the messages of parsing and building, which a new parse replaces;
    // a platform's own compiler messages carry its number and stay.
    int platform = 0;
};

class ShaderCompileMessages
{
public:
    void AddError(const char* message, int line, bool warning, int platform);
    // Drops the messages of platform 0 (an earlier parse's).
    void RemovePlatformIndependent();
    void Clear() { m_Messages.clear(); }

    bool HasErrors() const;
    const std::vector<ShaderCompileMessage>& GetMessages() const { return m_Messages; }

private:
    std::vector<ShaderCompileMessage> m_Messages;
};
