/*
 * Lets scripts create and free the native Gradient behind a managed object. Init allocates one and
 * stores its pointer in the object's first field, Cleanup deletes it and clears that field, and
 * RegisterGradientBindings hands both to the internal call table.
 */
#include "Runtime/CoreServices/Animation/Gradient.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

namespace
{
// Gradient: the managed object owns its record through the word after the object header.

Gradient*& GradientRecord(ScriptingObjectPtr self)
{
    return ManagedLayout::FieldAt<Gradient*>(self, ManagedLayout::kFirstFieldOffset);
}

void Gradient_Init(ScriptingObjectPtr self)
{
    if (self)
        GradientRecord(self) = ZARVO_NEW(Gradient, kMemAnimation)();
}

void Gradient_Cleanup(ScriptingObjectPtr self)
{
    if (!self)
        return;
    // A reference to the field itself, so that the reset below reaches the managed object and a
    // second Cleanup finds null and deletes nothing.
    Gradient*& record = GradientRecord(self);
    if (record)
        ZARVO_DELETE(record, kMemAnimation);
    record = nullptr;
}

const char* const s_GradientNames[] = {
    "ZarvoEngine.Gradient::Init",
    "ZarvoEngine.Gradient::Cleanup",
    nullptr,
};

const void* const s_GradientFunctions[] = {
    NativeFunction(Gradient_Init),
    NativeFunction(Gradient_Cleanup),
};

static_assert(sizeof(s_GradientNames) / sizeof(s_GradientNames[0]) ==
              sizeof(s_GradientFunctions) / sizeof(s_GradientFunctions[0]) + 1);
} // namespace

void RegisterGradientBindings()
{
    RegisterInternalCallTable(s_GradientNames, s_GradientFunctions);
}
