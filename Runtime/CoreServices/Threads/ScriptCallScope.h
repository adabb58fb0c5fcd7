#pragma once
// Whether this thread is running the body of a script's call into the engine
// (an internal call), rather than engine code or managed code the engine
// called from there. The script bindings set it around each call's body
// (Runtime/ScriptBindings/ScriptCallGuard.h); the engine's calls into managed
// code clear it for their duration (OutsideScriptCallBody). Two rules follow:
// - what the body asks of the allocators is sized by the script: a request
//   that cannot be served fails without the out-of-memory report, and the
//   call raises the script's OutOfMemoryException instead (MemoryManager.h);
// - a managed exception raised in the body first unwinds the body's C++
//   frames, running their destructors, and is raised into the script from
//   the guard (ScriptingExceptions.h).

// Sets the state; returns the previous one.
bool SetInScriptCallBody(bool inBody);
bool IsInScriptCallBody();

// Clears the state for a scope: the engine calling into managed code, whose
// own calls into the engine set it again for themselves.
class OutsideScriptCallBody
{
public:
    OutsideScriptCallBody() : m_Outer(SetInScriptCallBody(false)) {}
    ~OutsideScriptCallBody() { SetInScriptCallBody(m_Outer); }
    OutsideScriptCallBody(const OutsideScriptCallBody&) = delete;
    OutsideScriptCallBody& operator=(const OutsideScriptCallBody&) = delete;

private:
    bool m_Outer;
};
