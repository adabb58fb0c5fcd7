#pragma once
// The errors and warnings of loading one shader, with the text line each one
// refers to. The caller owns the set; parsing adds to it, and the shader is
// built only when no error is in it:
//
//   ShaderCompileMessages messages;
//   ... parse ...
//   if (messages.HasErrors()) ... refuse the shader ...

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <vector>

struct ShaderCompileMessage
{
    EngineString message;
    int line = 0;
    bool warning = false;
    // Set for messages of the final build step; a new parse removes only the others.
    bool last = false;
};

class ShaderCompileMessages
{
public:
    void AddError(const char* message, int line, bool warning, bool last);
    // Drops the messages whose last flag is clear (an earlier parse's).
    void RemoveParseMessages();
    void Clear() { m_Messages.clear(); }

    bool HasErrors() const;
    const std::vector<ShaderCompileMessage>& GetMessages() const { return m_Messages; }

private:
    std::vector<ShaderCompileMessage> m_Messages;
};
