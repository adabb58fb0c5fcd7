#include "Runtime/Mono/MonoScript/CGProgram.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

// Stored exactly as a text asset: the inherited transfer reads and writes it.
IMPLEMENT_CLASS(CGProgram)

CGProgram::CGProgram(MemoryLabel label, ObjectCreationMode mode) : TextAsset(label, mode)
{
}

CGProgram::~CGProgram() = default;
