#pragma once
// CGProgram: a shader program source kept as a text asset. Games built for
// the player may still hold one; the player registers the class so that it
// loads and stays like any text asset, and otherwise never reads it.

#include "Runtime/Mono/MonoScript/TextAsset.h"

class CGProgram : public TextAsset
{
    REGISTER_DERIVED_CLASS(CGProgram, TextAsset)
public:
    CGProgram(MemoryLabel label, ObjectCreationMode mode);

    // Two texts the editor fills while it compiles; never stored, empty in the player.
    const EngineString& GetCompiledText() const { return m_CompiledText; }
    const EngineString& GetProgramName() const { return m_ProgramName; }

protected:
    ~CGProgram() override;

private:
    EngineString m_CompiledText;
    EngineString m_ProgramName;
};
